import QtQuick
import Kestrel9.Theme

// The onboarding flow. Until its screens land: a pairing-code field and the error text.
PlaceholderScreen {
    id: view

    required property QtObject manager
    required property string errorMessage

    signal complete()
    signal submit(string code)

    objectName: "OnboardingFlowView"
    title: "Welcome to kestrel9"
    detail: view.errorMessage.length > 0 ? view.errorMessage : "Pair this computer with your agent's plugin."

    PairingCodeField {
        onSubmit: (code) => view.submit(code)
    }
}
