import Kestrel9.Onboarding
import Kestrel9.App

// What the window shows on its "EnterPairingCode" screen; loaded the first time it shows.
EnterPairingCodeView {
    errorMessage: AppController.errorMessage
    onSubmit: (code) => AppController.submitPairingCode(code)
}
