import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// One answer of the founder prompt: its label centred over the full width, on an optional rounded
// fill with an optional hairline outline.
FlatButton {
    id: button

    property string label
    property color labelColor: "white"
    property color fill: "transparent"
    property color stroke: "transparent"

    background: Rectangle {
        radius: 12
        color: button.fill
        border.color: button.stroke
        border.width: button.stroke.a > 0 ? 1 : 0
    }

    contentItem: Text {
        text: button.label
        textFormat: Text.PlainText
        color: button.labelColor
        font: Theme.buttonFont
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
