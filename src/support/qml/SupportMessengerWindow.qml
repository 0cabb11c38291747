import QtQuick
import QtQuick.Window
import Kestrel9.Support

// The support messenger's window: the messenger page and nothing else, on the theme's darkest grey.
// It closes by its own close button; SupportMessengerWindowController sizes, places and forgets it.
Window {
    id: window

    required property SupportMessengerBridge bridge

    title: "Chat with team"
    width: 460
    height: 640
    minimumWidth: 380
    minimumHeight: 480
    color: "#0F0F0F"

    Loader {
        id: content
        anchors.fill: parent
        // Without the web engine the window stays an empty dark panel.
        active: window.bridge.engineAvailable
        // The view gets the bridge, and through it the messenger profile, before it completes, and
        // starts then. The web engine loads with it.
        Component.onCompleted: content.setSource(Qt.resolvedUrl("LazySupportMessengerWebView.qml"),
                                                 { bridge: window.bridge })
    }
}
