import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// A card's text at the leading edge and a chevron at the trailing one: `text` as plain text, or,
// with `namesAgents`, the sentence naming the two agents with their signs between `agentPrefix`
// and `agentSuffix`.
Item {
    id: label

    property string text
    property bool namesAgents: false
    property string agentPrefix
    property string agentSuffix

    implicitHeight: label.namesAgents ? sentence.implicitHeight : line.implicitHeight

    Text {
        id: line
        visible: !label.namesAgents
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        color: "white"
        font: Theme.buttonFont
        wrapMode: Text.Wrap
    }

    AgentChoiceText {
        id: sentence
        objectName: "agentSentence"
        visible: label.namesAgents
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        height: implicitHeight
        prefix: label.agentPrefix
        suffix: label.agentSuffix
        font: Theme.buttonFont
        color: "white"
    }

    Icon {
        id: chevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"
        size: 18
        color: Theme.textSecondary
    }
}
