import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme

// A labelled switch of the settings panel: the label at the leading edge, the switch at the
// trailing edge.
Switch {
    id: control

    leftPadding: 0
    rightPadding: 0
    font: Theme.bodyFont

    indicator: Rectangle {
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 40
        implicitHeight: 22
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.border

        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: parent.height - 4
            height: width
            radius: width / 2
            color: "white"

            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }

    contentItem: Text {
        rightPadding: control.indicator.width + 8
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
