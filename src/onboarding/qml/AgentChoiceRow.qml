import QtQuick
import Kestrel9.Chat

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

    contentItem: AgentChoiceLabel {
        emoji: row.emoji
        emojiScale: row.emojiScale
        name: row.name
    }
}
