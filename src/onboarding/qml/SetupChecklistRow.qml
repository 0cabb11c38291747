import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Onboarding

// One step of the setup checklist: its mark (done, current, stalled or pending) and its title.
Row {
    id: row

    required property string title
    // A SetupProgressState.RowState.
    required property int rowState
    required property bool stalled

    readonly property bool current: row.rowState === SetupProgressState.Current
    readonly property bool done: row.rowState === SetupProgressState.Done

    spacing: 12

    Item {
        width: 20
        height: 20

        Icon {
            anchors.centerIn: parent
            visible: !row.current || row.stalled
            size: 18
            name: row.done ? "checkmark.circle.fill" : (row.current ? "exclamationmark.triangle.fill" : "circle")
            color: row.done ? Theme.accent : (row.current ? Theme.warning : Theme.textMuted)
        }
        Spinner {
            anchors.fill: parent
            visible: row.current && !row.stalled
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: row.title
        textFormat: Text.PlainText
        font: Theme.bodyFont
        color: row.current ? Theme.textPrimary : (row.done ? Theme.textSecondary : Theme.textMuted)
    }
}
