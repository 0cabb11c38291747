pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding

// The pairing-code screen's help in its card: the menu or one route, as the screen's help route
// says, replaced at once when it changes. Only the one shown exists.
Column {
    id: view

    property EnterPairingCodeModel screenModel
    readonly property int route: view.screenModel.helpRoute

    Repeater {
        model: view.route === EnterPairingCodeModel.Menu ? 1 : 0
        delegate: HelpMenu {
            objectName: "helpMenu"
            width: view.width
            help: view.screenModel.help
        }
    }
    Repeater {
        model: view.route === EnterPairingCodeModel.OtherDevice ? 1 : 0
        delegate: OtherDeviceHelp {
            objectName: "otherDeviceHelp"
            width: view.width
            help: view.screenModel.help
        }
    }
    Repeater {
        model: view.route === EnterPairingCodeModel.FreshInstall ? 1 : 0
        delegate: FreshInstallHelpView {
            objectName: "freshInstallHelp"
            width: view.width
            help: view.screenModel.help
        }
    }
    Repeater {
        model: view.route === EnterPairingCodeModel.NoAgent ? 1 : 0
        delegate: NoAgentHelp {
            objectName: "noAgentHelp"
            width: view.width
            help: view.screenModel.help
        }
    }
}
