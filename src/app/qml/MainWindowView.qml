import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.App

// The main window while the chat screen shows: the sessions sidebar (resizable, hidden and shown
// by the toggle) beside the chat pane, the settings overlay over both, and the alert that says a
// command could not reach the plug-in. Its state is made afresh with each view; only the sidebar's
// width is stored.
Rectangle {
    id: view

    readonly property alias controller: controller

    objectName: "MainWindowView"
    color: Theme.background

    MainWindowController {
        id: controller
        shell: SessionsShell
    }

    Row {
        anchors.fill: parent

        Item {
            id: sidebarColumn

            objectName: "sidebarColumn"
            width: controller.showSidebar ? SessionsShell.sidebarWidth : 0
            height: parent.height
            clip: true

            Behavior on width {
                enabled: !controller.resizingSidebar
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad // qmllint disable
                }
            }

            // Made with each showing and gone when hidden, with its rename field and hover state.
            Loader {
                active: controller.showSidebar
                anchors.right: parent.right
                width: SessionsShell.sidebarWidth
                height: parent.height
                // Qt 6.4's linter flags the read of this file's id inside the component.
                sourceComponent: SessionsSidebar {
                    // qmllint disable unqualified
                    onOpenSettings: view.controller.showSettings = true
                    // qmllint enable unqualified
                }
            }
        }

        SidebarResizeHandle {
            visible: controller.showSidebar
            height: parent.height
            controller: view.controller
        }

        ChatShell {
            width: parent.width - sidebarColumn.width - (controller.showSidebar ? 1 : 0)
            height: parent.height
            showSettings: controller.showSettings
        }
    }

    // At the trailing end of the sidebar's header, following its edge; in the chat pane's
    // top-leading corner while the sidebar is hidden. The window has the desktop's own title bar,
    // so the toggle stays below it instead of beside window buttons.
    FlatButton {
        objectName: "sidebarToggle"
        x: Math.max(12, sidebarColumn.width - 40)
        y: 10
        width: 28
        height: 28
        Accessible.name: "Toggle sidebar"
        onClicked: controller.toggleSidebar()

        background: Rectangle {
            radius: width / 2
            color: Qt.rgba(0.16, 0.16, 0.16, 0.72)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
        contentItem: Icon {
            name: "sidebar.left"
            size: 16
            weight: Font.DemiBold
            color: "white"
        }
    }

    // Loaded by name when first shown: its shadow's effects module stays unloaded until then.
    Loader {
        id: settingsLoader

        anchors.fill: parent
        active: view.controller.showSettings
        source: "SettingsOverlay.qml"
        onLoaded: (settingsLoader.item as SettingsOverlay).close.connect(() => view.controller.showSettings = false)
    }

    // Compiled when first wanted, like the settings panel.
    Loader {
        active: SessionsShell.hasCommandError
        source: "CommandErrorAlert.qml"
    }
}
