import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Updates

// The one-time sheet announcing a staged update. Place it once in the window: it comes up by
// itself when the updater says a popup is due, marks its version shown as it appears, and then
// stays until "Relaunch now", "Later" or Escape (or until the staged update goes away). Follows
// the process's updater unless given another.
T.Popup {
    id: sheet

    property alias updater: presenter.updater
    // The version announced.
    readonly property alias version: presenter.version

    objectName: "UpdateAvailablePopup"
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    implicitHeight: Math.max(sheet.implicitBackgroundHeight + sheet.topInset + sheet.bottomInset,
                             sheet.contentHeight + sheet.topPadding + sheet.bottomPadding)
    // At least 360 wide.
    width: 400
    modal: true
    // Escape reaches only a popup that has the focus.
    focus: true
    // Escape closes it as "Later" does; a press beside it does nothing.
    closePolicy: T.Popup.CloseOnEscape
    padding: 28
    background: Rectangle {
        color: Theme.background
        radius: 12
        border.width: 1
        border.color: Theme.border
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: sheet.visible
    }

    UpdatePopupPresenter {
        id: presenter

        onPresentedChanged: presenter.presented ? sheet.open() : sheet.close()
    }

    Component.onCompleted: {
        if (presenter.presented)
            sheet.open()
    }
    onOpened: presenter.appeared()
    // Gone by other means than its buttons; after a button the presenter has already let it go.
    onClosed: presenter.dismiss()

    // Built when the sheet comes up, not with the window: most starts never show it.
    contentItem: Loader {
        active: sheet.visible
        sourceComponent: content
    }

    // Qt 6.4's linter flags a component's use of this file's ids as unqualified access.
    // qmllint disable unqualified
    Component {
        id: content

        Column {
            spacing: 18

            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "arrow.up.circle.fill"
                knockoutColor: Theme.background
                size: 44
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Update ready"
                textFormat: Text.PlainText
                color: Theme.textPrimary
                font: Theme.titleFont
            }
            Text {
                objectName: "body"
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 2 * 24
                text: "kestrel9 " + presenter.version + " has been downloaded and verified. Relaunch to update."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textSecondary
                font: Theme.subtitleFont
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: parent.width - 2 * 24
                spacing: 10

                OutlinedButton {
                    objectName: "relaunchButton"
                    width: parent.width
                    leftPadding: 0
                    rightPadding: 0
                    text: "Relaunch now"
                    onClicked: presenter.relaunchNow()
                }
                FlatButton {
                    objectName: "laterButton"
                    width: parent.width
                    topPadding: 12
                    bottomPadding: 12
                    text: "Later"
                    Accessible.name: text
                    contentItem: Text {
                        text: "Later"
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.textSecondary
                        font: Theme.labelFont
                    }
                    onClicked: presenter.dismiss()
                }
            }
        }
    }
    // qmllint enable unqualified
}
