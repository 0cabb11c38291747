import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Chat
import Kestrel9.Theme

// Where a pairing code is entered inside the onboarding screens: the code field, Pair, optionally a
// "Scan QR" button, and the caller's pairing error. A plain six-digit field for now; the entry with
// its six boxes, consent and scanner takes its place with the same inputs.
Column {
    id: entry

    property string errorMessage
    property bool showScanner: false
    property bool autofocus: false
    property bool showLabel: true
    property bool showScanButton: true
    property bool compact: false

    signal submit(string code)

    spacing: entry.compact ? 8 : 12

    Text {
        visible: entry.showLabel
        width: entry.width
        text: qsTr("Pairing code")
        color: Theme.textSecondary
        font: Theme.labelFont
    }

    Row {
        width: entry.width
        spacing: 8

        TextField {
            id: codeField
            objectName: "pairingCodeField"
            width: parent.width - pair.width - parent.spacing
            height: entry.compact ? 44 : 50
            placeholderText: "000000"
            placeholderTextColor: Theme.textMuted
            color: "white"
            font.family: Theme.bodyFont.family
            font.pointSize: entry.compact ? 14 : 16
            font.letterSpacing: 4
            horizontalAlignment: TextInput.AlignHCenter
            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
            focus: entry.autofocus
            background: Rectangle {
                radius: 12
                color: Theme.surfaceRaised
                border.color: Theme.border
                border.width: 1
            }
            onAccepted: pair.clicked()
        }

        FlatButton {
            id: pair
            objectName: "pairButton"
            width: 72
            height: codeField.height
            enabled: codeField.text.length === 6
            background: Rectangle {
                radius: 12
                color: "white"
            }
            contentItem: Text {
                text: qsTr("Pair")
                color: "black"
                font: Theme.buttonFont
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: if (enabled) entry.submit(codeField.text)
        }
    }

    FlatButton {
        visible: entry.showScanButton
        width: entry.width
        implicitHeight: 44
        background: Rectangle {
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.06)
            border.color: Qt.rgba(1, 1, 1, 0.08)
            border.width: 1
        }
        contentItem: Text {
            text: qsTr("Scan QR")
            color: "white"
            font: Theme.buttonFont
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: entry.showScanner = true
    }

    ErrorBanner {
        width: entry.width
        message: entry.errorMessage
    }
}
