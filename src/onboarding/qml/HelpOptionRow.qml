import QtQuick
import Kestrel9.Chat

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

    contentItem: HelpOptionLabel {
        title: row.title
        subtitle: row.subtitle
    }
}
