import QtQuick
import Kestrel9.Theme

// A pairing error as the shell hands it over, shown only while there is one. The text may come from
// the registrar, so it is never read as markup.
Rectangle {
    id: banner

    property string message

    visible: banner.message.length > 0
    implicitHeight: visible ? messageText.implicitHeight + 20 : 0
    radius: 8
    color: Theme.errorBackground

    Text {
        id: messageText
        objectName: "errorText"
        x: 16
        y: 10
        width: banner.width - 32
        text: banner.message
        textFormat: Text.PlainText
        color: Theme.error
        font: Theme.captionFont
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }
}
