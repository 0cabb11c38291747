import QtQuick
import Kestrel9.Theme
import Kestrel9.App

// The settings panel laid over the whole window: a scrim that closes it on a click and, centred,
// the panel with the settings sheet.
Item {
    id: overlay

    signal close()
    // Add Device was chosen; the shell shows the add-device sheet.
    signal addDeviceRequested()

    objectName: "SettingsOverlay"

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
}
