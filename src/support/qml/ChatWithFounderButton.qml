import Kestrel9.Support

// A full-width "Chat with team" button that hands the user to a chat with the team.
TeamButton {
    id: button

    property string source

    symbol: "person.bubble.fill"
    label: qsTr("Chat with team")

    onClicked: FounderChat.openFounderChat(button.source)
}
