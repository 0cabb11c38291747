import QtQuick
import Kestrel9.Chat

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

    contentItem: ChoiceRowLabel {
        text: card.styledText.length > 0 ? card.styledText : card.title
        rich: card.styledText.length > 0
    }
}
