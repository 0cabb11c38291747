import QtQuick
import Kestrel9.App

// Asks before a pairing link that any page could have opened signs this computer out.
ShellSheet {
    objectName: "PairingLinkQuestion"
    visible: IncomingLinks.showsPairingQuestion
    title: "Pair with code " + IncomingLinks.pairingQuestionCode + "?"
    detail: "This signs this computer out of its current workspace."

    ShellButton {
        objectName: "PairingLinkCancel"
        text: "Cancel"
        onClicked: IncomingLinks.cancelPairing()
    }
    ShellButton {
        objectName: "PairingLinkPair"
        text: "Pair"
        onClicked: IncomingLinks.confirmPairing()
    }
}
