import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A help route's main action: a full-width white button with its black title, after a symbol when
// it has one.
FlatButton {
    id: button

    property string title
    property string symbol

    implicitHeight: 48

    background: Rectangle {
        radius: 8
        color: "white"
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8

            Icon {
                visible: button.symbol.length > 0
                anchors.verticalCenter: parent.verticalCenter
                name: button.symbol
                size: 16
                color: "black"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.title
                textFormat: Text.PlainText
                color: "black"
                font: Theme.buttonFont
            }
        }
    }
}
