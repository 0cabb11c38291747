import QtQuick

// A numbered help instruction on its own faint rounded card.
Rectangle {
    id: card

    property alias number: step.number
    property alias title: step.title
    property alias command: step.command
    property alias body: step.body

    implicitHeight: step.implicitHeight + 24
    radius: 14
    color: Qt.rgba(1, 1, 1, 0.03)
    border.color: Qt.rgba(1, 1, 1, 0.06)
    border.width: 1

    HelpStep {
        id: step
        x: 12
        y: 12
        width: card.width - 24
    }
}
