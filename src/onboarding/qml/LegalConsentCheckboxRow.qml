import QtQuick
import Kestrel9.Chat
import Kestrel9.Onboarding
import Kestrel9.Theme

// "I agree to the Terms of Service and Privacy Policy" with a box before it. Only the box toggles
// `checked`; a click on either linked phrase opens its page in the default browser.
Row {
    id: row

    property bool checked: false

    spacing: 10

    FlatButton {
        id: box
        objectName: "consentBox"
        anchors.bottom: parent.bottom
        width: 20
        height: 20
        contentItem: Icon {
            name: row.checked ? "checkmark.square.fill" : "square"
            size: 22
            weight: Font.DemiBold
            color: row.checked ? "white" : "#666666"
        }
        onClicked: row.checked = !row.checked
    }

    Text {
        objectName: "consentText"
        anchors.bottom: parent.bottom
        width: row.width - box.width - row.spacing
        // Our own fixed sentence with its two links, never text from outside.
        text: LegalConsent.consentText
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        color: Theme.textSecondary
        linkColor: "white"
        font: Theme.captionFont
        onLinkActivated: (link) => LegalConsent.openLink(link)
    }
}
