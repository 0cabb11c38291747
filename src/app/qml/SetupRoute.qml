import Kestrel9.Onboarding
import Kestrel9.App

// What the window shows on its "Setup" screen; loaded the first time it shows.
SetupProgressScreen {
    phase: AppController.setupPhase
    stalled: AppController.setupStalled
    onRetry: AppController.retrySetup()
    onStartOver: AppController.abandonPairing()
}
