import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme

// A pairing code typed and submitted with Return or the Pair button.
Column {
    id: field

    signal submit(string code)

    spacing: 10

    TextField {
        id: input
        width: 240
        placeholderText: "6-digit pairing code"
        font: Theme.inputFont
        color: Theme.textPrimary
        placeholderTextColor: Theme.textMuted
        horizontalAlignment: TextInput.AlignHCenter
        background: Rectangle {
            radius: 8
            color: Theme.surface
            border.color: Theme.border
        }
        onAccepted: field.submit(input.text)
    }
    ShellButton {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Pair"
        onClicked: field.submit(input.text)
    }
}
