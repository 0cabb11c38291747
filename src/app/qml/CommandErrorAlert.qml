import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Theme
import Kestrel9.App

// "Couldn't reach your plugin": up while the session holds a command error; OK, Escape or any
// other dismissal clears it, and clearing it elsewhere closes the alert.
Popup {
    id: alert

    readonly property bool wanted: SessionsShell.hasCommandError

    objectName: "CommandErrorAlert"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onClosed: if (SessionsShell.hasCommandError) SessionsShell.clearCommandError()

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.color: Theme.border
    }

    Column {
        width: 300
        spacing: 12

        Text {
            width: parent.width
            text: "Couldn't reach your plugin"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.headingFont
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "commandErrorMessage"
            width: parent.width
            text: SessionsShell.commandError
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
            wrapMode: Text.Wrap
        }
        ShellButton {
            objectName: "commandErrorOk"
            anchors.right: parent.right
            text: "OK"
            onClicked: alert.close()
        }
    }
}
