import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

// The rounded card of the onboarding and pairing screens, centred in its parent with at least
// `verticalMargin` above and below and 24 at the sides. A card taller than that room keeps the room
// and scrolls its content inside itself, so its frame stays whole on screen at any window size.
//
// Whatever takes the keyboard inside the card is scrolled into view: the focused item, or the
// nearest item around it that sets `revealsAsGroup` (a text field with its Continue button, say).
Item {
    id: card

    // The card's content, stacked with `spacing` inside 24 of padding.
    default property alias content: column.data
    property alias spacing: column.spacing
    property real maxWidth: 390
    property real verticalMargin: 24
    // Where the content is scrolled to (0 at the top).
    readonly property alias contentY: scroller.contentY
    readonly property bool scrolls: scroller.contentHeight > scroller.height

    // Scrolls the least that shows all of `item` (its top first when it is taller than the card).
    function reveal(item) {
        if (!item || !card.holds(item))
            return
        const area = item.mapToItem(scroller.contentItem, 0, 0, item.width, item.height)
        const margin = 12
        let target = scroller.contentY
        if (area.y + area.height + margin > target + scroller.height)
            target = area.y + area.height + margin - scroller.height
        if (area.y - margin < target)
            target = area.y - margin
        target = Math.max(0, Math.min(target, scroller.contentHeight - scroller.height))
        if (Math.abs(target - scroller.contentY) < 0.5)
            return
        scrollAnimation.to = target
        scrollAnimation.restart()
    }

    // A new content starts at its top.
    function scrollToTop() {
        scrollAnimation.stop()
        scroller.contentY = 0
    }

    function holds(item) {
        for (let up = item; up; up = up.parent) {
            if (up === scroller.contentItem)
                return true
        }
        return false
    }

    // The focused item, or the group around it that wants to be seen whole.
    function revealTarget(item) {
        for (let up = item; up && up !== scroller.contentItem; up = up.parent) {
            if (up.revealsAsGroup === true)
                return up
        }
        return item
    }

    width: parent ? Math.min(card.maxWidth, parent.width - 48) : 0
    height: parent ? Math.max(0, Math.min(column.implicitHeight + 48, parent.height - 2 * card.verticalMargin)) : 0
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0

    CardFrame {
        anchors.fill: parent
    }

    // Inset 12 from the frame's edges, so scrolled content ends inside the rounded outline.
    Flickable {
        id: scroller

        objectName: "cardScroller"
        y: 12
        width: card.width
        height: Math.max(0, card.height - 24)
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 24
        boundsBehavior: card.scrolls ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: column
            x: 24
            y: 12
            width: card.width - 48
        }

        // A card that grows shorter than its scroll position keeps its end in view.
        onContentHeightChanged: if (contentY > Math.max(0, contentHeight - height)) contentY = Math.max(0, contentHeight - height)

        NumberAnimation {
            id: scrollAnimation
            target: scroller
            property: "contentY"
            duration: 240
            // Qt 6.4 ships no type for this group: the linter cannot check it.
            easing.type: Easing.InOutQuad // qmllint disable
        }
    }

    // Focus moves before the layout around the new field is done: the reveal waits for the frame
    // that shows it.
    property Item pendingReveal: null
    readonly property Item focusedItem: card.Window.activeFocusItem

    onFocusedItemChanged: {
        if (card.focusedItem && card.holds(card.focusedItem)) {
            card.pendingReveal = card.revealTarget(card.focusedItem)
            if (card.Window.window)
                card.Window.window.update()
        }
    }

    // Qt 6.4's linter finds no type for Connections here.
    // qmllint disable
    Connections {
        target: card.Window.window
        enabled: card.pendingReveal !== null
        function onFrameSwapped() {
            const item = card.pendingReveal
            card.pendingReveal = null
            card.reveal(item)
        }
    }
    // qmllint enable
}
