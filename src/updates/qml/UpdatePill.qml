import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme
import Kestrel9.Updates

// The sidebar's button that relaunches into a staged update. It shows only while the updater has
// one ready and takes no space otherwise. Follows the process's updater unless given another.
Item {
    id: pill

    property alias updater: model.updater

    objectName: "UpdatePill"
    visible: model.shown
    implicitWidth: model.shown ? button.implicitWidth + 2 * 6 : 0
    implicitHeight: model.shown ? button.implicitHeight + 4 : 0

    UpdatePillModel {
        id: model
    }

    // Built only while an update is staged.
    Loader {
        id: button

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        active: model.shown

        // Qt 6.4's linter flags a component's use of this file's ids as unqualified access.
        // qmllint disable unqualified
        sourceComponent: FlatButton {
            objectName: "pillButton"
            leftPadding: 10
            rightPadding: 10
            topPadding: 8
            bottomPadding: 8
            Accessible.name: "Relaunch to update to version " + model.version
            onClicked: model.relaunch()

            background: Rectangle {
                color: Theme.surface
                radius: 8
                border.width: 1
                border.color: Theme.border
            }
            // No ids inside: the control builds its content item late.
            contentItem: Item {
                implicitWidth: children[0].implicitWidth + 8 + children[1].implicitWidth
                implicitHeight: Math.max(children[0].implicitHeight, children[1].implicitHeight)

                Icon {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    name: "arrow.up.circle.fill"
                    size: 13
                    weight: Font.DemiBold
                    knockoutColor: Theme.surface
                }
                // One line where the sidebar has the room; in a narrow one the text takes a second
                // line rather than hide the version.
                Text {
                    objectName: "pillText"
                    x: parent.children[0].width + 8
                    width: parent.width - x
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Relaunch to update " + model.version
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.textPrimary
                    font: Theme.labelFont
                }
            }
        }
        // qmllint enable unqualified
    }
}
