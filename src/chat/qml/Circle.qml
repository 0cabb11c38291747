import QtQuick

// A filled circle of `diameter`, optionally outlined (border.width, border.color).
Rectangle {
    property real diameter: 10

    width: diameter
    height: diameter
    radius: diameter / 2
}
