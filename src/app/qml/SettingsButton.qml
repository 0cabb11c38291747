import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The settings panel's plain buttons: black text on a white rounded fill, full width, 48 high.
FlatButton {
    id: button

    property string label

    implicitHeight: 48
    Accessible.name: button.label

    background: Rectangle {
        radius: 8
        color: "white"
    }
    contentItem: Text {
        text: button.label
        textFormat: Text.PlainText
        color: "black"
        font: Theme.buttonFont
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
