import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme

// One item of a session's options menu: its symbol and text, red when it destroys something.
T.MenuItem {
    id: item

    property string symbol
    property bool destructive: false
    readonly property color tint: item.destructive ? Theme.danger : Theme.textPrimary

    implicitWidth: Math.max(item.implicitBackgroundWidth + item.leftInset + item.rightInset,
                            item.implicitContentWidth + item.leftPadding + item.rightPadding)
    implicitHeight: 30
    padding: 6
    leftPadding: 10
    rightPadding: 10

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
    background: Rectangle {
        radius: 6
        color: item.highlighted ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
    }
}
