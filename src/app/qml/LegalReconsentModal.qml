import QtQuick

// The legal re-consent sheet. Until it lands: Accept.
ShellSheet {
    id: modal

    signal accept()

    objectName: "LegalReconsentModal"
    title: "Updated terms"

    ShellButton {
        text: "Accept"
        onClicked: modal.accept()
    }
}
