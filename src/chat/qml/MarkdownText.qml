import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A message's text rendered from inline markdown (MarkdownCache): wrapping and selectable. Only the
// escaped rich text of the markdown conversion is shown here, never the message text itself, and
// links reach the browser only when they are http or https.
TextEdit {
    id: root

    // The message's msgId, or null for a message without one.
    property var messageId: null
    property string markdown

    text: MarkdownCache.styledText(root.messageId, root.markdown)
    textFormat: TextEdit.RichText
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    font: Theme.bodyFont
    color: Theme.textPrimary
    selectionColor: Theme.accent
    onLinkActivated: link => ExternalLinks.open(link)
}
