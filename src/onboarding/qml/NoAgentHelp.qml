import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support
import Kestrel9.Theme

// Help for a user without an agent yet: kestrel9 needs one first.
Column {
    id: route

    property SetupHelpModel help

    spacing: 16

    HelpHeader {
        width: route.width
        title: qsTr("You'll Need an Agent First")
        onBack: route.help.backToMenu()
    }

    Column {
        width: route.width
        spacing: 10

        Text {
            width: route.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("kestrel9 runs on top of an AI agent")
            textFormat: Text.PlainText
            color: "white"
            font: Theme.labelFont
        }
        Text {
            width: route.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Get 🦞 OpenClaw or ☤ Hermes set up on your computer first, then come back and pick that option.")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
        }
    }

    ChatWithFounderCallout {
        objectName: "helpFounderCallout"
        width: route.width
        caption: qsTr("Not sure where to start? Chat with the team.")
        source: "setup_no_agent"
    }

    HelpPrimaryButton {
        objectName: "backToHelpButton"
        width: route.width
        title: qsTr("Back to Help")
        onClicked: route.help.backToMenu()
    }
}
