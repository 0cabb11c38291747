import QtQuick
import QtQuick.Templates as T
import Kestrel9.Theme

// One item of the window's menus: its text, and at its trailing end the keys that do the same.
T.MenuItem {
    id: item

    // The keys as shown ("Ctrl+N"); "" for none.
    property string keys

    implicitWidth: Math.max(item.implicitBackgroundWidth + item.leftInset + item.rightInset,
                            item.implicitContentWidth + item.leftPadding + item.rightPadding)
    implicitHeight: 30
    padding: 6
    leftPadding: 10
    rightPadding: 10

    // No ids inside: the control builds its content item late. The item's text at the leading end,
    // the keys at the trailing end, 32 past the text at the least.
    contentItem: Item {
        implicitWidth: children[0].implicitWidth + (children[1].visible ? 32 + children[1].implicitWidth : 0)
        implicitHeight: Math.max(children[0].implicitHeight, children[1].implicitHeight)

        Text {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            color: item.enabled ? Theme.textPrimary : Theme.textMuted
            font: Theme.bodyFont
        }
        Text {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: item.keys.length > 0
            text: item.keys
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
        }
    }
    background: Rectangle {
        radius: 6
        color: item.highlighted ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
    }
}
