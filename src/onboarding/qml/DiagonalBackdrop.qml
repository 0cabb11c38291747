import QtQuick
import QtQuick.Shapes

// The dark backdrop of the full-window onboarding and pairing screens: a gradient from the top-left
// to the bottom-right corner through #090909, #111111 and #17120E. With a `radius` its corners are
// rounded, for a sheet whose card has rounded corners.
Shape {
    id: backdrop

    property real radius: 0

    readonly property real r: Math.max(0, Math.min(backdrop.radius, backdrop.width / 2, backdrop.height / 2))

    // Smooth rounded corners where the scene graph draws with the GPU.
    layer.enabled: backdrop.r > 0
    layer.samples: 4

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
        startX: backdrop.r
        startY: 0
        PathLine { x: backdrop.width - backdrop.r; y: 0 }
        PathArc { x: backdrop.width; y: backdrop.r; radiusX: backdrop.r; radiusY: backdrop.r }
        PathLine { x: backdrop.width; y: backdrop.height - backdrop.r }
        PathArc { x: backdrop.width - backdrop.r; y: backdrop.height; radiusX: backdrop.r; radiusY: backdrop.r }
        PathLine { x: backdrop.r; y: backdrop.height }
        PathArc { x: 0; y: backdrop.height - backdrop.r; radiusX: backdrop.r; radiusY: backdrop.r }
        PathLine { x: 0; y: backdrop.r }
        PathArc { x: backdrop.r; y: 0; radiusX: backdrop.r; radiusY: backdrop.r }
    }
}
