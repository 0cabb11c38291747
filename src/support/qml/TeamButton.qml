import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The label layout the talk-to-team buttons share: a symbol and a text, centred in the full width,
// on a faint rounded fill with a faint outline.
FlatButton {
    id: button

    property string symbol
    property string label

    implicitHeight: 54

    background: Rectangle {
        radius: 14
        color: Qt.rgba(1, 1, 1, 0.04)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 10

            // The 14 pt symbol, as large as the onboarding's other 14 pt symbols (an icon glyph fills
            // less of its size than a letter does).
            Icon {
                name: button.symbol
                size: 18
                weight: Font.DemiBold
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.label
                textFormat: Text.PlainText
                color: "white"
                font: Theme.buttonFont
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
