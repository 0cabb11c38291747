import QtQuick
import QtQuick.Layouts
import Kestrel9.Chat
import Kestrel9.Theme

// The recording bar that takes the composer row's place while a voice note is recorded: cancel,
// the pill with the blinking dot, the live levels and the elapsed time, and stop. What it shows
// and does is the controller's and its recorder's; this lays it out.
Item {
    id: bar

    required property VoiceRecordingController controller
    readonly property VoiceNoteRecorder recorder: bar.controller.recorder

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8

    RecordingDot {
        id: blink

        running: bar.visible
    }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 12

        CircleButton {
            objectName: "cancelRecordingButton"
            diameter: 36
            fill: Theme.surfaceRaised
            symbol: "xmark"
            symbolSize: 15
            symbolWeight: Font.DemiBold
            symbolColor: "white"
            onClicked: bar.controller.cancelVoiceRecording()
        }

        Rectangle {
            objectName: "recordingPill"
            Layout.fillWidth: true
            implicitWidth: pill.implicitWidth + 28
            implicitHeight: pill.implicitHeight + 24
            color: Theme.surfaceRaised
            radius: 22
            border.color: Theme.border
            border.width: 1

            RowLayout {
                id: pill

                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 12

                Circle {
                    objectName: "recordingDot"
                    diameter: 10
                    color: Theme.error
                    opacity: blink.opacity
                }

                VoiceWaveformView {
                    objectName: "recordingLevels"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 32
                    samples: bar.recorder.liveWaveform
                    progress: 1
                    activeColor: Theme.error
                    inactiveColor: Qt.rgba(Theme.textMuted.r, Theme.textMuted.g, Theme.textMuted.b, 0.35)
                    minimumHeight: 7
                    maximumHeight: 26
                }

                // The caption font is monospaced, so every digit has the same width and the time
                // does not jitter as it runs.
                Text {
                    objectName: "recordingTime"
                    text: bar.recorder.durationText
                    font: Theme.captionFont
                    color: Theme.textSecondary
                    textFormat: Text.PlainText
                }
            }
        }

        CircleButton {
            objectName: "stopRecordingButton"
            diameter: 36
            fill: "white"
            symbol: "stop.fill"
            symbolSize: 15
            symbolWeight: Font.Bold
            symbolColor: "black"
            onClicked: bar.controller.finishVoiceRecording()
        }
    }
}
