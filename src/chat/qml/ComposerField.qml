import QtQuick
import QtQuick.Templates as T
import Kestrel9.Chat
import Kestrel9.Theme

// The composer's multi-line text field: it shows its host's text, reports each edit, grows with
// its text up to `maxHeight` and scrolls past it. Return sends, Shift- or Alt-Return insert a line
// break, and the arrow keys on the first and last line go to the host's history first; those
// decisions are ComposerController's. It takes the keyboard focus whenever it is shown in a window.
Rectangle {
    id: root

    // The host's text; an edit is reported through `edited`, the host then sets it.
    property string text
    // Two-way with the host's focus flag through `focusEdited`.
    property bool inputFocused
    property alias maxHeight: composer.maxHeight
    // The history keys: functions giving true when they took the key.
    property var historyUp: function () { return false; }
    property var historyDown: function () { return false; }
    readonly property ComposerController controller: composer
    readonly property T.TextArea textArea: area

    signal edited(string text)
    signal submitted()
    signal focusEdited(bool focused)

    // The host's text replaces the field's only when they differ, with the caret at its end;
    // equal text leaves caret and selection alone.
    function showHostText() {
        if (area.text === root.text)
            return;
        area.text = root.text;
        area.cursorPosition = area.length;
    }

    function takeFocusWhenShown() {
        Qt.callLater(() => {
            if (root.visible && area.Window.window)
                area.forceActiveFocus();
        });
    }

    function insertLineBreak() {
        const start = area.selectionStart;
        area.remove(start, area.selectionEnd);
        area.insert(start, "\n");
        area.cursorPosition = start + 1;
    }

    implicitHeight: composer.height
    color: Theme.surfaceRaised
    radius: 22
    border.color: Theme.border
    border.width: 1

    onTextChanged: showHostText()
    onInputFocusedChanged: {
        // A hidden field takes no keys; it takes the focus when it is shown.
        if (root.inputFocused && !area.activeFocus && root.visible)
            area.forceActiveFocus();
        else if (!root.inputFocused && area.activeFocus)
            area.focus = false;
    }
    onVisibleChanged: {
        if (root.visible)
            takeFocusWhenShown();
    }
    Component.onCompleted: {
        showHostText();
        takeFocusWhenShown();
    }

    ComposerController {
        id: composer
    }

    // A click anywhere on the field focuses the text, alongside the text's own handling.
    TapHandler {
        onTapped: area.forceActiveFocus()
    }

    // The text scrolls in the field once it outgrows it; it wraps, so never sideways.
    Flickable {
        id: scroll

        anchors.fill: parent
        anchors.margins: 1
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: SlimScrollBar {
            policy: composer.showsScroller ? T.ScrollBar.AsNeeded : T.ScrollBar.AlwaysOff
        }

        T.TextArea.flickable: T.TextArea {
            id: area

            objectName: "composerTextArea"
            implicitWidth: Math.max(area.contentWidth + area.leftPadding + area.rightPadding,
                                    area.implicitBackgroundWidth + area.leftInset + area.rightInset)
            implicitHeight: Math.max(area.contentHeight + area.topPadding + area.bottomPadding,
                                     area.implicitBackgroundHeight + area.topInset + area.bottomInset)
            leftPadding: 15
            rightPadding: 15
            topPadding: 9
            bottomPadding: 9
            font: composer.font
            color: Theme.textPrimary
            selectionColor: Theme.accent
            selectedTextColor: "white"
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            background: null

            onTextChanged: {
                if (area.text !== root.text)
                    root.edited(area.text);
            }
            onContentHeightChanged: composer.recalculateHeight(area.contentHeight)
            onActiveFocusChanged: root.focusEdited(area.activeFocus)
            Component.onCompleted: composer.recalculateHeight(area.contentHeight)

            Keys.onPressed: event => {
                switch (composer.keyAction(event.key, event.modifiers, area.text, area.selectionStart)) {
                case ComposerController.Submit:
                    event.accepted = true;
                    root.submitted();
                    break;
                case ComposerController.InsertLineBreak:
                    event.accepted = true;
                    root.insertLineBreak();
                    break;
                case ComposerController.HistoryUp:
                    event.accepted = root.historyUp();
                    break;
                case ComposerController.HistoryDown:
                    event.accepted = root.historyDown();
                    break;
                default:
                    event.accepted = false;
                }
            }
        }
    }
}
