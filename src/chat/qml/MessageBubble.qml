import QtQuick
import Kestrel9.Chat
import Kestrel9.Rooms
import Kestrel9.Theme

// One message of a room's list, drawn by its kind: a tool call as its quiet row, an HTML card as
// its panel, anything else as a speech bubble on the user's side (right) or the agent's (left)
// stacking an image, a voice note and the text. The user's own bubbles carry the delivery state
// in their corner. The properties below are the list's roles of the row; the bubble owns no
// message state.
Item {
    id: root

    required property int index
    required property string messageId
    required property string msgId
    required property string key
    required property string kind
    required property bool isUser
    required property string status
    required property string text
    required property bool hasImage
    required property bool hasAudio
    required property real audioDuration
    required property var audioWaveform
    required property string htmlCardHTML
    required property string toolName

    // The list the row belongs to, from which the image and voice bytes are read.
    property MessageListModel messages
    // The height last measured for this message's card, or negative when none is known.
    property real initialCardHeight: -1

    // A card measured a new height, for the room view model to remember.
    signal cardHeightMeasured(string key, real height)

    implicitHeight: content.implicitHeight

    Loader {
        id: content

        width: root.width
        sourceComponent: root.kind === "tool_call" ? toolCallRow : (root.kind === "html_card" ? htmlCard : bubbleRow)
    }

    // The components below read this file's ids; Qt 6.4's linter flags that as unqualified access,
    // and its bound-component mode, which would allow it, fails under Loader and item views.
    // qmllint disable
    Component {
        id: toolCallRow

        ToolCallBubble {
            toolName: root.toolName
            nameFontSize: 9
        }
    }

    Component {
        id: htmlCard

        HtmlCardBubble {
            cardKey: root.key
            html: root.htmlCardHTML
            initialHeight: root.initialCardHeight
            onHeightMeasured: (key, height) => root.cardHeightMeasured(key, height)
        }
    }

    Component {
        id: bubbleRow

        Item {
            id: row

            readonly property bool unavailable: root.kind === "unavailable"
            readonly property bool showsText: !row.unavailable && root.text.length > 0
            // The widest the bubble's content may be: the row less its own and the bubble's padding.
            readonly property real maxContentWidth: Math.max(0, row.width - 20 - 28)

            implicitHeight: bubble.height

            MessageMedia {
                id: media

                messages: root.messages
                row: root.index
            }

            Item {
                id: bubble

                objectName: "bubble"
                width: column.width + 28
                height: column.height + 20
                x: root.isUser ? row.width - 10 - bubble.width : 10

                BubbleShape {
                    anchors.fill: parent
                    anchors.margins: -1
                    outlineInset: 1
                    isUser: root.isUser
                    fillColor: MessageBubbleStyle.bubbleFill(root.isUser, root.kind)
                    strokeColor: MessageBubbleStyle.outlineColor(root.isUser)
                    strokeWidth: 1.5
                }

                Column {
                    id: column

                    x: 14
                    y: 10
                    spacing: MessageBubbleStyle.contentSpacing(root.hasImage, root.hasAudio, root.text.length > 0)

                    Loader {
                        objectName: "imagePart"
                        active: root.hasImage
                        visible: active

                        sourceComponent: BubbleImage {
                            messageKey: root.key
                            messageId: root.messageId
                            imageData: media.imageData
                            width: implicitWidth
                            height: implicitHeight
                        }
                    }

                    Loader {
                        objectName: "voicePart"
                        active: root.hasAudio
                        visible: active

                        sourceComponent: VoicePlaybackStrip {
                            width: Math.min(implicitWidth, row.maxContentWidth)
                            sourceKey: "message-" + root.messageId
                            audioData: media.audioData
                            waveform: root.audioWaveform
                            duration: root.audioDuration >= 0 ? root.audioDuration : null
                            activeColor: MessageBubbleStyle.voiceActiveColor(root.isUser)
                            inactiveColor: MessageBubbleStyle.voiceInactiveColor(root.isUser)
                            backgroundColor: "transparent"
                            textColor: MessageBubbleStyle.textColor(root.isUser)
                            compact: true
                        }
                    }

                    // Made only for a message this device cannot read, like the parts above.
                    Loader {
                        active: row.unavailable
                        visible: active

                        sourceComponent: Row {
                            objectName: "unavailableLabel"
                            spacing: 6

                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "lock.slash"
                                // The symbol of a 12 pt label, as large as the other symbols drawn at that size.
                                size: 16
                                color: MessageBubbleStyle.unavailableColor()
                            }

                            Text {
                                id: label

                                objectName: "unavailableText"
                                width: Math.min(implicitWidth, Math.max(0, row.maxContentWidth - 22))
                                text: root.text.length > 0 ? root.text : "Message unavailable on this device"
                                textFormat: Text.PlainText
                                font: Theme.bodyFont
                                color: MessageBubbleStyle.unavailableColor()
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    MarkdownText {
                        id: body

                        objectName: "body"
                        visible: row.showsText
                        width: Math.min(implicitWidth, row.maxContentWidth)
                        messageId: root.msgId.length > 0 ? root.msgId : null
                        markdown: row.showsText ? root.text : ""
                        color: MessageBubbleStyle.textColor(root.isUser)

                        TapHandler {
                            // Qt 6.4 ships no type for button flags either.
                            acceptedButtons: Qt.RightButton
                            onTapped: {
                                if (!copyMenu.item)
                                    copyMenu.source = "CopyMenu.qml";
                                copyMenu.item.popup();
                            }
                        }

                        // Made at its first opening: a menu in every bubble would cost each row of
                        // the list more than its text, at start and with every row scrolled in.
                        Loader {
                            id: copyMenu

                            onLoaded: copyMenu.item.markdown = Qt.binding(() => root.text)
                        }
                    }
                }

                // Only the user's own messages carry a delivery state.
                Loader {
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    active: root.isUser && MessageBubbleStyle.statusSymbol(root.status).length > 0

                    sourceComponent: DeliveryStatusIcon {
                        objectName: "statusIcon"
                        status: root.status
                    }
                }
            }
        }
    }
    // qmllint enable
}
