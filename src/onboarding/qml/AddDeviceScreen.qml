pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Theme

// Adding this computer from a device already signed in: where that device shows its code, and the
// pairing entry with its QR scanner.
Column {
    id: screen

    property OnboardingManager manager
    property string errorMessage
    property bool showPairingScanner: false

    signal submit(string code)

    spacing: 16

    StepTopBar {
        width: screen.width
        manager: screen.manager
        title: qsTr("Add from another device")
    }

    Column {
        width: screen.width
        spacing: 12

        Repeater {
            model: [
                [qsTr("Open kestrel9 on your other device"), qsTr("The phone or Mac already signed in.")],
                [qsTr("Go to Settings → Add Device"), qsTr("It shows a QR code and a 6-digit code.")],
                [qsTr("Scan or enter it here"), qsTr("Use the field below.")]
            ]

            delegate: Row {
                id: line

                required property var modelData
                required property int index

                width: screen.width
                spacing: 12

                NumberBadge {
                    id: badge
                    number: line.index + 1
                }

                Column {
                    width: line.width - badge.width - line.spacing
                    spacing: 2

                    Text {
                        width: parent.width
                        text: line.modelData[0]
                        color: "white"
                        font: Theme.bodyFont
                        wrapMode: Text.Wrap
                    }
                    Text {
                        width: parent.width
                        text: line.modelData[1]
                        color: Theme.textSecondary
                        font: Theme.captionFont
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }

    PairingEntryView {
        width: screen.width
        errorMessage: screen.errorMessage
        showScanner: screen.showPairingScanner
        onShowScannerChanged: screen.showPairingScanner = showScanner
        autofocus: false
        showLabel: true
        showScanButton: true
        compact: false
        onSubmit: code => screen.submit(code)
    }
}
