import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat

// The sheet the pairing entry presents while its caller's `showScanner` is set: the scanner over the
// whole window on #0F0F0F. It closes only when the caller's flag is cleared (Back, or a code read).
// Each showing makes a new scanner (permission checked again, no error text), and closing the sheet
// destroys it, which turns the camera off.
Popup {
    id: sheet

    signal scanned(string code)
    signal back()

    parent: T.Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: Rectangle { color: "#0F0F0F" }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: sheet.visible
    }

    contentItem: Loader {
        active: sheet.visible
        sourceComponent: QRScannerView {
            objectName: "qrScanner"
            onScanned: (code) => sheet.scanned(code)
            onBack: () => sheet.back()
        }
    }
}
