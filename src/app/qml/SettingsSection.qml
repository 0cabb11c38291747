import QtQuick
import Kestrel9.Theme

// One titled group of the settings panel: a small grey label over a card. A tap on the label is
// reported (the Privacy label carries a hidden gesture).
Column {
    id: section

    property string title
    default property alias content: cardContent.data

    signal titleTapped()

    spacing: 12

    Text {
        objectName: "settingsSectionTitle:" + section.title
        text: section.title
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.labelFont

        MouseArea {
            anchors.fill: parent
            onClicked: section.titleTapped()
        }
    }

    Rectangle {
        width: section.width
        height: cardContent.height + 32
        radius: 8
        color: Theme.surfaceRaised
        border.width: 1
        border.color: Theme.border

        Column {
            id: cardContent

            x: 16
            y: 16
            width: parent.width - 32
        }
    }
}
