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
        // Made only while an upgrade is recommended and the banner not dismissed.
        banners: Loader {
            width: parent ? parent.width : 0
            active: nag.shown
            visible: active

            // Qt 6.4's linter flags a component's use of this file's ids as unqualified access.
            // qmllint disable unqualified
            sourceComponent: UpgradeRecommendedBanner {
                recommendedVersion: nag.recommendedVersion
                onDismiss: nag.dismiss()
            }
            // qmllint enable unqualified
        }
    }
}
