#pragma once

#include "protocol/InnerMessage.h"
#include "store/ChatMessage.h"

#include <QList>
#include <QString>

#include <optional>

class AgentBusyState;
class AgentStream;
class MessageListModel;
class MessageWindow;
class PlaceholderContent;
class ReceivedMessageAnalytics;
class RoomPersistence;
class RoomTimeline;
class ScrollMemory;

// Applies one agent-conversation envelope to its room: texts, images, voice notes, HTML cards and
// tool-call chips become rows of the window and the store (or fill a placeholder in place), acks
// from the plug-in mark the user's messages delivered, and stream and status envelopes go on to
// the room's stream and busy state. A streamed reply that ends as a whole HTML document becomes
// a card; an end no stream claims arrives as a plain text. The echo of this device's own message
// is dropped. Main thread only.
class AgentMessageHandler
{
public:
    AgentMessageHandler(const MessageListModel &list, MessageWindow &window, RoomPersistence &persistence,
                        RoomTimeline &timeline, ScrollMemory &scroll, AgentStream &stream, AgentBusyState &busy,
                        const ReceivedMessageAnalytics &analytics);

    void handleInnerMessage(const InnerMessage &message);
    void receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts);
    void receiveAudio(const QString &dataBase64, const QString &mimeType, qint64 durationMs,
                      const QList<float> &waveform, const QString &msgId, MessageSender sender, qint64 ts);
    void applyAck(const QString &refs);
    void addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                         MessageSender sender, qint64 ts);
    // A card ends the reply being streamed before it, then fills a placeholder or becomes a row.
    void insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts);

    static bool matchesEventOrMsgId(const ChatMessage &message, const QString &id);
    // Standard Base64 that decodes completely, or none: a stray character drops the media.
    static std::optional<QByteArray> strictBase64(const QString &text);

private:
    // The end of the streamed reply `streamId`: a card when its text is a whole HTML document.
    void applyStreamEnd(const QString &streamId, const TextBody &end, MessageSender sender, bool isOwn, qint64 ts);
    // Fills a placeholder or inserts a new row with `content`; true when a new row went in.
    bool receive(const PlaceholderContent &content, const QString &msgId, MessageSender sender, qint64 ts,
                 const QString &reason);
    // After a new row: analytics for the agent's media, the save and the scroll hint.
    void settleInsert(MessageSender sender, const QString &analyticsKind);

    const QString &roomId() const;

    const MessageListModel &m_list;
    MessageWindow &m_window;
    RoomPersistence &m_persistence;
    RoomTimeline &m_timeline;
    ScrollMemory &m_scroll;
    AgentStream &m_stream;
    AgentBusyState &m_busy;
    const ReceivedMessageAnalytics &m_analytics;
};
