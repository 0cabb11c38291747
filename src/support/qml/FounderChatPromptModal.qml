import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Support
import Kestrel9.Theme

// Asks whether the user wants to chat with the team now. Its words and its three answers are the
// prompt model's; every answer closes the sheet through the model, never Escape or a click outside.
Popup {
    id: modal

    required property FounderChatPromptModel prompt

    objectName: "FounderChatPromptModal"
    parent: T.Overlay.overlay
    width: parent ? Math.min(360, parent.width - 48) : 360
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    leftPadding: 24
    rightPadding: 24
    topPadding: 32
    bottomPadding: 32

    background: Rectangle {
        color: Theme.background
        radius: 12
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: modal.visible
    }

    Column {
        width: modal.availableWidth
        spacing: 24

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "person.bubble.fill"
            size: 40
            weight: Font.Light
            color: "white"
        }

        Column {
            x: 12
            width: parent.width - 24
            spacing: 12

            // Title and body may come from a push: shown as plain text.
            Text {
                objectName: "founderPromptTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: modal.prompt.modalTitle
                textFormat: Text.PlainText
                color: "white"
                font: Theme.titleFont
            }
            Text {
                objectName: "founderPromptBody"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: modal.prompt.modalBody
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font: Theme.bodyFont
            }
        }

        Column {
            width: parent.width
            spacing: 10

            FounderPromptButton {
                objectName: "founderPromptChatNow"
                width: parent.width
                implicitHeight: 50
                label: qsTr("Chat with team")
                labelColor: "black"
                fill: "white"
                onClicked: modal.prompt.chatNow()
            }
            FounderPromptButton {
                objectName: "founderPromptRemindLater"
                width: parent.width
                implicitHeight: 50
                label: qsTr("Remind me later")
                labelColor: "white"
                fill: Qt.rgba(1, 1, 1, 0.06)
                stroke: Qt.rgba(1, 1, 1, 0.08)
                onClicked: modal.prompt.remindLater()
            }
            FounderPromptButton {
                objectName: "founderPromptNoThanks"
                width: parent.width
                implicitHeight: 44
                label: qsTr("No thanks")
                labelColor: Theme.textSecondary
                onClicked: modal.prompt.noThanks()
            }
        }
    }
}
