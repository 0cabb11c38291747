import QtQuick
import Kestrel9.Theme

// A session's unread count on a pink capsule; shown only with a label.
Rectangle {
    id: badge

    required property int count
    // What the capsule reads, and whether it gets extra room left and right.
    required property string label
    required property bool wide

    objectName: "unreadBadge"
    visible: label.length > 0
    implicitWidth: Math.max(20, text.implicitWidth + 10 + (wide ? 6 : 0))
    implicitHeight: 18
    radius: height / 2
    color: Theme.accent
    Accessible.name: count + " unread messages"

    Text {
        id: text

        anchors.centerIn: parent
        text: badge.label
        textFormat: Text.PlainText
        color: Theme.background
        font.family: Theme.labelFont.family
        font.pixelSize: 11
        font.bold: true
    }
}
