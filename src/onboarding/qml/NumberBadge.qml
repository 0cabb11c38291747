import QtQuick
import Kestrel9.Theme

// A white disc with a number in it, for numbered instructions.
Rectangle {
    property int number

    width: 24
    height: 24
    radius: 12
    color: "white"

    Text {
        anchors.centerIn: parent
        text: parent.number
        color: "black"
        font: Theme.labelFont
    }
}
