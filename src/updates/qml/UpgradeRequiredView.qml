import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Updates

// The screen in front of everything while this build may not be used any more. The texts may come
// from a server, so they show as plain text, never as markup. An empty text counts as absent.
Rectangle {
    id: view

    // The lowest version still accepted: carried, never shown.
    property string minVersion
    property string recommended
    property string message
    property bool showMacInstallAction
    // The updater the controls follow; the process's own when not given.
    property MacUpdater updater: null

    readonly property string defaultMessage: "This version of kestrel9 is no longer supported. Please update to continue."

    objectName: "UpgradeRequiredView"
    color: Theme.background
    implicitWidth: 480
    implicitHeight: content.implicitHeight + 2 * 24

    // Presses and wheel turns stop here rather than reaching a screen routed behind the gate.
    MouseArea {
        anchors.fill: parent
        onWheel: (wheel) => wheel.accepted = true
    }

    Column {
        id: content

        anchors.centerIn: parent
        // 24 of padding on each side.
        width: parent.width - 2 * 24
        spacing: 18

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "arrow.up.circle.fill"
            knockoutColor: Theme.background
            size: 56
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Update Required"
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font: Theme.titleFont
        }
        Text {
            objectName: "message"
            anchors.horizontalCenter: parent.horizontalCenter
            width: content.width - 2 * 32
            text: view.message.length > 0 ? view.message : view.defaultMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textSecondary
            font: Theme.subtitleFont
        }
        Text {
            objectName: "latestVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, content.width - 48)
            visible: view.recommended.length > 0
            text: "Latest version " + view.recommended
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: Theme.textMuted
            font: Theme.captionFont
        }
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            active: view.showMacInstallAction
            visible: active
            // Made only when shown, so that a screen without controls never makes the process's
            // updater. Qt 6.4's linter flags the read of this file's id inside the component.
            sourceComponent: MacForceUpdateControls {
                topPadding: 8
                // qmllint disable unqualified
                updater: view.updater
                // qmllint enable unqualified
            }
        }
    }
}
