import QtQuick

// The setup view's change animation: 0.2 s, easing in and out.
NumberAnimation {
    duration: 200
    // Qt 6.4 ships no type for this group: the linter cannot check it.
    easing.type: Easing.InOutQuad // qmllint disable
}
