import QtQuick
import Kestrel9.Chat

// The delivery state of the user's own message: a clock while sending, a tick once sent, a blue
// double tick once delivered, a red triangle when sending failed.
Item {
    id: root

    property string status

    readonly property string symbol: MessageBubbleStyle.statusSymbol(root.status)
    readonly property bool doubled: MessageBubbleStyle.statusDoubled(root.status)

    implicitWidth: first.implicitWidth + (root.doubled ? 3 : 0)
    implicitHeight: first.implicitHeight
    visible: root.symbol.length > 0

    Icon {
        id: first

        anchors.centerIn: parent
        anchors.horizontalCenterOffset: root.doubled ? -1.5 : 0
        name: root.symbol
        size: 9
        weight: Font.DemiBold
        color: MessageBubbleStyle.statusColor(root.status)
    }

    Icon {
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: 1.5
        visible: root.doubled
        name: root.symbol
        size: 9
        weight: Font.DemiBold
        color: first.color
    }
}
