import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Rooms
import Kestrel9.Theme
import Kestrel9.Updates
import Kestrel9.App

// The leading column of the main window: the product name, New chat once the workspace is ready,
// the sessions in the session's order, the update pill's slot and the Settings button.
Rectangle {
    id: sidebar

    readonly property alias controller: controller

    signal openSettings()

    objectName: "SessionsSidebar"
    color: Theme.surface

    SessionsSidebarController {
        id: controller
        shell: SessionsShell
    }

    Column {
        id: topArea

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top

        Text {
            width: parent.width
            leftPadding: 16
            rightPadding: 16
            topPadding: 10
            bottomPadding: 12
            text: "kestrel9"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.sidebarTitleFont
        }

        Item {
            width: parent.width
            height: newChatButton.implicitHeight + 8
            visible: ChatViewModel.isWorkspaceReady

            FlatButton {
                id: newChatButton

                objectName: "newChatButton"
                x: 12
                width: parent.width - 24
                leftPadding: 12
                rightPadding: 12
                topPadding: 10
                bottomPadding: 10
                Accessible.name: "New chat"
                onClicked: controller.newChat()

                background: Rectangle {
                    radius: 10
                    color: Theme.surfaceRaised
                }
                contentItem: Row {
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus"
                        size: 15
                        weight: Font.DemiBold
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "New chat"
                        textFormat: Text.PlainText
                        color: Theme.textPrimary
                        font: Theme.labelFont
                    }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }
    }

    ListView {
        id: list

        objectName: "sessionList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: topArea.bottom
        anchors.bottom: bottomArea.top
        clip: true
        spacing: 2
        topMargin: 8
        bottomMargin: 8
        model: ChatViewModel.roomList
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: SlimScrollBar {}

        // The components below read this file's ids, which Qt 6.4's linter flags.
        // qmllint disable unqualified
        header: Text {
            objectName: "noSessions"
            width: list.width
            height: visible ? implicitHeight : 0
            visible: list.count === 0
            leftPadding: 16
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            text: "No sessions yet"
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
        }

        delegate: SessionRow {
            width: ListView.view.width
            controller: sidebar.controller
        }
        // qmllint enable unqualified
    }

    Column {
        id: bottomArea

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        // Shows only while an update is staged.
        UpdatePill {
            width: parent.width
            updater: AppController.updater
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }

        Item {
            width: parent.width
            height: 35

            FlatButton {
                objectName: "settingsButton"
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 10
                rightPadding: 10
                topPadding: 8
                bottomPadding: 8
                Accessible.name: "Settings"
                onClicked: sidebar.openSettings()

                contentItem: Row {
                    spacing: 8
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "gearshape"
                        size: 15
                        weight: Font.DemiBold
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Settings"
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.labelFont
                    }
                }
            }
        }
    }

    // Compiled when a rename is first asked for.
    Loader {
        active: sidebar.controller.renaming
        Component.onCompleted: setSource("RenameSessionDialog.qml", { controller: sidebar.controller })
    }
}
