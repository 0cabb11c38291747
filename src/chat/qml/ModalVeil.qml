import QtQuick

// The one veil under every modal sheet and dialog: the window behind darkens, whatever is open.
// Popups take it as their modal overlay (T.Overlay.modal); other modal layers lay it over the window.
Rectangle {
    objectName: "modalVeil"
    color: Qt.rgba(0, 0, 0, 0.4)
}
