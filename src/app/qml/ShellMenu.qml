import QtQuick
import QtQuick.Templates as T
import Kestrel9.Theme

// A menu of the window, in the window's dark style, as wide as its widest item and at least
// `minimumWidth`. Drawn here rather than by a style of Qt's controls: the menu bar's menus exist
// from the start, and no style need load for them.
T.Menu {
    id: menu

    property real minimumWidth: 200

    implicitHeight: Math.max(menu.implicitBackgroundHeight + menu.topInset + menu.bottomInset,
                             menu.contentHeight + menu.topPadding + menu.bottomPadding)
    width: {
        let widest = menu.minimumWidth
        for (let index = 0; index < menu.count; ++index) {
            const entry = menu.itemAt(index)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + menu.leftPadding + menu.rightPadding)
        }
        return widest
    }
    padding: 4
    margins: 0
    overlap: 1

    delegate: ShellMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: menu.contentModel
        interactive: Window.window ? contentHeight + menu.topPadding + menu.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: menu.currentIndex
    }

    background: Rectangle {
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.border
    }
}
