import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// An agent's emoji in a fixed-width slot, so the names line up, its name, and a chevron.
Item {
    id: label

    property string emoji
    property real emojiScale: 1
    property string name

    Text {
        id: emojiText
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: 26
        horizontalAlignment: Text.AlignHCenter
        text: label.emoji
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 20 * label.emojiScale
    }
    Text {
        anchors.left: emojiText.right
        anchors.leftMargin: 10
        anchors.right: chevron.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: label.name
        textFormat: Text.PlainText
        color: "white"
        font: Theme.buttonFont
    }
    Icon {
        id: chevron
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"
        size: 18
        weight: Font.DemiBold
        color: Theme.textSecondary
    }
}
