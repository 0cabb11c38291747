import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// The player inside a voice-message bubble: speed chip, play/pause button, the waveform with a
// draggable knob, and the time. What it shows and does is VoicePlaybackStripState's; this lays it out.
Rectangle {
    id: strip

    property string sourceKey
    property var audioData
    property var waveform: []
    // The announced length in seconds, or null.
    property var duration: null
    property color activeColor: "white"
    property color inactiveColor: Qt.rgba(1, 1, 1, 0.35)
    property color backgroundColor: "transparent"
    property color textColor: Theme.textPrimary
    property bool compact: true

    readonly property alias playback: playback
    readonly property var metrics: playback.metrics

    implicitWidth: strip.metrics.maximumWidth + 2 * strip.metrics.horizontalPadding
    implicitHeight: row.implicitHeight + 2 * strip.metrics.verticalPadding
    color: strip.backgroundColor
    radius: strip.metrics.cornerRadius
    clip: true

    VoicePlaybackStripState {
        id: playback

        sourceKey: strip.sourceKey
        audioData: strip.audioData
        duration: strip.duration
        compact: strip.compact
    }

    Component.onCompleted: playback.shown()
    onVisibleChanged: {
        if (strip.visible)
            playback.shown();
    }

    // The speed chip, the play button, the waveform taking what is left, and the time, centred on
    // one line.
    Item {
        id: row

        x: strip.metrics.horizontalPadding
        y: strip.metrics.verticalPadding
        width: Math.min(strip.width - 2 * strip.metrics.horizontalPadding, strip.metrics.maximumWidth)
        implicitHeight: Math.max(speedChip.implicitHeight, playButton.implicitHeight, strip.metrics.waveformHeight,
                                 timeLabel.implicitHeight)
        height: implicitHeight

        FlatButton {
            id: speedChip

            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: strip.metrics.chipWidth
            topPadding: strip.metrics.chipVerticalPadding
            bottomPadding: strip.metrics.chipVerticalPadding
            background: Capsule {
                color: Qt.rgba(1, 1, 1, strip.metrics.chipBackgroundOpacity)
            }
            contentItem: Text {
                text: playback.speedText
                font: Theme.captionFont
                color: strip.textColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: playback.pressSpeedChip()
        }

        CircleButton {
            id: playButton

            anchors.left: speedChip.right
            anchors.leftMargin: strip.metrics.spacing
            anchors.verticalCenter: parent.verticalCenter
            diameter: strip.metrics.playButtonDiameter
            fill: "white"
            symbol: playback.playSymbol
            symbolSize: strip.metrics.playGlyphSize
            symbolWeight: Font.Bold
            symbolColor: "black"
            onClicked: playback.pressPlayButton()
        }

        Item {
            id: waveformArea

            anchors.left: playButton.right
            anchors.leftMargin: strip.metrics.spacing
            anchors.right: timeLabel.left
            anchors.rightMargin: strip.metrics.spacing + strip.metrics.waveformTrailingPadding
            anchors.verticalCenter: parent.verticalCenter
            height: strip.metrics.waveformHeight
            clip: true

            VoiceWaveformView {
                anchors.fill: parent
                samples: strip.waveform
                progress: playback.displayedProgress
                activeColor: strip.activeColor
                inactiveColor: strip.inactiveColor
                minimumHeight: strip.metrics.barMinimumHeight
                maximumHeight: strip.metrics.barMaximumHeight
            }

            Circle {
                id: knob

                diameter: strip.metrics.knobDiameter
                color: "white"
                x: VoiceWaveformGeometry.knobOffset(waveformArea.width, knob.diameter, playback.displayedProgress)
                anchors.verticalCenter: parent.verticalCenter
            }

            // Follows the finger from the first contact; a press without movement is a tap as well.
            MouseArea {
                anchors.fill: parent
                preventStealing: true
                onPressed: mouse => playback.scrub(mouse.x, waveformArea.width)
                onPositionChanged: mouse => playback.scrub(mouse.x, waveformArea.width)
                onReleased: mouse => playback.endScrub(mouse.x, waveformArea.width)
                onClicked: mouse => playback.tap(mouse.x, waveformArea.width)
                onCanceled: playback.cancelScrub()
            }
        }

        Text {
            id: timeLabel

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: playback.timeText
            font: Theme.captionFont
            color: Qt.rgba(strip.textColor.r, strip.textColor.g, strip.textColor.b, strip.textColor.a * 0.75)
            maximumLineCount: 1
        }
    }
}
