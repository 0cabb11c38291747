import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kestrel9.App
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// The add-device sheet: while the session's pairing runs it shows the code the plug-in issued,
// as a QR code of a pairing link and as six boxes, with three steps for the new device, and then
// the pairing's outcome. Every decision is AddDeviceSheetController's; showing the sheet starts a
// pairing when none is under way. It is at least 470 high and grows to hold the code block; given
// less, its content scrolls above the button, which stays in reach.
Rectangle {
    id: sheet

    // The sheet asks to be closed ("Done"); whoever shows it hides it.
    signal close()

    // The controller, for whoever places the sheet and for tests.
    readonly property alias controller: controller

    objectName: "AddDeviceSheet"
    implicitWidth: 460
    implicitHeight: Math.max(470, content.implicitHeight + 18 + 48 + 2 * 24)
    color: Theme.surface

    AddDeviceSheetController {
        id: controller

        onCloseRequested: sheet.close()
    }

    Component.onCompleted: if (sheet.visible) controller.appear()
    onVisibleChanged: if (sheet.visible) controller.appear()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        // Everything above the button scrolls inside the sheet when the window leaves it too little
        // height; the button stays in reach below it.
        Flickable {
            id: scroller

            objectName: "addDeviceScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: content.implicitHeight
            contentWidth: width
            contentHeight: Math.max(height, content.implicitHeight)
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: content

                width: scroller.width
                height: scroller.contentHeight
                spacing: 18

                Text {
                    Layout.fillWidth: true
                    text: "Add a Device"
                    textFormat: Text.PlainText
                    color: "white"
                    font: Theme.sheetTitleFont
                }

                Rectangle {
                    objectName: "addDeviceProgress"
                    Layout.fillWidth: true
                    visible: controller.statusArea === AddDeviceSheetController.Progress
                    implicitHeight: progressRow.implicitHeight + 32
                    radius: 8
                    color: Theme.surfaceRaised

                    RowLayout {
                        id: progressRow

                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 12

                        Spinner {
                            implicitWidth: 16
                            implicitHeight: 16
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Creating pairing code..."
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font: Theme.bodyFont
                        }
                    }
                }

                ColumnLayout {
                    objectName: "addDeviceCode"
                    Layout.fillWidth: true
                    visible: controller.statusArea === AddDeviceSheetController.Code
                    spacing: 16

                    Item {
                        Layout.fillWidth: true
                        implicitHeight: qrCard.height

                        Rectangle {
                            id: qrCard

                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 190 + 2 * 14
                            height: 190 + 2 * 14
                            radius: 14
                            color: "white"

                            PairingQRCode {
                                objectName: "pairingQRCode"
                                anchors.fill: parent
                                anchors.margins: 14
                                imageSource: controller.statusArea === AddDeviceSheetController.Code ? controller.qrImageSource : ""
                            }
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Scan this, or enter the code on the new device"
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.labelFont
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: codeBoxes.implicitHeight

                        PairingCodeBoxes {
                            id: codeBoxes

                            objectName: "addDeviceCodeBoxes"
                            anchors.horizontalCenter: parent.horizontalCenter
                            code: controller.code
                        }
                    }
                }

                Rectangle {
                    objectName: "addDeviceOutcome"
                    Layout.fillWidth: true
                    visible: controller.statusArea === AddDeviceSheetController.Outcome
                    implicitHeight: outcomeColumn.implicitHeight + 32
                    radius: 8
                    color: Theme.surfaceRaised

                    ColumnLayout {
                        id: outcomeColumn

                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 10

                        RowLayout {
                            spacing: 6

                            Icon {
                                name: controller.outcomeSymbol
                                size: 14
                                color: controller.outcomeColor
                            }
                            Text {
                                objectName: "addDeviceOutcomeHeading"
                                text: controller.outcomeHeading
                                textFormat: Text.PlainText
                                color: controller.outcomeColor
                                font: Theme.labelFont
                            }
                        }
                        // The session's message, the plug-in's own text among them.
                        Text {
                            objectName: "addDeviceOutcomeMessage"
                            Layout.fillWidth: true
                            visible: controller.message.length > 0
                            text: controller.message
                            textFormat: Text.PlainText
                            color: Theme.textSecondary
                            font: Theme.bodyFont
                            wrapMode: Text.Wrap
                        }
                    }
                }

                Item {
                    Layout.fillHeight: true
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    AddDeviceStep {
                        Layout.fillWidth: true
                        number: 1
                        title: "Open kestrel9 on the new device"
                        detail: "The phone or Mac you want to add."
                    }
                    AddDeviceStep {
                        Layout.fillWidth: true
                        number: 2
                        title: "Scan the QR, or enter the code"
                        detail: "Either one joins this same account."
                    }
                    AddDeviceStep {
                        Layout.fillWidth: true
                        number: 3
                        title: "Keep this screen open"
                        detail: "The code is short-lived; leave it up until it connects."
                    }
                }
            }
        }

        Button {
            id: button

            objectName: "addDeviceButton"
            Layout.fillWidth: true
            implicitHeight: 48
            enabled: controller.buttonEnabled
            opacity: controller.buttonOpacity
            text: controller.buttonLabel
            onClicked: controller.pressButton()

            background: Rectangle {
                radius: 8
                color: "white"
            }
            contentItem: Text {
                text: button.text
                textFormat: Text.PlainText
                color: "black"
                font: Theme.buttonFont
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
