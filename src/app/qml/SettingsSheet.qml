import QtQuick
import Kestrel9.Chat
import Kestrel9.Support
import Kestrel9.Theme
import Kestrel9.App

// The settings panel's content, top to bottom in one scrolling column: the title with the close
// button, Devices (Add Device), Privacy (the analytics switch), Disconnect, the ways to reach the
// team and the version line. The decisions are the controller's; the panel is made afresh with
// each opening.
Item {
    id: sheet

    readonly property alias controller: controller

    signal close()
    signal addDeviceRequested()

    objectName: "SettingsSheet"

    SettingsSheetController {
        id: controller
        shell: SessionsShell
        onAddDeviceRequested: sheet.addDeviceRequested()
        onCloseRequested: sheet.close()
    }

    Flickable {
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content

            width: parent.width

            Item {
                width: content.width
                height: 24 + 32 + 16

                Text {
                    objectName: "settingsTitle"
                    x: 24
                    anchors.verticalCenter: closeButton.verticalCenter
                    text: "Settings"
                    textFormat: Text.PlainText
                    color: Theme.textPrimary
                    font: Theme.sheetTitleFont
                }

                FlatButton {
                    id: closeButton

                    objectName: "settingsClose"
                    x: parent.width - 24 - width
                    y: 24
                    width: 32
                    height: 32
                    Accessible.name: "Close settings"
                    onClicked: sheet.close()
                    contentItem: Icon {
                        name: "xmark"
                        size: 16
                        weight: Font.Medium
                        color: Theme.textSecondary
                    }
                }
            }

            Rectangle {
                width: content.width
                height: 1
                color: Theme.border
            }

            Column {
                x: 24
                width: content.width - 48
                topPadding: 20
                spacing: 20

                SettingsSection {
                    width: parent.width
                    title: "Devices"

                    SettingsButton {
                        objectName: "addDeviceButton"
                        width: parent.width
                        label: "Add Device"
                        onClicked: controller.addDevice()
                    }
                }

                SettingsSection {
                    width: parent.width
                    title: "Privacy"
                    onTitleTapped: controller.tapPrivacy()

                    SettingsSwitch {
                        objectName: "collectionSwitch"
                        width: parent.width
                        text: "Share diagnostics and analytics"
                        checked: controller.collectionEnabled
                        onToggled: controller.collectionEnabled = checked
                    }
                }

                SettingsButton {
                    objectName: "disconnectButton"
                    x: 16
                    width: parent.width - 32
                    label: "Disconnect"
                    onClicked: controller.disconnect()
                }

                Column {
                    x: 16
                    width: parent.width - 32
                    spacing: 12

                    Text {
                        width: parent.width
                        text: "Need help, or just want to say hi?"
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.captionFont
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    ChatWithFounderButton {
                        width: parent.width
                        source: "settings"
                    }
                    JoinTelegramCommunityButton {
                        width: parent.width
                        source: "settings"
                    }
                }
            }

            Text {
                objectName: "versionLine"
                width: content.width
                topPadding: 24
                bottomPadding: 24
                text: controller.versionLine
                textFormat: Text.PlainText
                color: Theme.textMuted
                font: Theme.captionFont
                horizontalAlignment: Text.AlignHCenter

                MouseArea {
                    anchors.fill: parent
                    onClicked: controller.tapVersionLine()
                }
            }
        }
    }

    ShellAlert {
        objectName: "DiagnosticsAlert"
        itemPrefix: "diagnostics"
        wanted: controller.showDiagnosticAlert
        title: "Diagnostics"
        message: controller.diagnosticAlertMessage
        onDismissed: controller.dismissDiagnosticAlert()
    }

    ShellAlert {
        objectName: "CrashTestResult"
        itemPrefix: "crashTest"
        wanted: controller.showCrashTestResult
        title: controller.crashTestResultTitle
        message: controller.crashTestResultMessage
        onDismissed: controller.dismissCrashTestResult()
    }
}
