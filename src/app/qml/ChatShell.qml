import QtQuick
import Kestrel9.Chat
import Kestrel9.Rooms
import Kestrel9.Updates
import Kestrel9.App

// The main window's chat: the chat pane over the application's chat view model, with the
// recommended-upgrade banner above the conversation. The sessions sidebar comes with its own work.
Item {
    id: shell

    // Whether the settings overlay is shown: the chat pane records each opening.
    property bool showSettings

    objectName: "ChatShell"

    UpgradeBannerModel {
        id: nag

        versionPolicy: AppController.versionPolicy
    }

    ChatView {
        anchors.fill: parent
        viewModel: ChatViewModel
        showSettings: shell.showSettings
        banners: UpgradeRecommendedBanner {
            width: parent ? parent.width : 0
            visible: nag.shown
            recommendedVersion: nag.recommendedVersion
            onDismiss: nag.dismiss()
        }
    }
}
