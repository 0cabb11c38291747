import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A plain button with its label on a rounded fill: monospaced 11 pt medium, padded 18 by 12.
FlatButton {
    id: button

    property color textColor: Theme.textPrimary
    property color fill: "transparent"

    leftPadding: 18
    rightPadding: 18
    topPadding: 12
    bottomPadding: 12
    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: Theme.labelFont
        color: button.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 16
        color: button.fill
    }
}
