import QtQuick.Templates as T

// A button without chrome: only its content (and a background, when given) shows. It dims while
// pressed and when disabled.
T.AbstractButton {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    padding: 0
    hoverEnabled: true
    opacity: !control.enabled ? 0.4 : (control.down ? 0.6 : 1)
}
