import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// The Back row at the leading edge, with the step's title under it when there is one.
Column {
    id: bar

    property OnboardingManager manager
    property string title

    spacing: 10

    Item {
        width: bar.width
        height: back.implicitHeight

        FlatButton {
            id: back
            objectName: "backButton"

            contentItem: Row {
                spacing: 4

                Icon {
                    name: "chevron.left"
                    size: 18
                    color: Theme.textSecondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: qsTr("Back")
                    color: Theme.textSecondary
                    font: Theme.captionFont
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            onClicked: bar.manager.goBack()
        }
    }

    Text {
        width: bar.width
        visible: bar.title.length > 0
        text: bar.title
        textFormat: Text.PlainText
        color: "white"
        font: Theme.titleFont
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
