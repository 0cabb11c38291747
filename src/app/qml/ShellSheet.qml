import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme

// A sheet over the window: modal, centred, opened and closed only by the shell's state.
Popup {
    id: sheet

    required property string title
    property string detail: ""
    default property alias controls: controlRow.data

    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 24
    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.color: Theme.border
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: sheet.visible
    }

    Column {
        spacing: 12
        width: 320

        Text {
            width: parent.width
            text: sheet.title
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.sheetTitleFont
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: sheet.detail
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.bodyFont
            wrapMode: Text.Wrap
        }
        Row {
            id: controlRow
            spacing: 10
        }
    }
}
