import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Kestrel9.Theme
import Kestrel9.Updates
import Kestrel9.App

// The one window: its menus, the forced-upgrade gate in front of the routed screen, the three
// sheets and the question a pairing link asks.
T.ApplicationWindow {
    id: window

    width: 950
    height: 700
    minimumWidth: 720
    minimumHeight: 480
    x: Math.max(0, (Screen.desktopAvailableWidth - width) / 2)
    y: Math.max(0, (Screen.desktopAvailableHeight - height) / 2)
    visible: true
    title: "kestrel9"
    color: Theme.background

    menuBar: SessionsMenuBar {}

    // The routed screen. A change of screen cross-fades over 0.3 s, easing in and out: the new
    // screen comes in over the old, which goes once it has faded (and takes no input meanwhile).
    Item {
        id: routed

        property RoutedScreen front: null
        readonly property int screen: AppController.currentScreen

        // Each screen's view is compiled the first time it shows, not with the window: the window's
        // first frame waits for none of them.
        property var components: ({})

        function componentFor(screen) {
            const file = routed.fileFor(screen)
            if (!file)
                return null
            if (!routed.components[file])
                routed.components[file] = Qt.createComponent(file)
            return routed.components[file]
        }

        function fileFor(screen) {
            switch (screen) {
            case AppScreen.KeyringLocked: return "KeyringLockedRoute.qml"
            case AppScreen.Onboarding: return "OnboardingRoute.qml"
            case AppScreen.EnterPairingCode: return "EnterPairingCodeRoute.qml"
            case AppScreen.PairingConnecting: return "PairingConnectingRoute.qml"
            case AppScreen.AppConnecting: return "AppConnectingRoute.qml"
            case AppScreen.Setup: return "SetupRoute.qml"
            case AppScreen.ConnectedCelebration: return "CelebrationRoute.qml"
            case AppScreen.Chat: return "ChatRoute.qml"
            }
            return ""
        }

        function show(screen, animated) {
            const leaving = routed.front
            const coming = leaving === firstScreen ? secondScreen : firstScreen
            coming.leaving = false
            coming.opacity = animated ? 0 : 1
            coming.z = 1
            coming.sourceComponent = routed.componentFor(screen)
            routed.front = coming
            if (leaving) {
                leaving.leaving = true
                leaving.z = 0
            }
            if (animated) {
                crossFade.coming = coming
                crossFade.leaving = leaving
                crossFade.restart()
            } else if (leaving) {
                leaving.sourceComponent = undefined
            }
        }

        anchors.fill: parent
        // Routing goes on behind the gate; the routed screen shows again once the gate lifts.
        visible: !AppController.showsUpgradeGate

        RoutedScreen { id: firstScreen }
        RoutedScreen { id: secondScreen }

        ParallelAnimation {
            id: crossFade

            property RoutedScreen coming: null
            property RoutedScreen leaving: null

            NumberAnimation {
                target: crossFade.coming
                property: "opacity"
                to: 1
                duration: 300
                // Qt 6.4 ships no type for this group: the linter cannot check it.
                easing.type: Easing.InOutQuad // qmllint disable
            }
            NumberAnimation {
                target: crossFade.leaving
                property: "opacity"
                to: 0
                duration: 300
                easing.type: Easing.InOutQuad // qmllint disable
            }
            onFinished: {
                if (crossFade.leaving && crossFade.leaving.leaving)
                    crossFade.leaving.sourceComponent = undefined
            }
        }

        onScreenChanged: routed.show(routed.screen, true)
        Component.onCompleted: routed.show(routed.screen, true)
    }

    Loader {
        anchors.fill: parent
        active: AppController.showsUpgradeGate
        source: "UpgradeGate.qml"
    }


    // Ctrl+Tab and Ctrl+Shift+Tab, from anywhere in the window; the menus carry the other keys.
    // Each command acts only while the chat screen shows and no sheet is up.
    SessionKeyShortcuts {
        shell: SessionsShell
    }

    // Opens by itself once an update is staged, and stays until the user answers it.
    UpdateAvailablePopup {
        updater: AppController.updater
    }
    // Compiled when first asked for, like the routed screens: most starts show neither.
    Loader {
        active: AppLifecycle.showsFounderPrompt
        source: "FounderPromptSheet.qml"
    }
    Loader {
        active: AppLifecycle.showLegalReconsentModal
        source: "LegalReconsentSheet.qml"
    }
    Loader {
        active: IncomingLinks.showsPairingQuestion
        source: "PairingLinkQuestion.qml"
    }
}
