import QtQuick
import Kestrel9.Rooms

// The main window's chat: the sessions sidebar and the chat pane come with their own work; until
// then the active session's id.
PlaceholderScreen {
    objectName: "ChatShell"
    title: "kestrel9"
    detail: ChatViewModel.activeRoomId.length > 0 ? ChatViewModel.activeRoomId : "No session selected"
}
