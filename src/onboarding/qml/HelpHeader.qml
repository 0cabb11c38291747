import QtQuick
import Kestrel9.Theme

// A help route's top: "Back" to the help menu above the route's title.
Column {
    id: header

    property string title

    signal back()

    spacing: 10

    HelpBackBar {
        width: header.width
        onBack: header.back()
    }

    Text {
        width: header.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: header.title
        textFormat: Text.PlainText
        color: "white"
        font: Theme.titleFont
    }
}
