import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A card's text at the leading edge and a chevron at the trailing one. `text` is shown as plain text
// unless `rich` is set (built-in texts only).
Item {
    id: label

    property string text
    property bool rich: false

    implicitHeight: line.implicitHeight

    Text {
        id: line
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.rightMargin: 18
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: label.rich ? Text.RichText : Text.PlainText
        color: "white"
        font: Theme.buttonFont
        wrapMode: Text.Wrap
    }

    Icon {
        id: chevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"
        size: 18
        color: Theme.textSecondary
    }
}
