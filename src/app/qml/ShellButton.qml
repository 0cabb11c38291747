import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme

// The placeholder screens' button: light text on a raised surface.
Button {
    id: control

    font: Theme.buttonFont
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.textPrimary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 160
        implicitHeight: 36
        radius: 8
        color: control.down ? Theme.border : Theme.surfaceRaised
        border.color: Theme.border
    }
}
