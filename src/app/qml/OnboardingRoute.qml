import Kestrel9.Onboarding
import Kestrel9.App

// What the window shows on its "Onboarding" screen; loaded the first time it shows.
OnboardingFlowView {
    objectName: "OnboardingFlowView"
    manager: AppController.onboardingManager
    errorMessage: AppController.errorMessage
    onComplete: AppController.finishOnboarding()
    onSubmit: (code) => AppController.submitPairingCode(code)
}
