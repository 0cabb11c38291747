pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Support

// Help for adding this device from one already signed in: where that device shows its code, and a
// way straight to the scanner.
Column {
    id: route

    property SetupHelpModel help

    spacing: 16

    HelpHeader {
        width: route.width
        title: qsTr("Add From Another Device")
        onBack: route.help.backToMenu()
    }

    Column {
        width: route.width
        spacing: 10

        Repeater {
            model: [
                [qsTr("Open kestrel9 on your other device"), qsTr("The phone or Mac that's already signed in.")],
                [qsTr("Go to Settings → Add Device"), qsTr("It shows a QR code and a single-use 6-digit code.")],
                [qsTr("Scan or enter it here"), qsTr("Tap Scan QR below, or type the 6 digits on the pairing screen.")]
            ]
            delegate: HelpStepCard {
                required property var modelData
                required property int index
                width: route.width
                number: index + 1
                title: modelData[0]
                body: modelData[1]
            }
        }
    }

    HelpPrimaryButton {
        objectName: "helpScanQrButton"
        width: route.width
        title: qsTr("Scan QR")
        symbol: "qrcode.viewfinder"
        onClicked: route.help.scanQr()
    }

    ChatWithFounderCallout {
        objectName: "helpFounderCallout"
        width: route.width
        caption: qsTr("That didn't help? Chat with the team.")
        source: "setup_other_device"
    }

    HelpPrimaryButton {
        objectName: "backToHelpButton"
        width: route.width
        title: qsTr("Back to Help")
        onClicked: route.help.backToMenu()
    }
}
