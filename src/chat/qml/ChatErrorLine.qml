import QtQuick
import Kestrel9.Theme

// The chat pane's red error line, across the full width.
Rectangle {
    id: root

    property string text

    implicitHeight: label.implicitHeight + 20
    color: Theme.errorBackground

    Text {
        id: label

        x: 16
        y: 10
        width: root.width - 32
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.captionFont
        color: Theme.error
    }
}
