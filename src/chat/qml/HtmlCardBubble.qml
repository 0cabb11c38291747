import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// An agent's HTML card in the message list: a full-width panel, padded 10 pt left and right, with
// rounded corners, showing the card's document in a sandboxed web view sized to what the document
// measures. Every decision is HtmlCardController's; this file and HtmlCardWebView (Kestrel9.WebViews)
// only wire the web view to it. Without a web view (the engine may not run here, the view's renderer
// ended, the page left its document, the view was not on the card profile) the panel keeps its
// place, empty.
Item {
    id: root

    // The message key, under which the measured height is remembered.
    property string cardKey
    property string html
    // The height last measured for this card, or negative when none is known.
    property real initialHeight: -1
    // What lies behind the panel; its rounded corners are drawn in this colour.
    property color cornerColor: Theme.background
    readonly property HtmlCardController controller: controller

    // A changed measurement, for the room view model to remember (RoomViewModel.setCardHeight).
    signal heightMeasured(string key, real height)

    implicitHeight: controller.shownHeight
    clip: true

    HtmlCardController {
        id: controller
        cacheKey: root.cardKey
        html: root.html
        initialHeight: root.initialHeight
        onHeightReported: (key, height) => root.heightMeasured(key, height)
    }

    Item {
        id: panel
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10

        Rectangle {
            anchors.fill: parent
            visible: !content.item
            radius: 12
            color: Theme.surface
        }

        Loader {
            id: content
            anchors.fill: parent
            active: root.controller.showsContent
            // The view gets its controller, and the card profile, before it completes, and starts
            // on the card then. The web engine loads with the first card.
            Component.onCompleted: content.setSource(Qt.resolvedUrl("LazyHtmlCardWebView.qml"),
                                                     { controller: root.controller })
        }

        // The corners outside a 12 pt radius, in the colour behind the panel: a web view cannot be
        // clipped to a rounded shape, so its corners are covered instead.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -12
            radius: 24
            color: "transparent"
            border.width: 12
            border.color: root.cornerColor
        }

        WheelPassThrough {
            anchors.fill: parent

            // Watches presses on their way to the web view without taking them: a link may open
            // in the browser only right after one.
            PointHandler {
                onActiveChanged: if (active) root.controller.notePress()
            }
        }
    }
}
