import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// The QR scanner: the camera picture once camera access is granted (a spinner until the check has
// answered, the camera-access message when refused), under Back and the hint, with the error text
// for a QR that holds no pairing code. Accepted codes leave through `scanned`; the caller closes the
// scanner. The decisions are QRScannerModel's; one is made for each showing.
Item {
    id: scanner

    readonly property QRScannerModel model: scannerModel

    // An accepted pairing code, six digits.
    signal scanned(string code)
    signal back()

    QRScannerModel {
        id: scannerModel
        onScanned: (code) => scanner.scanned(code)
        onBack: scanner.back()
    }

    Component.onCompleted: scannerModel.checkCameraPermission()

    Rectangle {
        anchors.fill: parent
        color: "#0F0F0F"
    }

    Spinner {
        objectName: "permissionSpinner"
        anchors.centerIn: parent
        visible: scannerModel.cameraPermission === QRScannerModel.Unknown
    }

    Loader {
        objectName: "cameraLoader"
        anchors.fill: parent
        active: scannerModel.cameraPermission === QRScannerModel.Granted
        sourceComponent: QRCameraView {
            objectName: "cameraView"
            onCodeScanned: (payload) => scannerModel.handleScannedCode(payload)
        }
    }

    Column {
        objectName: "cameraAccessMessage"
        visible: scannerModel.cameraPermission === QRScannerModel.Denied
        anchors.centerIn: parent
        width: Math.min(implicitWidth, scanner.width - 64)
        spacing: 16

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            // The icon font draws its symbols filled.
            name: "camera"
            size: 48
            color: "#9CA3AF"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Camera Access Required"
            textFormat: Text.PlainText
            color: "white"
            font.family: Theme.titleFont.family
            font.pixelSize: 20
            font.bold: true
        }
        Text {
            width: Math.min(implicitWidth, scanner.width - 64)
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Allow camera access in Settings to scan QR codes."
            textFormat: Text.PlainText
            color: "#9CA3AF"
            font.family: Theme.bodyFont.family
            font.pixelSize: 10
        }
        FlatButton {
            objectName: "openSettingsButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: scannerModel.canOpenSettings
            leftPadding: 24
            rightPadding: 24
            topPadding: 12
            bottomPadding: 12
            contentItem: Text {
                text: "Open Settings"
                textFormat: Text.PlainText
                color: "black"
                font.family: Theme.buttonFont.family
                font.pixelSize: 12
                font.weight: Font.Medium
            }
            background: Rectangle {
                radius: 8
                color: "white"
            }
            onClicked: scannerModel.openCameraSettings()
        }
    }

    // The overlay, in every state: Back at the top leading corner, the hint and the error text
    // near the bottom.
    FlatButton {
        objectName: "scannerBackButton"
        x: 16
        y: 16
        padding: 12
        contentItem: Row {
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.left"
                size: 18
                weight: Font.DemiBold
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Back"
                textFormat: Text.PlainText
                color: "white"
                font.family: Theme.bodyFont.family
                font.pixelSize: 10
            }
        }
        background: Rectangle {
            radius: height / 2
            color: Qt.rgba(0.12, 0.12, 0.12, 0.72)
        }
        onClicked: scannerModel.pressBack()
    }

    Column {
        id: bottomStack
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 60
        spacing: 12

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: hint.implicitWidth + 40
            height: hint.implicitHeight + 20
            radius: height / 2
            color: Qt.rgba(0.12, 0.12, 0.12, 0.72)

            Text {
                id: hint
                objectName: "scannerHint"
                anchors.centerIn: parent
                text: "Point at a kestrel9 QR code"
                textFormat: Text.PlainText
                color: "white"
                font.family: Theme.bodyFont.family
                font.pixelSize: 10
            }
        }

        Rectangle {
            id: errorBox
            objectName: "scannerError"
            readonly property string current: scannerModel.errorMessage
            readonly property bool shown: current.length > 0
            // Keeps the last text while it fades out.
            property string text

            anchors.horizontalCenter: parent.horizontalCenter
            width: errorText.implicitWidth + 32
            height: errorText.implicitHeight + 16
            radius: 8
            color: Qt.rgba(1, 0x4A / 255, 0x4A / 255, 0.09)
            visible: opacity > 0
            opacity: shown ? 1 : 0

            onCurrentChanged: if (current.length > 0) errorBox.text = current

            Behavior on opacity {
                NumberAnimation {
                    duration: 200
                    easing.type: Easing.InOutQuad // qmllint disable
                }
            }

            Text {
                id: errorText
                objectName: "scannerErrorText"
                anchors.centerIn: parent
                text: errorBox.text
                textFormat: Text.PlainText
                color: "#FF4A4A"
                font.family: Theme.bodyFont.family
                font.pixelSize: 10
            }
        }
    }
}
