import QtQuick
import Kestrel9.Theme

// A screen whose real view comes later: its name, a line of detail and room for a few controls,
// centred on the window's background.
Rectangle {
    id: screen

    required property string title
    property string detail: ""
    default property alias controls: controlColumn.data

    color: Theme.background

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 14

        Text {
            width: parent.width
            text: screen.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.titleFont
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: screen.detail
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Column {
            id: controlColumn
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 10
        }
    }
}
