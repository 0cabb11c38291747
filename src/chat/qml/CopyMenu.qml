import QtQuick
import QtQuick.Controls
import Kestrel9.Chat
import Kestrel9.Theme

// A message's context menu, with "Copy" for the message's markdown source. A file of its own,
// loaded at the first opening: the style of Qt's controls it is drawn in loads with it, not at
// start.
Menu {
    id: menu

    // What "Copy" puts on the clipboard: the markdown source, not the rendered text.
    property string markdown

    objectName: "copyMenu"

    MenuItem {
        objectName: "copyItem"
        text: "Copy"
        font: Theme.bodyFont
        onTriggered: Pasteboard.copyText(menu.markdown)
    }
}
