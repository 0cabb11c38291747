import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A full-width help choice: its title, and a grey subtitle when it has one, at the leading edge,
// a chevron at the trailing one.
FlatButton {
    id: row

    property string title
    property string subtitle

    leftPadding: 18
    rightPadding: 18
    topPadding: 16
    bottomPadding: 16
    implicitHeight: Math.max(60, implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: 18
        color: Qt.rgba(1, 1, 1, 0.04)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Item {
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
                text: row.title
                textFormat: Text.PlainText
                color: "white"
                font: Theme.buttonFont
            }
            Text {
                width: texts.width
                visible: row.subtitle.length > 0
                wrapMode: Text.Wrap
                text: row.subtitle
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
            size: 16
            weight: Font.DemiBold
            color: Theme.textSecondary
        }
    }
}
