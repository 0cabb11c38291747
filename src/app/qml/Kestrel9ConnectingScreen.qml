import QtQuick

// A returning user's connecting screen. Until it lands: the connection state.
PlaceholderScreen {
    id: view

    required property string connectionText

    objectName: "Kestrel9ConnectingScreen"
    title: "Connecting to your workspace…"
    detail: view.connectionText
}
