import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The outlined button of the update screens: its label in white on the surface colour, inside a
// thin border with rounded corners.
FlatButton {
    id: control

    property real cornerRadius: 10

    leftPadding: 28
    rightPadding: 28
    topPadding: 12
    bottomPadding: 12
    Accessible.name: control.text

    background: Rectangle {
        color: Theme.surface
        radius: control.cornerRadius
        border.width: 1
        border.color: Theme.border
    }
    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        color: Theme.textPrimary
        font: Theme.labelFont
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
