import QtQuick
import Kestrel9.Theme

// An indeterminate spinner: eight grey dots fading around a circle, turning while visible.
Item {
    id: spinner

    implicitWidth: 20
    implicitHeight: 20

    Item {
        id: wheel

        anchors.fill: parent

        Repeater {
            model: 8

            Rectangle {
                required property int index
                readonly property real angle: index * Math.PI / 4
                readonly property real dot: Math.max(2, parent.width / 7)

                width: dot
                height: dot
                radius: dot / 2
                color: Theme.textSecondary
                opacity: 0.2 + 0.8 * index / 7
                x: parent.width / 2 + (parent.width / 2 - dot / 2) * Math.cos(angle) - dot / 2
                y: parent.height / 2 + (parent.height / 2 - dot / 2) * Math.sin(angle) - dot / 2
            }
        }

        RotationAnimator on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
