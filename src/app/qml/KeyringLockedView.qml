import QtQuick
import Kestrel9.Theme

// Shown while the desktop's keyring holds this computer's sign-in but did not give it: still paired,
// nothing deleted. "Try again" reads the sign-in once more, and the keyring may ask to be unlocked.
Item {
    id: view

    property string message
    property bool retrying

    signal retry()

    Column {
        anchors.centerIn: parent
        width: Math.min(420, view.width - 48)
        spacing: 16

        Text {
            objectName: "KeyringLockedTitle"
            width: parent.width
            text: "Your keyring is locked"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.titleFont
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "KeyringLockedMessage"
            width: parent.width
            text: view.message
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        ShellButton {
            objectName: "KeyringLockedRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            enabled: !view.retrying
            text: view.retrying ? "Waiting for the keyring…" : "Try again"
            onClicked: view.retry()
        }
    }
}
