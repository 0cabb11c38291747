import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// One agent to choose in the fresh-install help: its emoji (drawn at `emojiScale` times the usual
// size, so emoji of different designs look alike), its name, a chevron.
FlatButton {
    id: row

    property string emoji
    property real emojiScale: 1
    property string name

    leftPadding: 18
    rightPadding: 18
    implicitHeight: 60

    background: Rectangle {
        radius: 18
        color: Qt.rgba(1, 1, 1, 0.04)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Item {
        Text {
            id: emojiText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            horizontalAlignment: Text.AlignHCenter
            text: row.emoji
            textFormat: Text.PlainText
            color: "white"
            font.pointSize: 20 * row.emojiScale
        }
        Text {
            anchors.left: emojiText.right
            anchors.leftMargin: 10
            anchors.right: chevron.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            text: row.name
            textFormat: Text.PlainText
            color: "white"
            font: Theme.buttonFont
        }
        Icon {
            id: chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 16
            weight: Font.DemiBold
            color: Theme.textSecondary
        }
    }
}
