import QtQuick
import Kestrel9.Chat

// A step's large white symbol, centred in a 60 × 60 frame.
Item {
    property alias name: icon.name

    implicitWidth: 60
    implicitHeight: 60

    Icon {
        id: icon
        anchors.centerIn: parent
        size: 56
        weight: Font.Light
        color: "white"
    }
}
