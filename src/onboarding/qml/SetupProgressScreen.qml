import QtQuick
import QtQuick.Layouts
import Kestrel9.Theme

// The setup progress on the dark background: a third of the free height above it, two thirds below.
Rectangle {
    id: screen

    required property int phase
    required property bool stalled

    signal retry()
    signal startOver()

    objectName: "SetupProgressScreen"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.preferredHeight: Math.max(0, (screen.height - progressView.implicitHeight) / 3) }
        SetupProgressView {
            id: progressView
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            phase: screen.phase
            stalled: screen.stalled
            onRetry: screen.retry()
            onStartOver: screen.startOver()
        }
        Item { Layout.fillHeight: true }
    }
}
