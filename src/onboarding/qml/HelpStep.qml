import QtQuick
import Kestrel9.Theme

// One numbered help instruction: a small grey-disced number beside its title, then the command to
// run in a dark selectable box and a grey note, each only when given.
Column {
    id: step

    property int number
    property string title
    property string command
    property string body

    spacing: 8

    FontMetrics {
        id: titleMetrics
        font: Theme.labelFont
    }

    Row {
        width: step.width
        spacing: 10

        Rectangle {
            id: badge
            objectName: "helpStepNumber"
            width: 22
            height: 22
            radius: 11
            color: Qt.rgba(1, 1, 1, 0.08)

            Text {
                anchors.centerIn: parent
                text: step.number
                color: "white"
                font.family: Theme.labelFont.family
                font.pixelSize: 11
                font.bold: true
            }
        }

        // The title's first line sits level with the number; more lines run on below.
        Text {
            width: step.width - badge.width - parent.spacing
            topPadding: Math.max(0, (badge.height - titleMetrics.height) / 2)
            wrapMode: Text.Wrap
            text: step.title
            textFormat: Text.PlainText
            color: "white"
            font: Theme.labelFont
        }
    }

    Rectangle {
        visible: step.command.length > 0
        width: step.width
        height: commandText.implicitHeight + 16
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.4)
        border.color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 1

        TextEdit {
            id: commandText
            objectName: "helpCommandText"
            x: 10
            y: 8
            width: parent.width - 20
            text: step.command
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: "white"
            selectionColor: Theme.accent
            font: Theme.subtitleFont
        }
    }

    Text {
        visible: step.body.length > 0
        width: step.width
        wrapMode: Text.Wrap
        text: step.body
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.captionFont
    }
}
