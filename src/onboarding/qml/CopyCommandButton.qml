import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// "Copy command", which confirms in pink with a check mark and "Copied" while `copied` holds.
FlatButton {
    id: button

    property bool copied

    readonly property color tint: button.copied ? Theme.accent : "white"

    implicitHeight: 48

    background: Rectangle {
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.copied ? "checkmark" : "doc.on.doc"
                size: 18
                weight: Font.DemiBold
                color: button.tint
            }
            Text {
                objectName: "copyCommandLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: button.copied ? qsTr("Copied") : qsTr("Copy command")
                textFormat: Text.PlainText
                color: button.tint
                font: Theme.buttonFont
            }
        }
    }
}
