import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The settings panel laid over the whole window: a scrim that closes it on a click and, centred,
// the panel. The panel's content comes with the settings sheet; until then its title and a close
// button.
Item {
    id: overlay

    signal close()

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

        Text {
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.margins: 24
            text: "Settings"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.sheetTitleFont
        }

        FlatButton {
            objectName: "settingsClose"
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            width: 28
            height: 28
            Accessible.name: "Close settings"
            onClicked: overlay.close()
            contentItem: Icon {
                name: "xmark"
                size: 16
                color: Theme.textSecondary
            }
        }
    }
}
