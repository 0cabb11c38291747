import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Onboarding

// How far the first workspace setup has come: the title, a progress bar, the four-step checklist,
// and either the waiting notice with its six-minute countdown or, once stalled, the stall panel.
Item {
    id: view

    required property int phase
    required property bool stalled

    signal retry()
    signal startOver()

    readonly property SetupProgressState setup: SetupProgressState {
        phase: view.phase
        stalled: view.stalled
    }

    implicitWidth: content.implicitWidth + 48
    implicitHeight: content.implicitHeight + 96

    // The view came on screen; later phase changes run the update themselves.
    Component.onCompleted: view.setup.phaseUpdate()

    // The countdown's schedule: once a second while it shows.
    PeriodicClock {
        interval: 1000
        running: view.setup.showsCountdown
        onElapsedChanged: view.setup.now = new Date()
    }

    Column {
        id: content

        x: 24
        y: 48
        width: view.width - 48
        spacing: 18

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Setting up"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.titleFont
        }

        // The progress bar, white on the border colour, at most 220 wide.
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(220, parent.width)
            height: 4
            radius: 2
            color: Theme.border

            Rectangle {
                objectName: "progressFill"
                width: parent.width * view.setup.progress
                height: parent.height
                radius: 2
                color: Theme.textPrimary
                Behavior on width {
                    NumberAnimation {
                        duration: 200
                        // Qt 6.4 ships no type for this group: the linter cannot check it.
                        easing.type: Easing.InOutQuad // qmllint disable
                    }
                }
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 14

            SetupChecklistRow {
                objectName: "setupRow0"
                title: view.setup.rowTitles[0]
                rowState: view.setup.rowStates[0]
                stalled: view.stalled
            }
            SetupChecklistRow {
                objectName: "setupRow1"
                title: view.setup.rowTitles[1]
                rowState: view.setup.rowStates[1]
                stalled: view.stalled
            }
            SetupChecklistRow {
                objectName: "setupRow2"
                title: view.setup.rowTitles[2]
                rowState: view.setup.rowStates[2]
                stalled: view.stalled
            }
            SetupChecklistRow {
                objectName: "setupRow3"
                title: view.setup.rowTitles[3]
                rowState: view.setup.rowStates[3]
                stalled: view.stalled
            }
        }

        // The stall panel or the waiting panel: a change cross-fades them, and the room they take
        // follows, easing in and out over 0.2 s like the rest of the view.
        Item {
            width: parent.width
            height: view.stalled ? stallPanel.implicitHeight : waitingPanel.implicitHeight
            Behavior on height { PanelFade {} }

            Column {
                id: stallPanel
                objectName: "stallPanel"
                width: parent.width
                topPadding: 4
                spacing: 16
                opacity: view.stalled ? 1 : 0
                visible: view.stalled || opacity > 0
                Behavior on opacity { PanelFade {} }

                Text {
                    width: parent.width
                    text: "Your plugin isn't responding. Make sure it's running on your computer, then try again."
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 12

                    PillButton {
                        objectName: "reenterCodeButton"
                        text: "Re-enter code"
                        textColor: Theme.textSecondary
                        fill: Qt.rgba(1, 1, 1, 0.04)
                        onClicked: view.startOver()
                    }
                    PillButton {
                        objectName: "tryAgainButton"
                        text: "Try again"
                        textColor: "black"
                        fill: "white"
                        onClicked: view.retry()
                    }
                }
            }

            Column {
                id: waitingPanel
                objectName: "waitingPanel"
                width: parent.width
                topPadding: 4
                spacing: 8
                opacity: view.stalled ? 0 : 1
                visible: !view.stalled || opacity > 0
                Behavior on opacity { PanelFade {} }

                Text {
                    width: parent.width
                    text: "This can take up to 6 minutes — please don't close the app or switch screens 🙏🏻"
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    objectName: "countdown"
                    width: parent.width
                    visible: view.setup.showsCountdown
                    text: view.setup.countdownText
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    width: parent.width
                    visible: view.setup.showsHint
                    text: "Your plugin is setting things up. Make sure it's running on your computer."
                    textFormat: Text.PlainText
                    font: Theme.captionFont
                    color: Theme.textMuted
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }
}
