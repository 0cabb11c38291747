import QtQuick
import QtQuick.Templates as T
import Kestrel9.Theme
import Kestrel9.App

// The window's menus: File with "New Session", and "Sessions" with "Rename Session…", then
// "Next Session" and "Previous Session". The items stay enabled on every screen; the commands act
// only while the chat shows and no sheet is up (SessionsShell). Ctrl+Tab and Ctrl+Shift+Tab reach
// the shell through SessionKeyShortcuts, also from a text field, so those two items only show them.
// Drawn here, with its menus, rather than by a style of Qt's controls: it shows from the start.
T.MenuBar {
    id: bar

    objectName: "menuBar"
    implicitWidth: Math.max(bar.implicitBackgroundWidth + bar.leftInset + bar.rightInset,
                            bar.contentWidth + bar.leftPadding + bar.rightPadding)
    implicitHeight: Math.max(bar.implicitBackgroundHeight + bar.topInset + bar.bottomInset,
                             bar.contentHeight + bar.topPadding + bar.bottomPadding)

    contentItem: Row {
        spacing: bar.spacing

        Repeater {
            model: bar.contentModel
        }
    }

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
    delegate: T.MenuBarItem {
        id: barItem

        objectName: "menuBarItem" + barItem.text
        implicitWidth: Math.max(barItem.implicitBackgroundWidth + barItem.leftInset + barItem.rightInset,
                                barItem.implicitContentWidth + barItem.leftPadding + barItem.rightPadding)
        implicitHeight: Math.max(barItem.implicitBackgroundHeight + barItem.topInset + barItem.bottomInset,
                                 barItem.implicitContentHeight + barItem.topPadding + barItem.bottomPadding)
        spacing: 6
        padding: 6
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
            action: T.Action {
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
            action: T.Action {
                text: "Rename Session…"
                shortcut: "Ctrl+R"
                onTriggered: SessionsShell.renameActiveSession()
            }
        }
        T.MenuSeparator {
            id: separator

            implicitWidth: Math.max(separator.implicitBackgroundWidth + separator.leftInset + separator.rightInset,
                                    separator.implicitContentWidth + separator.leftPadding + separator.rightPadding)
            implicitHeight: Math.max(separator.implicitBackgroundHeight + separator.topInset + separator.bottomInset,
                                     separator.implicitContentHeight + separator.topPadding + separator.bottomPadding)
            padding: 2
            verticalPadding: 6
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
