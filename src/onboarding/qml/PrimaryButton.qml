import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The step's main action: a white full-width button with a symbol before its black title.
FlatButton {
    id: button

    property string title
    property string symbol

    implicitHeight: 54

    background: Item {
        // A soft shadow under the button.
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.bottomMargin: -8
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.15)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "white"
        }
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8

            Icon {
                name: button.symbol
                size: 16
                color: "black"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.title
                textFormat: Text.PlainText
                color: "black"
                font: Theme.buttonFont
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
