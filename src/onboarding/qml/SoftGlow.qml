import QtQuick
import QtQuick.Shapes

// A circle of `color` whose edge is blurred by `blur`: a radial fade standing in for a blur filter.
Shape {
    id: glow

    property real diameter: 200
    property real blur: 40
    property color color: "white"

    readonly property real outer: glow.diameter / 2 + glow.blur

    width: glow.outer * 2
    height: glow.outer * 2

    ShapePath {
        strokeWidth: -1
        fillGradient: RadialGradient {
            centerX: glow.outer
            centerY: glow.outer
            centerRadius: glow.outer
            focalX: glow.outer
            focalY: glow.outer
            GradientStop { position: 0; color: glow.color }
            GradientStop {
                position: Math.max(0, (glow.diameter / 2 - glow.blur) / glow.outer)
                color: glow.color
            }
            GradientStop { position: 1; color: Qt.rgba(glow.color.r, glow.color.g, glow.color.b, 0) }
        }
        startX: 0
        startY: 0
        PathLine { x: glow.width; y: 0 }
        PathLine { x: glow.width; y: glow.height }
        PathLine { x: 0; y: glow.height }
        PathLine { x: 0; y: 0 }
    }
}
