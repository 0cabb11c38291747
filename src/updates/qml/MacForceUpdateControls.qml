import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme
import Kestrel9.Updates

// The one way out of the upgrade-required screen, by the updater's state: "Update Now" once the
// update is staged, "Update failed. Please retry." with "Retry" after a failure (a mandatory update
// that failed its verification included), and progress otherwise. Follows the process's updater
// unless given another.
Column {
    id: controls

    property alias updater: model.updater

    spacing: 12

    ForceUpdateControlsModel {
        id: model
    }

    OutlinedButton {
        objectName: "updateNowButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: model.content === ForceUpdateControlsModel.UpdateNow
        text: "Update Now"
        Accessible.name: "Update now to version " + model.version
        onClicked: model.updateNow()
    }

    Column {
        objectName: "failure"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: model.content === ForceUpdateControlsModel.Retry
        spacing: 8

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Update failed. Please retry."
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
        }
        OutlinedButton {
            objectName: "retryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Retry"
            onClicked: model.retry()
        }
    }

    Row {
        objectName: "progress"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: model.content === ForceUpdateControlsModel.Progress
        spacing: 10

        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 16
            implicitHeight: 16
            padding: 0
            running: parent.visible
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Downloading update…"
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font: Theme.captionFont
        }
    }
}
