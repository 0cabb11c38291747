import QtQuick
import Qt5Compat.GraphicalEffects
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.App

// The settings panel laid over the whole window: the veil, which closes it on a click, and, centred
// with its shadow, the panel with the settings sheet; Add Device lays the add-device sheet over the
// panel. Both scroll inside themselves when the window leaves them too little room.
Item {
    id: overlay

    signal close()
    // Add Device was chosen: the add-device sheet shows over the panel.
    signal addDeviceRequested()

    // The add-device sheet is shown. It goes on "Done" or a click beside it; only "Done" resets the
    // session's pairing, so a sheet closed otherwise shows the same pairing when opened again.
    property bool showAddDevice: false

    objectName: "SettingsOverlay"
    onAddDeviceRequested: showAddDevice = true

    // While the panel is up, the window's keyboard commands wait.
    ModalScope {
        active: overlay.visible
    }

    ModalVeil {
        anchors.fill: parent

        MouseArea {
            objectName: "settingsScrim"
            anchors.fill: parent
            onClicked: overlay.close()
        }
    }

    // Black at 35 %, 30 soft, 12 below the panel.
    RectangularGlow {
        x: panel.x
        y: panel.y + 12
        width: panel.width
        height: panel.height
        glowRadius: 30
        spread: 0
        cornerRadius: panel.radius + glowRadius
        color: Qt.rgba(0, 0, 0, 0.35)
    }

    Rectangle {
        id: panel

        objectName: "settingsPanel"
        anchors.centerIn: parent
        width: Math.min(520, overlay.width - 24)
        height: Math.min(680, overlay.height - 24)
        radius: 16
        color: Theme.surface
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.1)

        // Clicks inside the panel stay there.
        MouseArea {
            anchors.fill: parent
        }

        SettingsSheet {
            anchors.fill: parent
            onClose: overlay.close()
            onAddDeviceRequested: overlay.addDeviceRequested()
        }
    }

    // Built with the overlay and shown on demand; the sheet starts a pairing each time it shows.
    Item {
        anchors.fill: parent
        visible: overlay.showAddDevice

        ModalVeil {
            anchors.fill: parent

            MouseArea {
                objectName: "addDeviceScrim"
                anchors.fill: parent
                onClicked: overlay.showAddDevice = false
            }
        }

        AddDeviceSheet {
            id: addDeviceSheet

            anchors.centerIn: parent
            width: Math.min(addDeviceSheet.implicitWidth, overlay.width - 24)
            height: Math.min(addDeviceSheet.implicitHeight, overlay.height - 24)
            radius: 16
            clip: true
            onClose: overlay.showAddDevice = false

            // Clicks inside the sheet stay there.
            MouseArea {
                anchors.fill: parent
                z: -1
            }
        }
    }
}
