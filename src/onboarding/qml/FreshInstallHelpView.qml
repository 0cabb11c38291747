import QtQuick
import Kestrel9.Onboarding

// Help for installing the plug-in next to an agent: the agent, then chat or terminal, then the
// command. The sub-screen follows the answers at once; only the one shown exists.
Column {
    id: route

    property SetupHelpModel help
    readonly property FreshInstallHelpModel fresh: route.help.freshInstall

    spacing: 16

    HelpHeader {
        width: route.width
        title: qsTr("Install the Plugin")
        onBack: route.help.backToMenu()
    }

    Loader {
        width: route.width
        sourceComponent: {
            switch (route.fresh.subScreen) {
            case FreshInstallHelpModel.AgentChoice:
                return agentChoice;
            case FreshInstallHelpModel.MessagingQuestion:
                return messagingQuestion;
            default:
                return commandScreen;
            }
        }
    }

    Component {
        id: agentChoice

        FreshInstallAgentChoice {
            objectName: "agentChoice"
            help: route.help
        }
    }

    Component {
        id: messagingQuestion

        FreshInstallQuestion {
            objectName: "messagingQuestion"
            fresh: route.fresh
        }
    }

    Component {
        id: commandScreen

        FreshInstallCommandScreen {
            objectName: "installCommandScreen"
            fresh: route.fresh
        }
    }
}
