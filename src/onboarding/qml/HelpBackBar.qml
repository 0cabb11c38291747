import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A grey "Back" at the leading edge of its row; where it leads is the owner's to say.
Item {
    id: bar

    signal back()

    implicitHeight: button.implicitHeight

    FlatButton {
        id: button
        objectName: "helpBackButton"

        contentItem: Row {
            spacing: 4

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.left"
                size: 18
                weight: Font.DemiBold
                color: Theme.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Back")
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font: Theme.captionFont
            }
        }

        onClicked: bar.back()
    }
}
