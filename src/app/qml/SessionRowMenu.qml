import QtQuick
import Kestrel9.App

// A session's options, the same from the row's menu button and its context menu: Rename, Pin or
// Unpin, Mute or Unmute, Delete (at once, without confirmation).
ShellMenu {
    id: menu

    required property SessionsSidebarController controller
    required property string roomId
    required property string name
    required property bool isPinned
    required property bool isMuted

    objectName: "sessionRowMenu"
    minimumWidth: 170

    SessionMenuItem {
        text: "Rename"
        symbol: "pencil"
        onTriggered: menu.controller.beginRename(menu.roomId, menu.name)
    }
    SessionMenuItem {
        text: menu.isPinned ? "Unpin" : "Pin"
        symbol: menu.isPinned ? "pin.slash" : "pin"
        onTriggered: menu.controller.setPinned(menu.roomId, !menu.isPinned)
    }
    SessionMenuItem {
        text: menu.isMuted ? "Unmute" : "Mute"
        symbol: menu.isMuted ? "bell" : "bell.slash"
        onTriggered: menu.controller.setMuted(menu.roomId, !menu.isMuted)
    }
    SessionMenuItem {
        text: "Delete"
        symbol: "trash"
        destructive: true
        onTriggered: menu.controller.deleteSession(menu.roomId)
    }
}
