import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme

// What the chat pane shows without an active session: an invitation to create one, with the
// "New chat" button once the workspace can make one.
Flickable {
    id: root

    required property ChatViewController controller

    contentWidth: root.width
    contentHeight: column.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    T.ScrollBar.vertical: SlimScrollBar {}

    Column {
        id: column

        x: 24
        width: root.width - 48
        topPadding: 48
        bottomPadding: 48
        spacing: 12

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "plus.bubble"
            size: 36
            weight: Font.Light
            color: Theme.textSecondary
        }

        Text {
            width: parent.width
            text: "No sessions yet"
            textFormat: Text.PlainText
            font: Theme.titleFont
            color: "white"
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            width: parent.width
            text: "Create a session to start chatting — your plugin sets it up and names it."
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        // The button, with 8 points more above it than between the other rows.
        Item {
            width: parent.width
            height: newChat.height + 8
            visible: root.controller.showsNewChatButton

            FlatButton {
                id: newChat

                objectName: "newChatButton"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                implicitHeight: 48
                leftPadding: 20
                rightPadding: 20
                background: Rectangle {
                    color: "white"
                    radius: 8
                }
                contentItem: Row {
                    spacing: 6

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus"
                        size: 14
                        weight: Font.Medium
                        color: "black"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "New chat"
                        textFormat: Text.PlainText
                        font: Theme.buttonFont
                        color: "black"
                    }
                }
                onClicked: root.controller.requestNewSession()
            }
        }
    }
}
