import QtQuick
import QtQuick.Templates as T

// The scroll bar of the window's lists and text: a thin rounded handle that shows while the view
// moves or the bar is hovered, then fades. Drawn here rather than by a style of Qt's controls, so
// that a window showing only these loads no style at all.
T.ScrollBar {
    id: control

    implicitWidth: Math.max(control.implicitBackgroundWidth + control.leftInset + control.rightInset,
                            control.implicitContentWidth + control.leftPadding + control.rightPadding)
    implicitHeight: Math.max(control.implicitBackgroundHeight + control.topInset + control.bottomInset,
                             control.implicitContentHeight + control.topPadding + control.bottomPadding)

    padding: 2
    visible: control.policy !== T.ScrollBar.AlwaysOff
    minimumSize: control.horizontal ? control.height / control.width : control.width / control.height

    // No id inside: the control builds its content item late.
    contentItem: Rectangle {
        implicitWidth: control.interactive ? 6 : 2
        implicitHeight: control.interactive ? 6 : 2
        radius: width / 2
        color: control.pressed ? control.palette.dark : control.palette.mid
        opacity: 0

        states: State {
            name: "active"
            when: control.policy === T.ScrollBar.AlwaysOn || (control.active && control.size < 1)
            PropertyChanges {
                control.contentItem.opacity: 0.75
            }
        }
        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation {
                    duration: 450
                }
                NumberAnimation {
                    target: control.contentItem
                    property: "opacity"
                    duration: 200
                    to: 0
                }
            }
        }
    }
}
