import QtQuick
import QtQuick.Layouts
import Kestrel9.Theme

// One numbered instruction of the add-device sheet: a faint disc with the number, and beside it
// the step's title over its explanation.
RowLayout {
    id: step

    property int number
    property string title
    property string detail

    spacing: 12

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 24
        implicitHeight: 24
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.08)

        Text {
            anchors.centerIn: parent
            text: step.number
            textFormat: Text.PlainText
            color: "white"
            font.family: Theme.bodyFont.family
            font.pointSize: 12
            font.weight: Font.Bold
        }
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: 3

        Text {
            Layout.fillWidth: true
            text: step.title
            textFormat: Text.PlainText
            color: "white"
            font: Theme.labelFont
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: step.detail
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
            wrapMode: Text.Wrap
        }
    }
}
