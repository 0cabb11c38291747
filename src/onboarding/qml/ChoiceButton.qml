import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A full-width card that answers at once: its text at the leading edge, a chevron at the trailing
// one. `title` is shown as plain text; `styledText` (built-in texts only) may carry rich runs.
FlatButton {
    id: card

    property string title
    property string styledText

    leftPadding: 16
    rightPadding: 16
    topPadding: 12
    bottomPadding: 12
    implicitHeight: Math.max(52, implicitContentHeight + topPadding + bottomPadding)

    background: Rectangle {
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Item {
        implicitHeight: label.implicitHeight

        Text {
            id: label
            anchors.left: parent.left
            anchors.right: chevron.left
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            text: card.styledText.length > 0 ? card.styledText : card.title
            textFormat: card.styledText.length > 0 ? Text.RichText : Text.PlainText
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
}
