import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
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
    Timer {
        interval: 1000
        repeat: true
        running: view.setup.showsCountdown
        onTriggered: view.setup.now = new Date()
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 48
        anchors.bottomMargin: 48
        spacing: 18

        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Setting up"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.titleFont
        }

        ProgressBar {
            id: bar

            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 220
            from: 0
            to: 1
            value: view.setup.progress
            Behavior on value { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            background: Rectangle {
                implicitHeight: 4
                radius: 2
                color: Theme.border
            }
            contentItem: Item {
                implicitHeight: 4
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 2
                    color: Theme.textPrimary
                }
            }
        }

        Column {
            Layout.alignment: Qt.AlignHCenter
            spacing: 14

            Repeater {
                model: view.setup.rowTitles

                Row {
                    id: row

                    required property int index
                    required property string modelData
                    readonly property int rowState: view.setup.rowStates[row.index]
                    readonly property bool current: row.rowState === SetupProgressState.Current

                    objectName: "setupRow" + row.index
                    spacing: 12

                    Item {
                        width: 20
                        height: 20

                        Icon {
                            anchors.centerIn: parent
                            visible: !row.current || view.stalled
                            size: 18
                            name: row.rowState === SetupProgressState.Done ? "checkmark.circle.fill"
                                  : (row.current ? "exclamationmark.triangle.fill" : "circle")
                            color: row.rowState === SetupProgressState.Done ? Theme.accent
                                   : (row.current ? Theme.warning : Theme.textMuted)
                        }
                        Spinner {
                            anchors.fill: parent
                            visible: row.current && !view.stalled
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData
                        textFormat: Text.PlainText
                        font: Theme.bodyFont
                        color: row.current ? Theme.textPrimary
                                           : (row.rowState === SetupProgressState.Done ? Theme.textSecondary : Theme.textMuted)
                    }
                }
            }
        }

        // The stall panel.
        Column {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.fillWidth: true
            visible: view.stalled
            spacing: 16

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

        // The waiting panel.
        Column {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            Layout.fillWidth: true
            visible: !view.stalled
            spacing: 8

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
