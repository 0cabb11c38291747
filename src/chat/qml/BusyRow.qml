import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The agent is working: a spinner, the seconds since the work began and a phrase for the phase,
// on one line.
Rectangle {
    id: root

    property string phase
    // When the work began, or null.
    property var startTime: null

    implicitHeight: line.implicitHeight + 16
    color: Theme.background

    BusyIndicatorState {
        id: indicator

        phase: root.phase
        startTime: root.startTime
        running: root.visible
    }

    Row {
        id: line

        x: 16
        y: 8
        spacing: 8

        Text {
            objectName: "spinner"
            anchors.verticalCenter: parent.verticalCenter
            // Laid out only while shown: its frames come from a fallback font, which a hidden row
            // would otherwise load at start.
            text: root.visible ? indicator.spinner : ""
            font: Theme.captionFont
            color: Theme.textSecondary
        }

        Text {
            objectName: "elapsed"
            anchors.verticalCenter: parent.verticalCenter
            visible: indicator.elapsedText.length > 0
            text: indicator.elapsedText
            font: Theme.captionFont
            color: Theme.textMuted
        }

        Text {
            objectName: "phrase"
            anchors.verticalCenter: parent.verticalCenter
            text: indicator.phrase
            font: Theme.captionFont
            color: Theme.textSecondary
        }
    }
}
