import QtQuick

// The pairing's connecting screen. Until it lands: the connection state and Back.
PlaceholderScreen {
    id: view

    required property string connectionText

    signal back()

    objectName: "ConnectingView"
    title: "Connecting…"
    detail: view.connectionText

    ShellButton {
        text: "Back"
        onClicked: view.back()
    }
}
