import QtQuick
import QtMultimedia
import Kestrel9.Onboarding

// The live camera picture, filling the view and cropped to keep its proportions, with QR detection
// on its frames (QRCameraModel). It runs only while visible: the scanner's sheet closing or hiding
// turns the camera off at once. Without a camera it stays empty and waits for one.
Item {
    id: cameraView

    readonly property QRCameraModel model: cameraModel

    // A QR text as read, once per 2 s repeat window.
    signal codeScanned(string payload)

    VideoOutput {
        id: preview
        objectName: "cameraPreview"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
    }

    QRCameraModel {
        id: cameraModel
        videoSink: preview.videoSink
        active: cameraView.visible
        onCodeScanned: (payload) => cameraView.codeScanned(payload)
    }

    onWidthChanged: cameraModel.layout(width, height)
    onHeightChanged: cameraModel.layout(width, height)
    Component.onCompleted: cameraModel.layout(width, height)
}
