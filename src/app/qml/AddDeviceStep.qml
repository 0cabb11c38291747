import QtQuick
import Kestrel9.Theme

// One numbered instruction of the add-device sheet: a faint disc with the number, and beside it,
// top-aligned, the step's title over its explanation.
Row {
    id: step

    property int number
    property string title
    property string detail

    spacing: 12

    Rectangle {
        width: 24
        height: 24
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.08)

        Text {
            anchors.centerIn: parent
            text: step.number
            textFormat: Text.PlainText
            color: "white"
            font.family: Theme.bodyFont.family
            font.pixelSize: 12
            font.weight: Font.Bold
        }
    }

    Column {
        width: Math.max(0, step.width - 24 - step.spacing)
        spacing: 3

        Text {
            width: parent.width
            text: step.title
            textFormat: Text.PlainText
            color: "white"
            font: Theme.labelFont
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            text: step.detail
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
            wrapMode: Text.Wrap
        }
    }
}
