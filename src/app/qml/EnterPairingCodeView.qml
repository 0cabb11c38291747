import QtQuick

// The pairing-code entry screen. Until it lands: a pairing-code field and the error text.
PlaceholderScreen {
    id: view

    required property string errorMessage

    signal submit(string code)

    objectName: "EnterPairingCodeView"
    title: "Enter your pairing code"
    detail: view.errorMessage

    PairingCodeField {
        onSubmit: (code) => view.submit(code)
    }
}
