import QtQuick
import Kestrel9.Onboarding

// The pairing-code screen's help in its card: the menu or one route, as the screen's help route
// says, replaced at once when it changes. Only the one shown exists.
Item {
    id: view

    property EnterPairingCodeModel screenModel

    implicitHeight: content.height

    Loader {
        id: content
        width: view.width
        sourceComponent: {
            switch (view.screenModel.helpRoute) {
            case EnterPairingCodeModel.OtherDevice:
                return otherDevice;
            case EnterPairingCodeModel.FreshInstall:
                return freshInstall;
            case EnterPairingCodeModel.NoAgent:
                return noAgent;
            default:
                return menu;
            }
        }
    }

    Component {
        id: menu

        HelpMenu {
            objectName: "helpMenu"
            help: view.screenModel.help
        }
    }

    Component {
        id: otherDevice

        OtherDeviceHelp {
            objectName: "otherDeviceHelp"
            help: view.screenModel.help
        }
    }

    Component {
        id: freshInstall

        FreshInstallHelpView {
            objectName: "freshInstallHelp"
            help: view.screenModel.help
        }
    }

    Component {
        id: noAgent

        NoAgentHelp {
            objectName: "noAgentHelp"
            help: view.screenModel.help
        }
    }
}
