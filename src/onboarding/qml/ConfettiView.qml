import QtQuick
import Kestrel9.Onboarding

// A burst of falling confetti strips and a few party emoji, drawn from the closed form of each
// piece's fall at every frame. It takes no input: clicks reach what lies below.
Item {
    id: view

    property real intensity: 0.2
    // Seconds since the view was made; the frames move it.
    property real elapsed: 0
    readonly property int pieceCount: burst.pieces.length

    enabled: false

    ConfettiBurst {
        id: burst
        intensity: view.intensity
    }

    FrameAnimation {
        running: view.visible
        onTriggered: view.elapsed += frameTime
    }

    Repeater {
        model: burst.pieces

        Item {
            id: piece

            required property var modelData
            readonly property real t: burst.progressAt(view.elapsed, modelData.delay, modelData.duration)
            readonly property bool isEmoji: modelData.emoji.length > 0

            visible: t >= 0
            opacity: burst.opacityAt(Math.max(0, t))
            x: burst.xAt(modelData.x, modelData.drift, Math.max(0, t), view.width)
            y: burst.yAt(Math.max(0, t), view.height)

            Text {
                visible: piece.isEmoji
                anchors.centerIn: parent
                text: piece.modelData.emoji
                textFormat: Text.PlainText
                font.pointSize: piece.modelData.size
            }
            Rectangle {
                visible: !piece.isEmoji
                width: piece.modelData.size
                height: piece.modelData.size * 0.6
                radius: 2
                antialiasing: true
                color: piece.modelData.color
            }
        }
    }
}
