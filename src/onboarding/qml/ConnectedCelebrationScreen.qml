import QtQuick
import Kestrel9.Theme

// The first connection: confetti over the dark background and the celebration card in the middle,
// which fades in while it grows from 0.85.
Rectangle {
    id: screen

    objectName: "ConnectedCelebrationScreen"
    color: Theme.background

    ConfettiView {
        objectName: "confetti"
        anchors.fill: parent
        intensity: 0.2
    }
    ConnectedCelebrationCard {
        id: card

        anchors.centerIn: parent
        opacity: 0
        scale: 0.85
        Component.onCompleted: appear.start()

        ParallelAnimation {
            id: appear
            NumberAnimation { target: card; property: "opacity"; to: 1; duration: 300 }
            NumberAnimation { target: card; property: "scale"; to: 1; duration: 300 }
        }
    }
}
