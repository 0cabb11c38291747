import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Rooms

// The conversation of one room: its message window as a bottom-aligned list of bubbles, a
// placeholder while it is empty, the busy row while the agent works and a button back to the
// newest message. Whether the list follows new content, where it starts, which message it keeps in
// place and when it pages in older messages is RoomMessagesController's; this view reports its
// geometry and which rows are on screen, and positions the list when asked. The chat view makes
// one per shown room.
Item {
    id: root

    property RoomViewModel room
    readonly property RoomMessagesController controller: controller
    readonly property ListView listView: list

    // The bottom anchor at the bottom edge of the visible area, sliding there or at once.
    function bringBottom(animated) {
        scrollAnimation.stop();
        const end = Math.max(list.originY - list.topMargin, list.originY + list.contentHeight - list.height);
        if (animated && Motion.animationsEnabled && Math.abs(end - list.contentY) > 0.5) {
            scrollAnimation.from = list.contentY;
            scrollAnimation.to = end;
            scrollAnimation.start();
        } else {
            list.positionViewAtEnd();
        }
    }

    // The list builds only the rows near the visible area and estimates the height of the rest,
    // so its content height is exact only near the end. There the bottom anchor's place is the
    // content's bottom; while the newest row is not even built, the bottom is at least a cache's
    // height below the visible area.
    function reportContentBottom() {
        const newestBuilt = list.count === 0 || list.itemAtIndex(list.count - 1) !== null;
        const footer = list.footerItem;
        let bottom = list.originY + list.contentHeight;
        if (newestBuilt && footer)
            bottom = footer.y + footer.height;
        else if (!newestBuilt)
            bottom = Math.max(bottom, list.contentY + list.height + list.cacheBuffer + 1);
        root.controller.reportContentBottom(bottom - list.contentY);
    }

    Component.onCompleted: {
        list.positionViewAtEnd();
        controller.appeared();
    }
    Component.onDestruction: controller.disappeared()

    RoomMessagesController {
        id: controller

        room: root.room
        viewportHeight: list.height
        onBottomRequested: animated => root.bringBottom(animated)
        onRowToTopRequested: row => {
            scrollAnimation.stop();
            list.positionViewAtIndex(row, ListView.Beginning);
        }
    }

    ListView {
        id: list

        objectName: "messageList"
        anchors.fill: parent
        clip: true
        spacing: 8
        // A short conversation sits at the bottom of the pane.
        topMargin: Math.max(0, list.height - list.contentHeight)
        boundsBehavior: Flickable.StopAtBounds
        model: root.room ? root.room.messages : null
        T.ScrollBar.vertical: SlimScrollBar {
            policy: T.ScrollBar.AsNeeded
        }

        // Once per turn, after the list has taken in every change of it.
        onContentYChanged: Qt.callLater(root.reportContentBottom)
        onContentHeightChanged: Qt.callLater(root.reportContentBottom)
        onOriginYChanged: Qt.callLater(root.reportContentBottom)
        onHeightChanged: Qt.callLater(root.reportContentBottom)

        // The components below read this file's ids; Qt 6.4's linter flags that as unqualified access,
        // and its bound-component mode, which would allow it, fails under Loader and item views.
        // qmllint disable unqualified
        header: Column {
            id: header

            width: list.width
            topPadding: 8
            bottomPadding: olderPageTrigger.visible ? 8 : 0
            spacing: 8

            // Made only while the room is empty: a room with messages never builds it.
            Loader {
                width: header.width
                active: root.room !== null && root.room.messages.count === 0 && !root.room.isAgentBusy
                visible: active

                sourceComponent: EmptyChatPlaceholder {
                    objectName: "emptyChatPlaceholder"
                }
            }

            // Coming into view, it asks for older messages.
            Item {
                id: olderPageTrigger

                readonly property bool onScreen: olderPageTrigger.visible
                    && header.y + olderPageTrigger.y + 1 > list.contentY
                    && header.y + olderPageTrigger.y < list.contentY + list.height

                objectName: "olderPageTrigger"
                width: header.width
                height: 1
                visible: controller.showsOlderPageTrigger
                // Once every row has reported whether it is on screen at this position, so the
                // rows' reports and the pinned state describe the position the page is asked at.
                onOnScreenChanged: if (olderPageTrigger.onScreen) Qt.callLater(olderPageTrigger.askForOlderPage)

                function askForOlderPage() {
                    if (!olderPageTrigger.onScreen)
                        return;
                    root.reportContentBottom();
                    controller.olderPageTriggerShown();
                }
            }
        }

        delegate: MessageBubble {
            id: row

            readonly property bool onScreen: row.y + row.height > list.contentY && row.y < list.contentY + list.height

            width: ListView.view.width
            messages: root.room ? root.room.messages : null
            initialCardHeight: root.room ? root.room.cardHeight(row.key) : -1
            onCardHeightMeasured: (key, height) => root.room.setCardHeight(key, height)
            onOnScreenChanged: controller.setRowVisible(row.messageId, row.onScreen)
            Component.onCompleted: if (row.onScreen) controller.setRowVisible(row.messageId, true)
        }

        footer: Column {
            id: footer

            width: list.width
            topPadding: 8
            bottomPadding: 8
            spacing: 8

            // Fades in sliding up from the bottom edge when the agent starts, and out when it stops.
            BusyRow {
                id: busyRow

                objectName: "busyIndicator"
                width: footer.width
                visible: busyRow.opacity > 0
                opacity: root.room !== null && root.room.isAgentBusy ? 1 : 0
                phase: root.room ? root.room.busyPhase : ""
                startTime: root.room ? root.room.busyStartTime : null
                transform: Translate {
                    y: (1 - busyRow.opacity) * busyRow.height
                }

                Behavior on opacity {
                    enabled: Motion.animationsEnabled

                    NumberAnimation {
                        duration: 200
                        // Qt 6.4 ships no type for this group: the linter cannot check it.
                        easing.type: Easing.InOutQuad // qmllint disable
                    }
                }
            }

            Item {
                objectName: "chatBottomAnchor"
                width: footer.width
                height: 1
            }
        }

        // qmllint enable unqualified

        NumberAnimation {
            id: scrollAnimation

            target: list
            property: "contentY"
            duration: 250
            // Qt 6.4 ships no type for this group: the linter cannot check it.
            easing.type: Easing.OutQuad // qmllint disable
        }
    }

    ScrollToBottomButton {
        objectName: "scrollToBottomButton"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        hidden: controller.isPinnedToBottom
        onClicked: controller.scrollButtonTapped()
    }
}
