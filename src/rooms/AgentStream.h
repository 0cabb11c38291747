#pragma once

#include "store/ChatMessage.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class RoomViewModel;
struct TextBody;

// The agent reply being streamed into one room: at most one open stream, shown by one message
// row (the streaming message) whose text grows with each delta while its status is sending. The
// stream ends with its final text (sent, saved, counted as received), is withdrawn (row removed
// from the list and the store), or becomes an HTML card. A delta for another stream takes over a
// streaming row still live for the same sender; a row it does not take over is settled to sent
// at once rather than left sending for ever. Deltas change memory only; ends save. Main thread
// only; the room view model carries the entry points under the same names.
class AgentStream
{
public:
    explicit AgentStream(RoomViewModel &room);

    void applyDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts);
    void applyEnd(const QString &streamId, const TextBody &end, MessageSender sender, bool isOwn, qint64 ts);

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
    // The row still grows for this sender: it is theirs and not settled yet.
    static bool isLive(const ChatMessage &message, MessageSender sender);
    std::shared_ptr<ChatMessage> newStreamingMessage(const QString &streamId, const QString &text, MessageSender sender,
                                                     const QDateTime &timestamp, MessageStatus status) const;
    void settleAbandoned(ChatMessage &message);
    void clearState();
    void raiseScrollRevision();

    RoomViewModel &m_room;
    std::optional<QString> m_currentStreamId;
    QString m_currentStreamText;
    std::optional<QUuid> m_currentStreamMessageId;
};
