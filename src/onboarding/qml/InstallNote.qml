import QtQuick
import Kestrel9.Theme

// A grey explanatory line under an install command.
Text {
    textFormat: Text.PlainText
    color: Theme.textSecondary
    font: Theme.captionFont
    wrapMode: Text.Wrap
}
