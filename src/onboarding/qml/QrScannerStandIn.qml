import QtQuick
import Kestrel9.Theme

// Stands in for the QR scanner inside the scanner sheet until the camera scanner lands: it offers
// only Back. The scanner that replaces it keeps the two signals.
Item {
    id: standIn

    // A code the scanner accepted; this stand-in never reads one.
    signal scanned(string code)
    signal back()

    Column {
        anchors.centerIn: parent
        width: Math.min(360, standIn.width - 48)
        spacing: 18

        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("Scan QR")
            textFormat: Text.PlainText
            color: "white"
            font: Theme.titleFont
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("Scanning is not available yet. Type the 6-digit code instead.")
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.subtitleFont
        }
        PillButton {
            objectName: "scannerBackButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Back")
            fill: Qt.rgba(1, 1, 1, 0.08)
            onClicked: standIn.back()
        }
    }
}
