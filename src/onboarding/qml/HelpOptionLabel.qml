import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A help choice's title, and a grey subtitle when it has one, at the leading edge, growing to show
// every line; a chevron at the trailing edge.
Item {
    id: label

    property string title
    property string subtitle

    implicitHeight: texts.implicitHeight

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: chevron.left
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Text {
            width: texts.width
            wrapMode: Text.Wrap
            text: label.title
            textFormat: Text.PlainText
            color: "white"
            font: Theme.buttonFont
        }
        Text {
            width: texts.width
            visible: label.subtitle.length > 0
            wrapMode: Text.Wrap
            text: label.subtitle
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
        }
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
