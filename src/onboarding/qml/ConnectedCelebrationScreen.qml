import QtQuick
import Kestrel9.Theme

// The first connection: confetti over the dark background and the celebration card in the middle.
// The card comes and goes with the shell's change of screen, fading and growing from 0.85 as the
// change brings the screen in, shrinking back as it takes the screen away.
Rectangle {
    id: screen

    // How far the shell's change of screen has brought this screen in: 0 gone, 1 shown. The shell
    // binds it to its cross-fade; on its own the screen shows at once.
    property real presence: 1

    objectName: "ConnectedCelebrationScreen"
    color: Theme.background

    ConfettiView {
        objectName: "confetti"
        anchors.fill: parent
        intensity: 0.2
    }
    ConnectedCelebrationCard {
        id: card

        objectName: "celebrationCard"
        anchors.centerIn: parent
        // Its opacity follows the screen's fade; the scale follows the same change.
        scale: 0.85 + 0.15 * screen.presence
    }
}
