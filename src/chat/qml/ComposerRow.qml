import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The input bar's composer row: the composer field with its placeholder, and the send button while
// there is text to send, the microphone button otherwise.
Item {
    id: root

    required property ChatViewController controller
    readonly property ComposerField field: field

    implicitWidth: 12 + trailing.size
    implicitHeight: Math.max(field.implicitHeight, trailing.size)

    Item {
        anchors.left: parent.left
        anchors.right: trailing.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: field.implicitHeight

        ComposerField {
            id: field

            objectName: "composerField"
            anchors.fill: parent
            text: root.controller.messageText
            inputFocused: root.controller.inputFocused
            historyUp: () => root.controller.handleHistoryUp()
            historyDown: () => root.controller.handleHistoryDown()
            onEdited: text => root.controller.messageText = text
            onFocusEdited: focused => root.controller.inputFocused = focused
            onSubmitted: root.controller.submit()
        }

        Text {
            objectName: "composerPlaceholder"
            x: 16
            y: 10
            visible: root.controller.showsPlaceholder
            text: "Message ..."
            textFormat: Text.PlainText
            font: Theme.bodyFont
            color: Theme.textSecondary
        }
    }

    Item {
        id: trailing

        readonly property real size: 35
        readonly property bool sends: root.controller.showsSendButton

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: trailing.size
        height: trailing.size

        CircleButton {
            objectName: "sendButton"
            anchors.centerIn: parent
            diameter: trailing.size
            fill: "white"
            symbol: "arrow.up"
            symbolSize: 17
            symbolColor: "black"
            Accessible.name: "Send"
            visible: opacity > 0
            enabled: trailing.sends
            opacity: trailing.sends ? 1 : 0
            scale: trailing.sends ? 1 : 0.00001
            onClicked: root.controller.submit()

            Behavior on opacity {
                enabled: Motion.animationsEnabled
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad // qmllint disable
                }
            }
            Behavior on scale {
                enabled: Motion.animationsEnabled
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad // qmllint disable
                }
            }
        }

        CircleButton {
            objectName: "micButton"
            anchors.centerIn: parent
            diameter: trailing.size
            // A translucent fill stands in for the frosted material.
            fill: Qt.rgba(1, 1, 1, 0.06)
            strokeColor: Theme.border
            strokeWidth: 1
            symbol: "mic.fill"
            symbolSize: 17
            symbolColor: "white"
            Accessible.name: "Record a voice message"
            // Fades out as the send button grows in, and back.
            visible: opacity > 0
            enabled: !trailing.sends
            opacity: trailing.sends ? 0 : 1
            onClicked: root.controller.startVoiceRecording()

            Behavior on opacity {
                enabled: Motion.animationsEnabled
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad // qmllint disable
                }
            }
        }
    }
}
