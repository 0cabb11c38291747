import QtQuick
import Kestrel9.Theme
import Kestrel9.App

// The settings panel laid over the whole window: a scrim that closes it on a click and, centred,
// the panel with the settings sheet; Add Device lays the add-device sheet over the panel.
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

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.4)

        MouseArea {
            objectName: "settingsScrim"
            anchors.fill: parent
            onClicked: overlay.close()
        }
    }

    Rectangle {
        objectName: "settingsPanel"
        anchors.centerIn: parent
        width: 520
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

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.4)

            MouseArea {
                objectName: "addDeviceScrim"
                anchors.fill: parent
                onClicked: overlay.showAddDevice = false
            }
        }

        AddDeviceSheet {
            id: addDeviceSheet

            anchors.centerIn: parent
            width: addDeviceSheet.implicitWidth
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
