import QtQuick
import Kestrel9.Chat

// The QR image of a text, fitted into the frame its parent gives it with its aspect kept and its
// modules left sharp. Made anew whenever it is shown; when no image can be made (the image source
// fails), a faint rounded square with a QR symbol stands in its place.
Item {
    id: qr

    // An address of the pairing QR image provider (AddDeviceSheetController.qrImageSource).
    property url imageSource

    readonly property bool hasImage: image.status === Image.Ready

    Image {
        id: image

        objectName: "pairingQRImage"
        anchors.fill: parent
        source: qr.imageSource
        cache: false
        smooth: false
        mipmap: false
        fillMode: Image.PreserveAspectFit
        visible: qr.hasImage
        Accessible.role: Accessible.Graphic
        Accessible.name: "Pairing QR code"
    }

    Rectangle {
        objectName: "pairingQRPlaceholder"
        anchors.fill: parent
        visible: !qr.hasImage
        radius: 8
        color: Qt.rgba(0, 0, 0, 0.08)

        Icon {
            anchors.centerIn: parent
            name: "qrcode"
            size: 40
            color: Qt.rgba(0, 0, 0, 0.3)
        }
    }
}
