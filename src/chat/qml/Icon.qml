import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// One symbol by its name (see Symbols), drawn as a glyph of the bundled icon font at `size` pixels.
Text {
    id: icon

    property string name
    property real size: 17
    property int weight: Font.Normal

    text: Symbols.glyph(icon.name)
    color: Theme.textPrimary
    font.family: Symbols.fontFamily
    font.pixelSize: Math.max(1, Math.round(icon.size))
    font.weight: icon.weight
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
