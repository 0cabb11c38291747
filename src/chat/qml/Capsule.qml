import QtQuick

// A rectangle whose short sides are half circles.
Rectangle {
    radius: Math.min(width, height) / 2
}
