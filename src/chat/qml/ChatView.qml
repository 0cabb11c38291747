import QtQuick
import Kestrel9.Chat
import Kestrel9.Rooms
import Kestrel9.Theme

// The conversation pane, filling what it is given. From top to bottom: banners its host may
// place (the recommended-upgrade notice), the active session's message list or, with none, an
// invitation to create one, the error line while there is an error, and the input bar while a
// session is active. What shows and what a key or button does is ChatViewController's.
Item {
    id: root

    property ChatViewModel viewModel
    // The shell's settings-sheet flag.
    property bool showSettings
    // Items above the conversation, stacked, each as high as it is while visible (the shell's
    // recommended-upgrade banner).
    property alias banners: bannerArea.data
    readonly property ChatViewController controller: chat

    objectName: "ChatView"

    Component.onCompleted: chat.paneShown()
    Component.onDestruction: chat.paneHidden()

    ChatViewController {
        id: chat

        viewModel: root.viewModel
        showSettings: root.showSettings
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Column {
        id: bannerArea

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
    }

    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: bannerArea.bottom
        anchors.bottom: inputArea.top

        // One list per shown room, made afresh when the room changes, so each room starts
        // with its own scroll state.
        Repeater {
            model: chat.activeRoom ? [chat.activeRoom] : []

            RoomMessagesView {
                required property RoomViewModel modelData

                anchors.fill: parent
                room: modelData
            }
        }

        // Made only while no room is active.
        Loader {
            anchors.fill: parent
            active: chat.activeRoom === null

            // Qt 6.4's linter flags a component's use of this file's ids as unqualified access.
            // qmllint disable unqualified
            sourceComponent: NoSessionsPlaceholder {
                objectName: "noSessionsPlaceholder"
                controller: chat
            }
            // qmllint enable unqualified
        }
    }

    Column {
        id: inputArea

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ChatErrorLine {
            objectName: "errorLine"
            width: parent.width
            visible: chat.bannerErrorMessage.length > 0
            text: chat.bannerErrorMessage
        }

        // While a session is active, and while a recording runs (so it is never left running
        // unseen); the recording bar takes the composer row's place while it records.
        Rectangle {
            objectName: "inputBar"
            width: parent.width
            height: chat.isRecording ? recordingBar.implicitHeight : composerRow.implicitHeight + 8
            visible: chat.showsInputBar
            color: Theme.background

            ComposerRow {
                id: composerRow

                objectName: "composerRow"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 2
                visible: !chat.isRecording
                controller: chat
            }

            // Compiled when a recording first starts.
            Loader {
                id: recordingBar

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                active: chat.isRecording
                Component.onCompleted: setSource("VoiceRecordingBar.qml",
                                                 { objectName: "recordingBar", controller: chat.voiceRecording })
            }
        }
    }
}
