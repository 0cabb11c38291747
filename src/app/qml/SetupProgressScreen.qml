import QtQuick

// The setup progress. Until it lands: the phase, and once stalled Try again and Re-enter code.
PlaceholderScreen {
    id: view

    required property int phase
    required property bool stalled

    signal retry()
    signal startOver()

    readonly property var phaseTitles: ["Connecting", "Syncing", "Waiting for your plugin", "Joining workspace", "Ready"]

    objectName: "SetupProgressScreen"
    title: "Setting up your workspace"
    detail: view.stalled ? "Your plugin hasn't shown up yet." : (view.phaseTitles[view.phase] ?? "")

    ShellButton {
        visible: view.stalled
        text: "Try again"
        onClicked: view.retry()
    }
    ShellButton {
        visible: view.stalled
        text: "Re-enter code"
        onClicked: view.startOver()
    }
}
