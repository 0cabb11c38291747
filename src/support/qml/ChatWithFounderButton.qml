import QtQuick
import Kestrel9.Chat
import Kestrel9.Support
import Kestrel9.Theme

// A full-width "Chat with team" button that hands the user to a chat with the team.
FlatButton {
    id: button

    property string source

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

            Icon {
                name: "person.bubble.fill"
                size: 18
                color: "white"
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: qsTr("Chat with team")
                color: "white"
                font: Theme.buttonFont
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    onClicked: FounderChat.openFounderChat(button.source)
}
