import QtQuick
import QtQuick.Shapes

// The dark backdrop of the full-window onboarding and pairing screens: a gradient from the top-left
// to the bottom-right corner through #090909, #111111 and #17120E.
Shape {
    id: backdrop

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: 0
            y1: 0
            x2: backdrop.width
            y2: backdrop.height
            GradientStop { position: 0; color: "#090909" }
            GradientStop { position: 0.5; color: "#111111" }
            GradientStop { position: 1; color: "#17120E" }
        }
        startX: 0
        startY: 0
        PathLine { x: backdrop.width; y: 0 }
        PathLine { x: backdrop.width; y: backdrop.height }
        PathLine { x: 0; y: backdrop.height }
        PathLine { x: 0; y: 0 }
    }
}
