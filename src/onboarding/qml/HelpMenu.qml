import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support
import Kestrel9.Theme

// The help menu: where the user is starting from, as three routes, and a chat with the team.
Column {
    id: menu

    property SetupHelpModel help

    spacing: 20

    HelpBackBar {
        width: menu.width
        onBack: menu.help.closeHelp()
    }

    Column {
        width: menu.width
        spacing: 8

        Text {
            width: menu.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Need Help?")
            textFormat: Text.PlainText
            color: "white"
            font: Theme.titleFont
        }
        Text {
            width: menu.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Where are you starting from?")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.subtitleFont
        }
    }

    HelpOptionRow {
        objectName: "helpRowOtherDevice"
        width: menu.width
        title: qsTr("I already have kestrel9 on another device")
        subtitle: qsTr("Add this device from one that's already signed in.")
        onClicked: menu.help.chooseRow(SetupHelpModel.OtherDevice)
    }
    HelpOptionRow {
        objectName: "helpRowFreshInstall"
        width: menu.width
        title: qsTr("I have 🦞 OpenClaw or ☤ Hermes, but not kestrel9")
        subtitle: qsTr("Install the kestrel9 plugin in your agent.")
        onClicked: menu.help.chooseRow(SetupHelpModel.FreshInstall)
    }
    HelpOptionRow {
        objectName: "helpRowNoAgent"
        width: menu.width
        title: qsTr("I don't have either yet")
        subtitle: qsTr("kestrel9 runs on 🦞 OpenClaw or ☤ Hermes.")
        onClicked: menu.help.chooseRow(SetupHelpModel.NoAgent)
    }

    ChatWithFounderButton {
        objectName: "helpFounderButton"
        width: menu.width
        source: "setup_help_menu"
    }
}
