pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support

// The install command for one way (chat or SSH) in a copyable card, what happens next, and the field
// for the code the plug-in then gives.
Column {
    id: screen

    property OnboardingManager manager
    property OnboardingFlowModel flowModel
    property string errorMessage
    property int method: OnboardingManager.Chat

    readonly property bool chat: method === OnboardingManager.Chat

    signal submit(string code)

    spacing: 14

    StepTopBar {
        width: screen.width
        manager: screen.manager
        title: screen.chat ? qsTr("Send it to your agent") : qsTr("Run it on the machine")
    }

    Column {
        width: screen.width
        spacing: 10

        NumberedStepTitle {
            width: screen.width
            number: 1
            title: screen.chat ? qsTr("Paste this into your agent chat") : qsTr("Run this on the machine")
        }

        CommandCard {
            width: screen.width
            command: screen.flowModel.installCommand(screen.method)
            onCopy: screen.manager.recordInstallCommandCopied(screen.method)
        }

        InstallNote {
            visible: screen.chat
            width: screen.width
            text: qsTr("It may take a couple of minutes to come up, then it replies with a single-use 6-digit code.")
        }

        Column {
            visible: !screen.chat
            width: screen.width
            spacing: 6

            Repeater {
                model: [
                    qsTr("Run it on the machine your agent lives on — two ways:"),
                    qsTr("1.  SSH into that machine and paste it, or"),
                    qsTr("2.  run it there directly if you're on that machine."),
                    qsTr("It then prints a single-use 6-digit code.")
                ]
                delegate: InstallNote {
                    required property string modelData
                    width: screen.width
                    text: modelData
                }
            }
        }
    }

    Column {
        width: screen.width
        spacing: 10

        NumberedStepTitle {
            width: screen.width
            number: 2
            title: qsTr("Enter the 6-digit code it gives you")
        }

        PairingEntryView {
            width: screen.width
            errorMessage: screen.errorMessage
            autofocus: false
            showLabel: false
            showScanButton: false
            compact: true
            onSubmit: code => screen.submit(code)
        }
    }

    ChatWithFounderButton {
        width: screen.width
        source: screen.chat ? "onboarding_install_chat" : "onboarding_install_ssh"
    }
}
