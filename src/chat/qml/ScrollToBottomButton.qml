import QtQuick
import Kestrel9.Chat

// The round button that brings a scrolled-up list back to its newest message. It shows only while
// the list does not follow new content.
FlatButton {
    id: control

    // While true the button is hidden and takes no clicks.
    property bool hidden: true

    implicitWidth: 38
    implicitHeight: 38
    enabled: !control.hidden
    opacity: control.hidden ? 0 : 1
    scale: control.hidden ? 0.8 : 1

    Behavior on opacity {
        enabled: Motion.animationsEnabled
        NumberAnimation {
            duration: 200
            // Qt 6.4 ships no type for this group: the linter cannot check it.
            easing.type: Easing.InOutQuad // qmllint disable
        }
    }
    Behavior on scale {
        enabled: Motion.animationsEnabled
        NumberAnimation {
            duration: 200
            // Qt 6.4 ships no type for this group: the linter cannot check it.
            easing.type: Easing.InOutQuad // qmllint disable
        }
    }

    background: Item {
        // The shadow: black at 18 %, 3 pt down, softened by a wider, fainter ring.
        Circle {
            diameter: 44
            x: -3
            y: 0
            color: Qt.rgba(0, 0, 0, 0.06)
        }
        Circle {
            diameter: 40
            x: -1
            y: 2
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        // A translucent fill stands in for the blurred material.
        Circle {
            diameter: 38
            color: Qt.rgba(0.16, 0.16, 0.16, 0.82)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.12)
        }
    }
    contentItem: Icon {
        name: "chevron.down"
        size: 15
        weight: Font.DemiBold
        color: "white"
    }
}
