import QtQuick
import Kestrel9.Theme

// The forced-upgrade screen in front of everything. Until it lands: the versions and the message.
PlaceholderScreen {
    id: view

    required property string minVersion
    required property string recommended
    required property string message
    required property bool showMacInstallAction

    objectName: "UpgradeRequiredView"
    title: "Update required"
    detail: view.message.length > 0 ? view.message
                                    : "This version of kestrel9 can no longer be used. Please update to continue."

    Text {
        visible: text.length > 0
        text: view.recommended.length > 0 ? "Version " + view.recommended
                                          : (view.minVersion.length > 0 ? "Version " + view.minVersion + " or newer" : "")
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.captionFont
    }
}
