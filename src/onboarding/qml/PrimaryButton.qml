import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The step's main action: a white full-width button with a symbol before its black title. Disabled,
// it shows the toolkit's dimmed look, or, with `fadesFill`, a faded fill without a shadow.
FlatButton {
    id: button

    property string title
    property string symbol
    property bool fadesFill: false
    readonly property bool faded: button.fadesFill && !button.enabled

    implicitHeight: 54
    opacity: button.faded ? 1 : (!button.enabled ? 0.4 : (button.down ? 0.6 : 1))

    background: Item {
        // A soft shadow under the button.
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: 8
            anchors.bottomMargin: -8
            radius: 16
            color: Qt.rgba(0, 0, 0, 0.15)
            visible: !button.faded
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: button.faded ? Qt.rgba(1, 1, 1, 0.35) : "white"
        }
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 8

            Icon {
                visible: button.symbol.length > 0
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
