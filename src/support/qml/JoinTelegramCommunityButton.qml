import Kestrel9.Support

// A full-width "Join the Telegram community" button that opens the product's public channel.
TeamButton {
    id: button

    property string source

    symbol: "paperplane.fill"
    label: qsTr("Join the Telegram community")

    onClicked: FounderChat.openTelegramCommunity(button.source)
}
