import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A help route's lesser action: a full-width faint button with its grey title.
FlatButton {
    id: button

    property string title

    implicitHeight: 48

    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.06)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }

    contentItem: Text {
        text: button.title
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font: Theme.buttonFont
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
