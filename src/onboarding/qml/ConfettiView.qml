import QtQuick
import Kestrel9.Onboarding

// A burst of falling confetti strips and a few party emoji, moved on with every frame while shown.
// It takes no input: clicks reach what lies below.
ConfettiCanvas {
    id: view

    intensity: 0.2

    FrameAnimation {
        running: view.visible
        onTriggered: view.elapsed += frameTime
    }
}
