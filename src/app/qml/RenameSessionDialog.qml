import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.App

// "Rename session": up while the sidebar has a rename target. Its field starts with the session's
// name; any dismissal clears the target.
Popup {
    id: dialog

    required property SessionsSidebarController controller

    objectName: "RenameSessionDialog"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onOpened: field.forceActiveFocus()
    onClosed: if (controller.renaming) controller.cancelRename()
    // Made when a rename is asked for (SessionsSidebar): it opens at once.
    Component.onCompleted: dialog.openForRename()

    function openForRename() {
        if (dialog.controller.renaming) {
            field.text = dialog.controller.renameText
            dialog.open()
        } else {
            dialog.close()
        }
    }

    // Qt 6.4's linter finds no type for Connections inside a popup.
    // qmllint disable
    Connections {
        target: dialog.controller
        function onRenameTargetChanged() {
            dialog.openForRename()
        }
    }
    // qmllint enable

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.color: Theme.border
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: dialog.visible
    }

    Column {
        width: 300
        spacing: 12

        Text {
            text: "Rename session"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.headingFont
        }
        TextField {
            id: field

            objectName: "renameField"
            width: parent.width
            placeholderText: "Name"
            color: Theme.textPrimary
            placeholderTextColor: Theme.textMuted
            font: Theme.inputFont
            onTextEdited: dialog.controller.renameText = text
            onAccepted: dialog.controller.confirmRename()
            background: Rectangle {
                implicitHeight: 32
                radius: 6
                color: Theme.background
                border.color: field.activeFocus ? Theme.textSecondary : Theme.border
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 10
            ShellButton {
                objectName: "renameCancel"
                width: 120
                text: "Cancel"
                onClicked: dialog.controller.cancelRename()
            }
            ShellButton {
                objectName: "renameConfirm"
                width: 120
                text: "Rename"
                onClicked: dialog.controller.confirmRename()
            }
        }
    }
}
