import QtQuick

// The rounded card the onboarding and pairing content sits on: #141414 at `fillOpacity`, a faint
// white outline, and a soft black shadow 18 below.
Item {
    id: frame

    property real fillOpacity: 0.8
    property bool shadow: true

    // The shadow: black, soft, 18 down.
    Repeater {
        model: frame.shadow ? 4 : 0
        Rectangle {
            required property int index
            anchors.fill: parent
            anchors.margins: -index * 4
            anchors.topMargin: 18 - index * 4
            anchors.bottomMargin: -18 - index * 4
            radius: 28 + index * 4
            color: Qt.rgba(0, 0, 0, 0.07)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Qt.rgba(20 / 255, 20 / 255, 20 / 255, frame.fillOpacity)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
    }
}
