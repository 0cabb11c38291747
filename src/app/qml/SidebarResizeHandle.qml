import QtQuick
import Kestrel9.Theme
import Kestrel9.App

// The sidebar's trailing edge: a divider line with a 10-point strip centred on it that takes the
// pointer. A drag (from 1 point of movement, measured across the screen) resizes the sidebar.
Rectangle {
    id: handle

    required property MainWindowController controller

    objectName: "sidebarResizeHandle"
    width: 1
    color: Theme.border
    z: 1

    MouseArea {
        id: strip

        property real pressX: 0
        property bool dragging: false

        objectName: "sidebarResizeStrip"
        anchors.centerIn: parent
        width: 10
        height: parent.height
        hoverEnabled: true
        cursorShape: Qt.SplitHCursor // qmllint disable
        preventStealing: true

        onPressed: (mouse) => {
            pressX = strip.mapToGlobal(mouse.x, mouse.y).x
            dragging = false
        }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const translation = strip.mapToGlobal(mouse.x, mouse.y).x - pressX
            if (!dragging && Math.abs(translation) < 1)
                return
            dragging = true
            handle.controller.dragSidebar(translation)
        }
        onReleased: {
            dragging = false
            handle.controller.endSidebarDrag()
        }
        onCanceled: {
            dragging = false
            handle.controller.endSidebarDrag()
        }
    }
}
