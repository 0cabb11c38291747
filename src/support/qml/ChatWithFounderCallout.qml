import QtQuick
import Kestrel9.Theme

// A short grey caption above a "Chat with team" button.
Column {
    id: callout

    property string caption
    property string source

    spacing: 10

    Text {
        width: callout.width
        text: callout.caption
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.captionFont
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    ChatWithFounderButton {
        width: callout.width
        source: callout.source
    }
}
