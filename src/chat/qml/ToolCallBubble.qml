import QtQuick
import Kestrel9.Chat
import Kestrel9.Theme

// A tool call in the conversation: one quiet line of a symbol chosen from the tool's name and the
// name itself, in muted grey, with no bubble. A running, finished or failed call looks the same.
Item {
    id: root

    // The tool's name; "" for a call without one.
    property string toolName
    property real nameFontSize: 9

    implicitHeight: row.implicitHeight + 2
    implicitWidth: row.implicitWidth + 20

    Row {
        id: row

        x: 10
        y: 1
        width: root.width - 20
        spacing: 5

        Icon {
            width: 12
            anchors.verticalCenter: parent.verticalCenter
            name: ToolCallIcon.iconName(root.toolName)
            size: 9
            weight: Font.DemiBold
            color: Theme.textSecondary
        }

        Text {
            objectName: "toolName"
            width: Math.min(implicitWidth, row.width - 17)
            anchors.verticalCenter: parent.verticalCenter
            // The agent names its tools: shown as the characters they are, never as markup.
            text: root.toolName.length > 0 ? root.toolName : "tool"
            textFormat: Text.PlainText
            font.family: Theme.bodyFont.family
            font.pixelSize: root.nameFontSize
            color: Theme.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
