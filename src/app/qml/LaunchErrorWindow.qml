import QtQuick
import QtQuick.Window
import Kestrel9.Theme

// A launch that could not start the application: the same line it printed, for a launch from the
// desktop that has no terminal to print to, and a way to close it.
Window {
    id: window

    property string message

    width: 520
    height: content.implicitHeight + 48
    minimumWidth: 360
    minimumHeight: content.implicitHeight + 48
    visible: true
    title: "kestrel9"
    color: Theme.background

    Column {
        id: content

        anchors.centerIn: parent
        width: window.width - 48
        spacing: 14

        Text {
            width: parent.width
            text: "kestrel9 could not start"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.headingFont
            wrapMode: Text.Wrap
        }
        // Selectable, so the path and the reason can be copied.
        TextEdit {
            objectName: "LaunchErrorMessage"
            width: parent.width
            text: window.message
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            color: Theme.textSecondary
            font: Theme.bodyFont
            wrapMode: TextEdit.Wrap
        }
        ShellButton {
            objectName: "LaunchErrorQuit"
            anchors.right: parent.right
            text: "Quit"
            onClicked: window.close()
        }
    }
}
