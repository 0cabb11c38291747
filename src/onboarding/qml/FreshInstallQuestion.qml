import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Theme

// Whether the user already talks to the agent in a chat app, or will use a terminal.
Column {
    id: screen

    property FreshInstallHelpModel fresh

    spacing: 12

    Text {
        width: screen.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Do you already message your agent somewhere?")
        textFormat: Text.PlainText
        color: "white"
        font: Theme.labelFont
    }
    Text {
        width: screen.width
        bottomPadding: 2
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Like Telegram — any chat you already use to talk to it.")
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.captionFont
    }

    HelpOptionRow {
        objectName: "messagingYesButton"
        width: screen.width
        title: qsTr("Yes, I can message it")
        onClicked: screen.fresh.answerMessaging(true)
    }
    HelpOptionRow {
        objectName: "messagingNoButton"
        width: screen.width
        title: qsTr("No, I'll use the terminal (SSH)")
        onClicked: screen.fresh.answerMessaging(false)
    }

    HelpSecondaryButton {
        objectName: "helpStepBackButton"
        width: screen.width
        title: qsTr("Back")
        onClicked: screen.fresh.backToAgentChoice()
    }
}
