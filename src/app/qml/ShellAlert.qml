import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme

// An alert of the shell: a title, a message and one OK that only closes it. It is up while
// `wanted`; a dismissal (OK, Escape) while still wanted is reported through `dismissed`, so the
// owner clears what it showed. Its message and OK are named `itemPrefix` + "Message" / "Ok".
Popup {
    id: alert

    property bool wanted
    property string title
    property string message
    property string itemPrefix

    signal dismissed()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Escape reaches only a popup that has the focus.
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20

    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onClosed: if (alert.wanted) alert.dismissed()

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.color: Theme.border
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: alert.visible
    }

    // The message's longest word as one line: the alert widens (up to the window's width) rather
    // than break it, so an event id stays whole.
    TextMetrics {
        id: longestWord

        font: Theme.bodyFont
        text: alert.message.split(/\s+/).reduce((longest, word) => word.length > longest.length ? word : longest, "")
    }

    Column {
        width: Math.max(300, Math.min(Math.ceil(longestWord.advanceWidth) + 1,
                                      (alert.parent ? alert.parent.width : 640) - 2 * alert.padding - 48))
        spacing: 12

        Text {
            width: parent.width
            text: alert.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.headingFont
            wrapMode: Text.Wrap
        }
        Text {
            objectName: alert.itemPrefix + "Message"
            width: parent.width
            text: alert.message
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
            wrapMode: Text.WordWrap
        }
        ShellButton {
            objectName: alert.itemPrefix + "Ok"
            anchors.right: parent.right
            text: "OK"
            onClicked: alert.close()
        }
    }
}
