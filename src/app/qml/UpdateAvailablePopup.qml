import QtQuick

// The update-ready popup. Until it lands: the version and Later.
ShellSheet {
    id: popup

    required property string version

    signal later()

    objectName: "UpdateAvailablePopup"
    title: "Update ready"
    detail: "kestrel9 " + popup.version + " is ready to install."

    ShellButton {
        text: "Later"
        onClicked: popup.later()
    }
}
