pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding

// Help for installing the plug-in next to an agent: the agent, then chat or terminal, then the
// command. The sub-screen follows the answers at once; only the one shown exists.
Column {
    id: route

    property SetupHelpModel help
    readonly property FreshInstallHelpModel fresh: route.help.freshInstall
    readonly property int subScreen: route.fresh.subScreen

    spacing: 16

    HelpHeader {
        width: route.width
        title: qsTr("Install the Plugin")
        onBack: route.help.backToMenu()
    }

    Repeater {
        model: route.subScreen === FreshInstallHelpModel.AgentChoice ? 1 : 0
        delegate: FreshInstallAgentChoice {
            objectName: "agentChoice"
            width: route.width
            help: route.help
        }
    }
    Repeater {
        model: route.subScreen === FreshInstallHelpModel.MessagingQuestion ? 1 : 0
        delegate: FreshInstallQuestion {
            objectName: "messagingQuestion"
            width: route.width
            fresh: route.fresh
        }
    }
    Repeater {
        model: route.subScreen === FreshInstallHelpModel.Command ? 1 : 0
        delegate: FreshInstallCommandScreen {
            objectName: "installCommandScreen"
            width: route.width
            fresh: route.fresh
        }
    }
}
