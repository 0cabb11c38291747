import QtQuick
import Kestrel9.Theme

// A symbol centred in a filled circle, optionally outlined; no other chrome.
FlatButton {
    id: control

    property real diameter: 36
    property color fill: Theme.surfaceRaised
    property color strokeColor: "transparent"
    property real strokeWidth: 0
    property string symbol
    property real symbolSize: 15
    property int symbolWeight: Font.DemiBold
    property color symbolColor: Theme.textPrimary

    implicitWidth: control.diameter
    implicitHeight: control.diameter

    background: Circle {
        diameter: control.diameter
        color: control.fill
        border.width: control.strokeWidth
        border.color: control.strokeColor
    }
    contentItem: Icon {
        name: control.symbol
        size: control.symbolSize
        weight: control.symbolWeight
        color: control.symbolColor
    }
}
