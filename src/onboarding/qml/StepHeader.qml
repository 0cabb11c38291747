import QtQuick
import Kestrel9.Theme

// A step's title (large, white) over its subtitle (small, grey), both centred and wrapping; either
// may be left out.
Column {
    id: header

    property string title
    property string subtitle

    spacing: 10

    Text {
        width: header.width
        visible: header.title.length > 0
        text: header.title
        textFormat: Text.PlainText
        color: "white"
        font: Theme.titleFont
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Text {
        width: header.width
        visible: header.subtitle.length > 0
        text: header.subtitle
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.subtitleFont
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
