import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// What an empty conversation shows while the agent is idle.
Item {
    id: root

    implicitHeight: column.implicitHeight + 96

    Column {
        id: column

        x: 24
        y: 48
        width: root.width - 48
        spacing: 12

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "bubble.left.and.bubble.right"
            size: 36
            weight: Font.Light
            color: Theme.textSecondary
        }

        Text {
            width: parent.width
            text: "No messages yet"
            font: Theme.titleFont
            color: "white"
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            width: parent.width
            text: "Type a message below and press send to talk to your agent."
            font: Theme.bodyFont
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
