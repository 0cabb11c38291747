import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// One item of a session's options menu: its symbol and text, red when it destroys something; the
// size, padding and highlight of the window's other menu items.
ShellMenuItem {
    id: item

    property string symbol
    property bool destructive: false
    readonly property color tint: item.destructive ? Theme.danger : Theme.textPrimary

    contentItem: Row {
        spacing: 8
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            name: item.symbol
            size: 14
            color: item.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            color: item.tint
            font: Theme.bodyFont
        }
    }
}
