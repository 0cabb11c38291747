import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support

// How the plug-in gets installed next to the user's agent: by a chat message to the agent, or by a
// command run on its machine.
Column {
    id: screen

    property OnboardingManager manager
    property OnboardingFlowModel flowModel

    spacing: 16

    StepTopBar {
        width: screen.width
        manager: screen.manager
        title: qsTr("Set up the plugin")
    }

    StepHeader {
        width: screen.width
        subtitle: qsTr("kestrel9 runs through a small plugin next to your agent. If it isn't set up yet, you'll have to run one command — either send it to your agent in a chat, or run it on the machine your agent lives on (over SSH, or directly if you're on that machine). How would you like to do it?")
    }

    ChoiceButton {
        objectName: "install:chat"
        width: screen.width
        namesAgents: true
        agentPrefix: qsTr("Send it in my chat with ")
        agentSuffix: qsTr(" (Telegram, WhatsApp…)")
        onClicked: screen.manager.chooseInstallMethod(OnboardingManager.Chat)
    }

    ChoiceButton {
        objectName: "install:ssh"
        width: screen.width
        title: qsTr("Run it on the machine over SSH")
        onClicked: screen.manager.chooseInstallMethod(OnboardingManager.SSH)
    }

    ChatWithFounderCallout {
        width: screen.width
        caption: qsTr("Not sure? Chat with the team.")
        source: "onboarding_install_chooser"
    }
}
