import QtQuick
import Kestrel9.Theme
import Kestrel9.Onboarding

// A returning user's connecting screen: a spinner and one status line, never a failure.
Rectangle {
    id: screen

    // A ConnectionState.
    required property var connectionState

    objectName: "Kestrel9ConnectingScreen"
    color: Theme.background

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: 18

        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
        }
        Text {
            width: parent.width
            text: "kestrel9 connecting"
            textFormat: Text.PlainText
            font: Theme.headingFont
            color: Theme.textPrimary
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "status"
            width: parent.width
            text: ConnectingTexts.statusLine(screen.connectionState)
            textFormat: Text.PlainText
            font: Theme.subtitleFont
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
