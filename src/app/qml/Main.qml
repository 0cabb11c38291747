import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kestrel9.Theme
import Kestrel9.Rooms
import Kestrel9.Onboarding
import Kestrel9.Support
import Kestrel9.Updates
import Kestrel9.App

// The one window: its menus, the forced-upgrade gate in front of the routed screen, the three
// sheets and the question a pairing link asks.
ApplicationWindow {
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

    Loader {
        id: routed

        anchors.fill: parent
        // Routing goes on behind the gate; the routed screen shows again once the gate lifts.
        visible: !AppController.showsUpgradeGate
        sourceComponent: {
            switch (AppController.currentScreen) {
            case AppScreen.Onboarding: return onboarding
            case AppScreen.EnterPairingCode: return enterPairingCode
            case AppScreen.PairingConnecting: return pairingConnecting
            case AppScreen.AppConnecting: return appConnecting
            case AppScreen.Setup: return setup
            case AppScreen.ConnectedCelebration: return celebration
            case AppScreen.Chat: return chat
            }
            return null
        }
        // Every change of screen eases in over 0.3 s.
        onLoaded: screenFade.restart()

        NumberAnimation {
            id: screenFade
            target: routed.item
            property: "opacity"
            from: 0
            to: 1
            duration: 300
        }
    }

    Loader {
        anchors.fill: parent
        active: AppController.showsUpgradeGate
        sourceComponent: UpgradeRequiredView {
            objectName: "UpgradeRequiredView"
            minVersion: AppController.upgradeMinVersion
            recommended: AppController.upgradeRecommendedVersion
            message: AppController.upgradeMessage
            showMacInstallAction: AppController.upgradeShowsInstallAction
            updater: AppController.updater
        }
    }

    Component {
        id: onboarding
        OnboardingFlowView {
            objectName: "OnboardingFlowView"
            manager: AppController.onboardingManager
            errorMessage: AppController.errorMessage
            onComplete: AppController.finishOnboarding()
            onSubmit: (code) => AppController.submitPairingCode(code)
        }
    }
    Component {
        id: enterPairingCode
        EnterPairingCodeView {
            errorMessage: AppController.errorMessage
            onSubmit: (code) => AppController.submitPairingCode(code)
        }
    }
    Component {
        id: pairingConnecting
        ConnectingView {
            connectionState: ChatViewModel.connectionState
            onBack: AppController.abandonPairing()
        }
    }
    Component {
        id: appConnecting
        Kestrel9ConnectingScreen {
            connectionState: ChatViewModel.connectionState
        }
    }
    Component {
        id: setup
        SetupProgressScreen {
            phase: AppController.setupPhase
            stalled: AppController.setupStalled
            onRetry: AppController.retrySetup()
            onStartOver: AppController.abandonPairing()
        }
    }
    Component {
        id: celebration
        ConnectedCelebrationScreen {}
    }
    Component {
        id: chat
        MainWindowView {}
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
    FounderChatPromptModal {
        prompt: AppLifecycle.founderPrompt
        visible: AppLifecycle.showsFounderPrompt
    }
    LegalReconsentModal {
        visible: AppLifecycle.showLegalReconsentModal
        currentTermsVersion: AppLifecycle.currentTermsVersion
        onAccept: AppLifecycle.acceptLegalReconsent()
    }
    PairingLinkQuestion {}
}
