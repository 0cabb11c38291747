import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// One shell command in a dark selectable box, with a "Copy command" button that confirms with
// "Copied" for two seconds. `copy` is emitted after every copy by the button (not by a keyboard copy
// of selected text).
Column {
    id: card

    property string command
    readonly property bool copied: model.copied

    signal copy()

    spacing: 8

    CommandCardModel {
        id: model
        command: card.command
        onCopiedToClipboard: card.copy()
    }

    Rectangle {
        width: card.width
        height: commandText.implicitHeight + 24
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.4)
        border.color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 1

        TextEdit {
            id: commandText
            objectName: "commandText"
            x: 12
            y: 12
            width: parent.width - 24
            text: card.command
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: "white"
            selectionColor: Theme.accent
            font.family: Theme.bodyFont.family
            font.pixelSize: 15
            font.weight: Font.Medium
        }
    }

    FlatButton {
        id: copyButton
        objectName: "copyCommandButton"
        width: card.width
        implicitHeight: 44

        readonly property color tint: model.copied ? Theme.accent : "white"
        readonly property string label: model.copied ? qsTr("Copied") : qsTr("Copy command")

        background: Rectangle {
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.06)
        }

        contentItem: Item {
            Row {
                anchors.centerIn: parent
                spacing: 8

                Icon {
                    name: model.copied ? "checkmark" : "doc.on.doc"
                    size: 18
                    color: copyButton.tint
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: copyButton.label
                    color: copyButton.tint
                    font: Theme.buttonFont
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }

        onClicked: model.copyCommand()
    }
}
