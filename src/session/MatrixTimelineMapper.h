#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Turns one room's text events, in delivery order, into what the room view model shows: a
// complete message, a piece to append to the reply being streamed, or the end of that stream
// with its whole text. An agent streams a reply by replacing one message's body again and
// again, each time with the whole text so far; only the growth is handed on, so a long reply is
// not re-sent to the view on every replacement. A plain value: no threads, no I/O, no failures.
// It remembers every event it saw, so a repeated or unchanged event emits nothing; at most one
// stream is in progress at a time. A streamed edit of a message whose stream is not in progress
// (it ended, or its room closed it) starts that stream again with the edit's whole text: a piece
// is only ever handed on against the text the room itself is growing.
class MatrixTimelineMapper
{
public:
    struct Emit {
        enum class Kind { text, delta, end };
        Kind kind;
        // The message id for `text`, the stream id for `delta` and `end`.
        QString id;
        // The whole body for `text` and `end`, the appended piece for `delta`.
        QString body;
        QString senderId;
        // Only meaningful for `text`.
        bool isOwn = false;

        static Emit text(QString id, QString body, QString senderId, bool isOwn);
        static Emit delta(QString streamId, QString delta, QString senderId);
        static Emit end(QString streamId, QString body, QString senderId);

        bool operator==(const Emit &) const = default;
    };

    // One delivered text event: `streaming` says the caller treats it as part of a streamed
    // agent reply. Zero, one or two emissions, to be handled in order.
    QList<Emit> map(const QString &eventId, const QString &body, const QString &senderId, bool isOwn, bool streaming);
    // Ends the stream `streamId` when it is the one in progress; the end carries its last body.
    // `fallbackSenderId` names the sender when the stream has none recorded.
    std::optional<Emit> finishStream(const QString &streamId, const QString &fallbackSenderId);
    // The room closed the stream `streamId` on its own (a card before the rest of the reply, a
    // refused edit): it is no longer in progress here either, and emits nothing.
    void closeStream(const QString &streamId);

    const std::optional<QString> &activeStreamId() const { return m_activeStreamId; }
    const std::optional<QString> &activeStreamSenderId() const { return m_activeStreamSenderId; }
    bool hasSeen(const QString &eventId) const { return m_seen.contains(eventId); }

    // Whether `body` extends `previous` by whole user-perceived characters: a combining mark
    // added to the last character rewrites it rather than extending the text.
    static bool extendsByCharacters(const QString &body, const QString &previous);

private:
    // `eventId` becomes the stream in progress, its first piece the whole `body`; another stream
    // in progress ends first with its last body.
    QList<Emit> startStream(const QString &eventId, const QString &body, const QString &senderId);

    QSet<QString> m_seen;
    QHash<QString, QString> m_bodyByEvent;
    std::optional<QString> m_activeStreamId;
    std::optional<QString> m_activeStreamSenderId;
};
