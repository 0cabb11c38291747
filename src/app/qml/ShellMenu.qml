import QtQuick
import QtQuick.Controls.Basic
import Kestrel9.Theme

// A menu of the window's menu bar, in the window's dark style, as wide as its widest item.
Menu {
    id: menu

    padding: 4
    width: {
        let widest = 200
        for (let index = 0; index < menu.count; ++index) {
            const entry = menu.itemAt(index)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + menu.leftPadding + menu.rightPadding)
        }
        return widest
    }

    background: Rectangle {
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.border
    }
}
