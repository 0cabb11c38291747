import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// The sheet that asks for acceptance of newer terms. Only its owner closes it: Escape and clicks
// outside do nothing. Continue, enabled once the box is ticked, records acceptance of
// `currentTermsVersion` and then emits `accept`; the box starts unticked at each presentation.
Popup {
    id: modal

    property int currentTermsVersion: 0
    property bool agreeChecked: false

    signal accept()

    objectName: "LegalReconsentModal"
    parent: T.Overlay.overlay
    // The sheet is the card: 24 from the window's sides, at most 512 wide (560 with that margin),
    // dimming what is behind it. Its backdrop has the card's rounded corners.
    width: parent ? Math.min(parent.width - 48, 560 - 48) : 0
    height: card.height
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    onAboutToShow: modal.agreeChecked = false

    background: DiagonalBackdrop {
        radius: 28
    }

    T.Overlay.modal: ModalVeil {}

    // While it is up, the window's keyboard commands wait.
    ModalScope {
        active: modal.visible
    }

    Item {
        id: card
        width: modal.width
        height: cardColumn.implicitHeight + 48

        CardFrame {
            anchors.fill: parent
            fillOpacity: 0.92
            shadow: false
        }

        Column {
            id: cardColumn
            x: 24
            y: 24
            width: card.width - 48
            spacing: 24

            Column {
                width: parent.width
                spacing: 10

                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("Legal Update")
                    textFormat: Text.PlainText
                    color: "white"
                    font: Theme.titleFont
                }
                Text {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: qsTr("Please review and accept the updated Terms of Service and Privacy Policy before continuing.")
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font: Theme.subtitleFont
                }
            }

            LegalConsentCheckboxRow {
                objectName: "reconsentRow"
                width: parent.width
                checked: modal.agreeChecked
                onCheckedChanged: modal.agreeChecked = checked
            }

            PrimaryButton {
                objectName: "continueButton"
                width: parent.width
                title: qsTr("Continue")
                fadesFill: true
                enabled: modal.agreeChecked
                onClicked: {
                    LegalConsent.acceptTerms(modal.currentTermsVersion)
                    modal.accept()
                }
            }
        }
    }
}
