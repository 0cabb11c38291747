import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.App

// A session's options, the same from the row's menu button and its context menu: Rename, Pin or
// Unpin, Mute or Unmute, Delete (at once, without confirmation).
Menu {
    id: menu

    required property SessionsSidebarController controller
    required property string roomId
    required property string name
    required property bool isPinned
    required property bool isMuted

    objectName: "sessionRowMenu"
    padding: 4

    background: Rectangle {
        implicitWidth: 170
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.border
    }

    delegate: SessionMenuItem {}

    Action {
        objectName: "renameAction"
        text: "Rename"
        property string symbol: "pencil"
        onTriggered: menu.controller.beginRename(menu.roomId, menu.name)
    }
    Action {
        objectName: "pinAction"
        text: menu.isPinned ? "Unpin" : "Pin"
        property string symbol: menu.isPinned ? "pin.slash" : "pin"
        onTriggered: menu.controller.setPinned(menu.roomId, !menu.isPinned)
    }
    Action {
        objectName: "muteAction"
        text: menu.isMuted ? "Unmute" : "Mute"
        property string symbol: menu.isMuted ? "bell" : "bell.slash"
        onTriggered: menu.controller.setMuted(menu.roomId, !menu.isMuted)
    }
    Action {
        objectName: "deleteAction"
        text: "Delete"
        property string symbol: "trash"
        property bool destructive: true
        onTriggered: menu.controller.deleteSession(menu.roomId)
    }
}
