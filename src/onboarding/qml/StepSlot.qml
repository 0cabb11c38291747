import QtQuick

// One step screen as it comes in from the trailing edge and goes out toward the leading edge, fading
// as it moves. A leaving slot ignores input and removes itself once gone.
Item {
    id: slot

    property bool animated: true
    property bool leaving: false
    // The step screen, made by the flow (its screens belong to the flow's context) with this slot
    // as parent.
    property Item content: null

    function leave(animate) {
        leaving = true
        if (animate)
            leaveAnimation.start()
        else
            slot.destroy()
    }

    implicitHeight: content ? content.implicitHeight : 0
    enabled: !leaving

    onContentChanged: if (content) content.width = Qt.binding(() => slot.width)

    Component.onCompleted: if (animated) enterAnimation.start()

    // 0 while off to the trailing side, 1 in place, 2 gone toward the leading side; x and opacity
    // follow it through an ease-in-out curve.
    property real travel: animated ? 0 : 1
    readonly property real eased: {
        const t = travel <= 1 ? travel : travel - 1
        const e = t < 0.5 ? 2 * t * t : 1 - Math.pow(-2 * t + 2, 2) / 2
        return travel <= 1 ? e : 1 + e
    }

    x: (1 - eased) * width
    opacity: 1 - Math.abs(1 - eased)

    NumberAnimation {
        id: enterAnimation
        target: slot
        property: "travel"
        from: 0
        to: 1
        duration: 240
    }

    NumberAnimation {
        id: leaveAnimation
        target: slot
        property: "travel"
        to: 2
        duration: 240
        onFinished: slot.destroy()
    }
}
