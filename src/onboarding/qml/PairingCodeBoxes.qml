pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Theme

// The code as six boxes, three, a dash, three: each shows its digit or stays empty. There is no
// cursor; the boxes only reflect `code`, and characters past the sixth are not shown.
Row {
    id: boxes

    property string code

    spacing: 10

    Repeater {
        model: 6

        Row {
            id: slot

            required property int index
            readonly property string character: slot.index < boxes.code.length ? boxes.code.charAt(slot.index) : ""

            spacing: boxes.spacing

            Rectangle {
                visible: slot.index === 3
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 2
                color: "#666666"
            }

            Rectangle {
                objectName: "codeBox" + slot.index
                width: 38
                height: 54
                radius: 14
                color: Qt.rgba(1, 1, 1, slot.character.length > 0 ? 0.08 : 0.03)
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, slot.character.length > 0 ? 0.16 : 0.06)

                Text {
                    objectName: "codeBoxText"
                    anchors.centerIn: parent
                    text: slot.character
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: Theme.bodyFont.family
                    font.pixelSize: 24
                    font.bold: true
                }
            }
        }
    }
}
