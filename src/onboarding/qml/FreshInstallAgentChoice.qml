import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Theme

// Which agent the user runs.
Column {
    id: screen

    property SetupHelpModel help

    spacing: 12

    Text {
        width: screen.width
        bottomPadding: 2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Which one do you have?")
        textFormat: Text.PlainText
        color: "white"
        font: Theme.labelFont
    }

    AgentChoiceRow {
        objectName: "agentRowOpenClaw"
        width: screen.width
        emoji: "🦞"
        emojiScale: 1.0
        name: "OpenClaw"
        onClicked: screen.help.freshInstall.chooseAgent(FreshInstallHelpModel.OpenClaw)
    }
    AgentChoiceRow {
        objectName: "agentRowHermes"
        width: screen.width
        emoji: "☤"
        emojiScale: 1.3
        name: "Hermes"
        onClicked: screen.help.freshInstall.chooseAgent(FreshInstallHelpModel.Hermes)
    }

    HelpPrimaryButton {
        objectName: "backToHelpButton"
        width: screen.width
        title: qsTr("Back to Help")
        onClicked: screen.help.backToMenu()
    }
}
