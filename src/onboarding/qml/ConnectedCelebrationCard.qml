import QtQuick
import Kestrel9.Theme

// "🎉", "Connected!" and "congratz" on a small frosted card.
Item {
    id: card

    implicitWidth: column.implicitWidth + 72
    implicitHeight: column.implicitHeight + 52

    // The shadow: black at 0.28, offset 10 down.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 10
        anchors.bottomMargin: -10
        radius: 24
        color: Qt.rgba(0, 0, 0, 0.28)
    }
    Rectangle {
        anchors.fill: parent
        radius: 24
        color: Qt.rgba(0.16, 0.16, 0.16, 0.82)
        border.color: Qt.rgba(1, 1, 1, 0.14)
        border.width: 1
    }
    Column {
        id: column

        anchors.centerIn: parent
        spacing: 6

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "🎉"
            textFormat: Text.PlainText
            font.pixelSize: 52
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Connected!"
            textFormat: Text.PlainText
            font.pixelSize: 26
            font.bold: true
            color: Theme.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "congratz"
            textFormat: Text.PlainText
            font: Theme.captionFont
            color: Theme.textSecondary
        }
    }
}
