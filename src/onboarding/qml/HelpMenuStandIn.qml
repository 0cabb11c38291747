import QtQuick
import Kestrel9.Theme

// Stands in for the pairing-code screen's help menu until the help routes land: a title and Back,
// which returns the card to the code entry.
Column {
    id: menu

    signal back()

    spacing: 20

    Text {
        width: menu.width
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Need help?")
        textFormat: Text.PlainText
        color: "white"
        font: Theme.titleFont
    }
    Text {
        width: menu.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: qsTr("Ask whoever set up your agent for the 6-digit code, or open the plugin on your agent's machine to see it.")
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.subtitleFont
    }
    PillButton {
        objectName: "helpBackButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("Back")
        fill: Qt.rgba(1, 1, 1, 0.08)
        onClicked: menu.back()
    }
}
