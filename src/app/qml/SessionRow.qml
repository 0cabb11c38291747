import QtQuick
import Kestrel9.Chat
import Kestrel9.Rooms
import Kestrel9.Theme
import Kestrel9.App

// One session of the sidebar: its title, unread badge, pinned and muted marks and the options
// menu (also on a secondary click). A click opens the session, also when it is the active one.
Item {
    id: row

    required property SessionsSidebarController controller
    required property string roomId
    required property string name
    required property int unreadCount
    required property bool isPinned
    required property bool isMuted

    readonly property bool isActive: ChatViewModel.activeRoomId === row.roomId
    readonly property bool isHovered: controller.hoveredRoomId === row.roomId

    objectName: "sessionRow:" + roomId
    implicitHeight: label.implicitHeight

    // Opens the options menu, made at its first opening: a menu in every row of a long list, most
    // never opened, would cost the list more than its rows do.
    function openMenu(parentItem, x, y) {
        menu.active = true;
        const opened = menu.item as SessionRowMenu;
        if (parentItem)
            opened.popup(parentItem, x, y);
        else
            opened.popup();
    }

    Rectangle {
        id: background

        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        radius: 8
        color: row.isActive ? Theme.surfaceRaised : (row.isHovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent")

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.InOutQuad // qmllint disable
            }
        }
    }

    HoverHandler {
        onHoveredChanged: hovered ? row.controller.pointerEntered(row.roomId) : row.controller.pointerExited(row.roomId)
    }

    FlatButton {
        id: label

        objectName: "sessionRowButton"
        anchors.fill: background
        leftPadding: 12
        rightPadding: 12
        topPadding: 9
        bottomPadding: 9
        Accessible.name: row.controller.title(row.roomId, row.name)
        onClicked: row.controller.select(row.roomId)

        // No ids inside: the control builds its content item late. The title takes what the badge
        // and the trailing marks leave, 8 before them.
        contentItem: Item {
            implicitWidth: children[0].implicitWidth + 8 + children[1].width
            implicitHeight: Math.max(children[0].implicitHeight, children[1].height)

            Text {
                objectName: "sessionTitle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 8 - parent.children[1].width
                text: row.controller.title(row.roomId, row.name)
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Theme.textPrimary
                font: Theme.bodyFont
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                UnreadBadge {
                    anchors.verticalCenter: parent.verticalCenter
                    count: row.unreadCount
                    label: row.controller.badgeText(row.unreadCount)
                    wide: row.controller.badgeIsWide(row.unreadCount)
                }
                // Room for the marks and the menu button laid over the row's trailing edge.
                Item {
                    implicitWidth: row.controller.trailingReserve(row.isPinned, row.isMuted)
                    implicitHeight: 24
                }
            }
        }
    }

    MouseArea {
        anchors.fill: background
        // Qt 6.4 ships no type for button flags.
        acceptedButtons: Qt.RightButton // qmllint disable
        onClicked: row.openMenu(null, 0, 0)
    }

    Row {
        anchors.right: background.right
        anchors.rightMargin: 8
        anchors.verticalCenter: background.verticalCenter
        spacing: 4

        Icon {
            objectName: "pinnedMark"
            visible: row.isPinned
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: "pin"
            size: 13
            color: Theme.textSecondary
            Accessible.name: "Pinned"
        }
        Icon {
            objectName: "mutedMark"
            visible: row.isMuted
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            name: "bell.slash"
            size: 13
            color: Theme.textSecondary
            Accessible.name: "Muted"
        }
        FlatButton {
            id: optionsButton

            objectName: "sessionOptions"
            width: 28
            height: 36
            Accessible.name: "Session options"
            onClicked: row.openMenu(optionsButton, 0, optionsButton.height)
            contentItem: Icon {
                name: "ellipsis.vertical"
                size: 20
                color: Theme.textSecondary
            }
        }
    }

    Loader {
        id: menu

        active: false
        // Qt 6.4's linter flags the read of this file's id inside the component.
        sourceComponent: SessionRowMenu {
            // qmllint disable unqualified
            controller: row.controller
            roomId: row.roomId
            name: row.name
            isPinned: row.isPinned
            isMuted: row.isMuted
            // qmllint enable unqualified
        }
    }
}
