pragma ComponentBehavior: Bound
import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// The full-window screen on which this device is paired by code: a greeting, the pairing entry with
// focus in its code field, and "Need help?", which swaps the card's content for the help routes
// without leaving the screen. The shell builds it with its pairing error text and handles `submit`;
// the screen passes both through to the entry and never changes either. Its own state (the card's
// content, the scanner sheet) starts afresh with each instance.
Item {
    id: view

    property string errorMessage
    readonly property EnterPairingCodeModel model: screenModel

    signal submit(string code)

    objectName: "EnterPairingCodeView"

    EnterPairingCodeModel {
        id: screenModel
    }

    DiagonalBackdrop {
        anchors.fill: parent
    }

    SoftGlow {
        x: view.width / 2 - 130 - width / 2
        y: view.height / 2 - 240 - height / 2
        diameter: 280
        blur: 40
        color: Qt.rgba(1, 1, 1, 0.045)
    }

    SoftGlow {
        x: view.width / 2 + 150 - width / 2
        y: view.height / 2 + 260 - height / 2
        diameter: 260
        blur: 60
        color: Qt.rgba(0xC2 / 255, 0x8C / 255, 0x48 / 255, 0.12)
    }

    // At least 20 above and below the card; a lower window scrolls the card's content inside it.
    ScrollingCard {
        id: card
        objectName: "pairingCard"
        maxWidth: 620
        verticalMargin: 20

        // The card shows the code entry or a help route; the one not shown does not exist, so
        // neither the error nor typing reaches an entry behind the help.
        Repeater {
            model: screenModel.helpRoute === EnterPairingCodeModel.None ? 1 : 0
            delegate: mainContent
        }
        Repeater {
            model: screenModel.helpRoute === EnterPairingCodeModel.None ? 0 : 1
            delegate: helpContent
        }
    }

    Component {
        id: mainContent

        Column {
            width: card.width - 48
            spacing: 26

            Column {
                width: parent.width
                spacing: 12

                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "kestrel9"
                    textFormat: Text.PlainText
                    color: "#666666"
                    font.family: Theme.labelFont.family
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    font.letterSpacing: 2
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Hi")
                    textFormat: Text.PlainText
                    color: "white"
                    font: Theme.titleFont
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(240, implicitWidth)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("To start chatting, pair your device.")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font: Theme.subtitleFont
                }
            }

            PairingEntryView {
                objectName: "pairingEntry"
                width: parent.width
                errorMessage: view.errorMessage
                showScanner: screenModel.showScanner
                onShowScannerChanged: screenModel.showScanner = showScanner
                autofocus: true
                showLabel: true
                showScanButton: true
                compact: false
                onSubmit: (code) => view.submit(code)
            }

            FlatButton {
                objectName: "needHelpButton"
                anchors.horizontalCenter: parent.horizontalCenter
                leftPadding: 14
                rightPadding: 14
                topPadding: 10
                bottomPadding: 10
                background: Rectangle {
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.04)
                }
                contentItem: Row {
                    spacing: 8

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "questionmark.circle"
                        size: 18
                        weight: Font.DemiBold
                        color: Theme.textSecondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Need help?")
                        textFormat: Text.PlainText
                        color: Theme.textSecondary
                        font: Theme.captionFont
                    }
                }
                onClicked: screenModel.openHelp()
            }
        }
    }

    Component {
        id: helpContent

        SetupHelpView {
            width: card.width - 48
            screenModel: view.model
        }
    }
}
