import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support

// The install command for the chosen way, its copy button, and what to do with the code it gives.
Column {
    id: screen

    property FreshInstallHelpModel fresh

    spacing: 10

    HelpStepCard {
        objectName: "installCommandStep"
        width: screen.width
        number: 1
        title: screen.fresh.commandTitle
        command: screen.fresh.installCommand
        body: screen.fresh.commandBody
    }

    CopyCommandButton {
        objectName: "helpCopyCommandButton"
        width: screen.width
        copied: screen.fresh.installCommandCopied
        onClicked: screen.fresh.copyCommand()
    }

    HelpStepCard {
        width: screen.width
        number: 2
        title: qsTr("Enter the code here")
        body: qsTr("Copy the 6-digit code it gives you, tap Done, and type it on the pairing screen.")
    }

    ChatWithFounderCallout {
        objectName: "helpFounderCallout"
        width: screen.width
        caption: qsTr("Stuck? Chat with the team.")
        source: "setup_fresh_install"
    }

    HelpPrimaryButton {
        objectName: "freshDoneButton"
        width: screen.width
        title: qsTr("Done — enter code")
        onClicked: screen.fresh.done()
    }

    HelpSecondaryButton {
        objectName: "helpStepBackButton"
        width: screen.width
        title: qsTr("Back")
        onClicked: screen.fresh.backToQuestion()
    }
}
