import QtQuick
import Kestrel9.Chat

// A full-width card that answers at once: its text at the leading edge, a chevron at the trailing
// one. `title` is shown as plain text; with `namesAgents` the card reads `agentPrefix`, the two
// agents with their signs, then `agentSuffix`.
FlatButton {
    id: card

    property string title
    property bool namesAgents: false
    property string agentPrefix
    property string agentSuffix

    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    implicitHeight: Math.max(52, implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: ChoiceRowLabel {
        text: card.title
        namesAgents: card.namesAgents
        agentPrefix: card.agentPrefix
        agentSuffix: card.agentSuffix
    }
}
