import QtQuick

// One step screen as it comes in from the trailing edge and goes out toward the leading edge, fading
// as it moves. A leaving slot ignores input and removes itself once gone.
Item {
    id: slot

    property Component screen
    property bool animated: true
    property bool leaving: false
    readonly property Item content: loader.item

    function leave(animate) {
        leaving = true
        if (animate)
            leaveAnimation.start()
        else
            slot.destroy()
    }

    implicitHeight: loader.implicitHeight
    enabled: !leaving

    Loader {
        id: loader
        width: slot.width
        sourceComponent: slot.screen
    }

    Component.onCompleted: if (animated) enterAnimation.start()

    ParallelAnimation {
        id: enterAnimation
        NumberAnimation { target: slot; property: "x"; from: slot.width; to: 0; duration: 240; easing.type: Easing.InOutQuad }
        NumberAnimation { target: slot; property: "opacity"; from: 0; to: 1; duration: 240; easing.type: Easing.InOutQuad }
    }

    SequentialAnimation {
        id: leaveAnimation
        ParallelAnimation {
            NumberAnimation { target: slot; property: "x"; to: -slot.width; duration: 240; easing.type: Easing.InOutQuad }
            NumberAnimation { target: slot; property: "opacity"; to: 0; duration: 240; easing.type: Easing.InOutQuad }
        }
        ScriptAction { script: slot.destroy() }
    }
}
