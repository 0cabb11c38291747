import QtQuick
import Kestrel9.Onboarding
import Kestrel9.Theme

// The one control through which a pairing code is given: typed or pasted into a hidden field and
// shown in six boxes, or scanned. Consent to the terms is asked with the first code. Only six digits
// ever reach `submit`; what becomes of them comes back as `errorMessage`, which the entry shows and
// never changes. The decisions are PairingEntryModel's.
//
// The pairing-code screen shows it with label, scan button and focus; the onboarding's add-device
// screen with label and scan button; its install screens in the compact form.
Column {
    id: entry

    property string errorMessage
    // The caller's: the scanner sheet shows while it is set, and the entry clears it.
    property bool showScanner: false
    property bool autofocus: false
    property bool showLabel: true
    property bool showScanButton: true
    property bool compact: false
    readonly property PairingEntryModel model: entryModel
    // When the code field takes the keyboard inside a scrolling card, the whole entry (boxes, Pair,
    // the error) comes into view with it.
    readonly property bool revealsAsGroup: true

    signal submit(string code)

    spacing: entry.compact ? 10 : 14

    PairingEntryModel {
        id: entryModel
        onSubmitted: (code) => entry.submit(code)
        onFocusReleased: codeField.focus = false
        onFocusRequested: codeField.forceActiveFocus()
        onScannerCloseRequested: entry.showScanner = false
    }

    Component.onCompleted: if (entry.autofocus) codeField.forceActiveFocus()

    Text {
        visible: entry.showLabel
        width: entry.width
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("Pairing code")
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.labelFont
    }

    // The whole area takes a click, which gives the hidden field the keyboard.
    Item {
        objectName: "codeArea"
        width: entry.width
        height: boxes.height

        TextInput {
            id: codeField
            objectName: "pairingCodeField"
            anchors.fill: parent
            // Invisible but still taking typing and paste while focused.
            opacity: 0.001
            color: "transparent"
            selectionColor: "transparent"
            selectedTextColor: "transparent"
            cursorDelegate: Item {}
            font: Theme.inputFont
            text: entryModel.codeText
            onTextChanged: entryModel.codeText = codeField.text
            onAccepted: entryModel.pressReturn()
        }

        PairingCodeBoxes {
            id: boxes
            anchors.centerIn: parent
            code: entryModel.digitsOnlyCode
        }

        TapHandler {
            onTapped: codeField.forceActiveFocus()
        }
    }

    PrimaryButton {
        objectName: "scanButton"
        visible: entry.showScanButton
        width: entry.width
        implicitHeight: entry.compact ? 46 : 54
        title: qsTr("Scan QR")
        symbol: "qrcode.viewfinder"
        onClicked: entry.showScanner = true
    }

    LegalConsentCheckboxRow {
        objectName: "consentRow"
        visible: !entryModel.consentOnRecord
        x: 4
        width: entry.width - 8
        checked: entryModel.agreeChecked
        onCheckedChanged: entryModel.agreeChecked = checked
    }

    PrimaryButton {
        objectName: "pairButton"
        width: entry.width
        implicitHeight: entry.compact ? 46 : 54
        title: qsTr("Pair")
        fadesFill: true
        enabled: entryModel.canSubmit
        onClicked: entryModel.pressPair()
    }

    ErrorBanner {
        objectName: "errorBlock"
        width: entry.width
        message: entry.errorMessage
    }

    ScannerSheet {
        visible: entry.showScanner
        onBack: entry.showScanner = false
        onScanned: (code) => entryModel.acceptScan(code)
    }
}
