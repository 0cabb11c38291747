import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// One symbol by its name (see Symbols), drawn as a glyph of the bundled icon font at `size` pixels.
// A filled symbol that the font draws only outlined is its disc with the mark cut out of it, in
// `knockoutColor`: what lies under the icon.
Text {
    id: icon

    property string name
    property real size: 17
    property int weight: Font.Normal
    property color knockoutColor: Theme.background

    text: Symbols.glyph(icon.name)
    textFormat: Text.PlainText
    color: Theme.textPrimary
    font.family: Symbols.fontFamily
    font.pixelSize: Math.max(1, Math.round(icon.size))
    font.weight: icon.weight
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter

    Text {
        anchors.fill: parent
        visible: text.length > 0
        text: Symbols.cutOutGlyph(icon.name)
        textFormat: Text.PlainText
        color: icon.knockoutColor
        font.family: Symbols.fontFamily
        font.pixelSize: Math.max(1, Math.round(icon.size * 0.7))
        font.weight: icon.weight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
