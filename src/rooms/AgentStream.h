#pragma once

#include "store/ChatMessage.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class MatrixTimelineMapper;
class MessageListModel;
class MessageWindow;
class ReceivedMessageAnalytics;
class RoomPersistence;
class RoomTimeline;
class ScrollMemory;
struct TextBody;

// The agent reply being streamed into one room: at most one open stream, shown by one message
// row (the streaming message) whose text grows with each delta while its status is sending. The
// stream ends with its final text (sent, saved, counted as received), is withdrawn (row removed
// from the list and the store), or gives way to an HTML card (the agent-message handling decides
// that before the end reaches here). A delta for another stream takes over a
// streaming row still live for the same sender; a row it does not take over is settled to sent
// at once rather than left sending for ever. Deltas change memory only; ends save. Main thread
// only. Works on the room's list and window, inserts through its timeline, saves through its
// persistence and counts received replies through its analytics.
//
// A reply goes on after its stream closed (a card came first, or the app restarted mid-reply):
// with no stream open for it, its next delta or end carries its whole text, which reopens the
// agent's row of that reply in place (never a second row). An edit older, by its server time,
// than the one the row shows is refused. Whatever closes a stream here closes it for the room's
// timeline mapper too, so the mapper hands on pieces only of the text this row is growing.
class AgentStream
{
public:
    AgentStream(const MessageListModel &list, MessageWindow &window, RoomPersistence &persistence,
                RoomTimeline &timeline, ScrollMemory &scroll, MatrixTimelineMapper &mapper,
                const ReceivedMessageAnalytics &analytics);

    void applyDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts);
    // The end of the stream `streamId` with its whole text (the caller has turned an HTML document
    // into a card already). False when neither a stream nor a row here is that reply's: the end
    // is then a plain text for the caller to receive.
    [[nodiscard]] bool applyEnd(const QString &streamId, const TextBody &end, MessageSender sender, qint64 ts);

    bool beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts);
    void updateCurrentStreamingMessage(const QString &text, MessageSender sender);
    void finalizeStreamingMessage(const QString &text, MessageSender sender, qint64 ts);
    void discardStreamingMessage(const QString &streamId);
    void flushCurrentStream();

    // The window row showing the open stream, or none.
    std::shared_ptr<ChatMessage> streamingMessage() const;

    const std::optional<QString> &currentStreamId() const { return m_currentStreamId; }
    const QString &currentStreamText() const { return m_currentStreamText; }
    const std::optional<QUuid> &currentStreamMessageId() const { return m_currentStreamMessageId; }

private:
    // What the room knows of a reply it streamed while it lives.
    struct Reply {
        // The server time of the newest edit its row shows; 0 when unknown.
        qint64 editTs = 0;
        // Its arrival was counted ("message_received").
        bool counted = false;
    };

    // The row still grows for this sender: it is theirs and not settled yet.
    static bool isLive(const ChatMessage &message, MessageSender sender);
    // The agent's text row of the reply `streamId`, in memory or in the store; none when there is
    // none, when the message of that id is another kind of row, or when the store cannot be asked.
    std::shared_ptr<ChatMessage> replyRow(const QString &streamId, MessageSender sender) const;
    // An edit stamped `ts` is older than the one the reply's row shows.
    bool isOlderThanShown(const QString &streamId, qint64 ts) const;
    void noteEdit(const QString &streamId, qint64 ts);
    // Opens the stream `streamId` again on its row, which shows the next text in place; false
    // (logged) for an edit older than the row's.
    bool reopen(const std::shared_ptr<ChatMessage> &row, const QString &streamId, qint64 ts);
    // The stream `streamId` is no longer open here: nor is it for the timeline mapper.
    void closeMapperStream(const QString &streamId);
    std::shared_ptr<ChatMessage> newStreamingMessage(const QString &streamId, const QString &text, MessageSender sender,
                                                     const QDateTime &timestamp, MessageStatus status) const;
    void settleAbandoned(ChatMessage &message);
    void clearState();
    void raiseScrollRevision();

    const QString &roomId() const;

    const MessageListModel &m_list;
    MessageWindow &m_window;
    RoomPersistence &m_persistence;
    RoomTimeline &m_timeline;
    ScrollMemory &m_scroll;
    MatrixTimelineMapper &m_mapper;
    const ReceivedMessageAnalytics &m_analytics;
    std::optional<QString> m_currentStreamId;
    QString m_currentStreamText;
    std::optional<QUuid> m_currentStreamMessageId;
    QHash<QString, Reply> m_replies;
};
