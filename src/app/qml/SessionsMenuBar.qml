import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme
import Kestrel9.App

// The window's menus: File with "New Session", and "Sessions" with "Rename Session…", then
// "Next Session" and "Previous Session". The items stay enabled on every screen; the commands act
// only while the chat shows and no sheet is up (SessionsShell). Ctrl+Tab and Ctrl+Shift+Tab reach
// the shell through SessionKeyShortcuts, also from a text field, so those two items only show them.
MenuBar {
    id: bar

    objectName: "menuBar"

    background: Rectangle {
        implicitHeight: 30
        color: Theme.surface

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
    }
    delegate: MenuBarItem {
        id: barItem

        objectName: "menuBarItem" + barItem.text
        leftPadding: 12
        rightPadding: 12
        contentItem: Text {
            text: barItem.text
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.bodyFont
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: barItem.highlighted ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
        }
    }

    ShellMenu {
        objectName: "fileMenu"
        title: "File"

        ShellMenuItem {
            objectName: "newSessionItem"
            keys: "Ctrl+N"
            action: Action {
                text: "New Session"
                shortcut: "Ctrl+N"
                onTriggered: SessionsShell.newSession()
            }
        }
    }
    ShellMenu {
        objectName: "sessionsMenu"
        title: "Sessions"

        ShellMenuItem {
            objectName: "renameSessionItem"
            keys: "Ctrl+R"
            action: Action {
                text: "Rename Session…"
                shortcut: "Ctrl+R"
                onTriggered: SessionsShell.renameActiveSession()
            }
        }
        MenuSeparator {
            contentItem: Rectangle {
                implicitHeight: 1
                color: Theme.border
            }
        }
        ShellMenuItem {
            objectName: "nextSessionItem"
            text: "Next Session"
            keys: "Ctrl+Tab"
            onTriggered: SessionsShell.cycleSession(true)
        }
        ShellMenuItem {
            objectName: "previousSessionItem"
            text: "Previous Session"
            keys: "Ctrl+Shift+Tab"
            onTriggered: SessionsShell.cycleSession(false)
        }
    }
}
