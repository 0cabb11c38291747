import QtQuick
import Kestrel9.Theme

// A numbered badge beside a short instruction title.
Row {
    id: row

    property int number
    property string title

    spacing: 10

    NumberBadge {
        id: badge
        number: row.number
        anchors.verticalCenter: parent.verticalCenter
    }

    Text {
        width: row.width - badge.width - row.spacing
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        color: "white"
        font: Theme.labelFont
        wrapMode: Text.Wrap
    }
}
