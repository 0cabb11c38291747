/*
 * Turns successive bodies of text events into whole messages, appended pieces and stream ends, by
 * comparing each body with the last one stored for its event. map decides which of these applies
 * and hands the opening of a stream to startStream, while finishStream and closeStream end one
 * from outside. They all share the active stream's id and sender, which are set and cleared
 * together. Stored bodies outlive their stream, so later edits still have something to compare
 * with.
 */
#include "session/MatrixTimelineMapper.h"

#include <QTextBoundaryFinder>

MatrixTimelineMapper::Emit MatrixTimelineMapper::Emit::text(QString id, QString body, QString senderId, bool isOwn)
{
    return Emit{Kind::text, std::move(id), std::move(body), std::move(senderId), isOwn};
}

MatrixTimelineMapper::Emit MatrixTimelineMapper::Emit::delta(QString streamId, QString delta, QString senderId)
{
    return Emit{Kind::delta, std::move(streamId), std::move(delta), std::move(senderId), false};
}

MatrixTimelineMapper::Emit MatrixTimelineMapper::Emit::end(QString streamId, QString body, QString senderId)
{
    return Emit{Kind::end, std::move(streamId), std::move(body), std::move(senderId), false};
}

// Lengths and positions are UTF-16 code units. From "ab" to "abc" the cut at 2 is a character
// boundary, so the result is true. From "e" to "e" plus a combining accent the prefix matches, but
// the cut at 1 falls inside one character and the result is false.
bool MatrixTimelineMapper::extendsByCharacters(const QString &body, const QString &previous)
{
    if (!body.startsWith(previous))
        return false;
    if (previous.isEmpty() || body.size() == previous.size())
        return true;
    // The code units match; the cut must also fall between two characters of the new body.
    // The finder looks at the whole body once, so each replacement costs time linear in its length.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, body);
    finder.setPosition(int(previous.size()));
    return finder.isAtBoundary();
}

QList<MatrixTimelineMapper::Emit> MatrixTimelineMapper::map(const QString &eventId, const QString &body,
                                                            const QString &senderId, bool isOwn, bool streaming)
{
    if (!m_seen.contains(eventId)) {
        m_seen.insert(eventId);
        m_bodyByEvent.insert(eventId, body);
        // The user's own messages never open a stream, whatever the flag says. A whole message
        // also leaves a stream in progress on another event untouched.
        if (!streaming || isOwn)
            return {Emit::text(eventId, body, senderId, isOwn)};
        return startStream(eventId, body, senderId);
    }

    const QString previous = m_bodyByEvent.value(eventId);
    if (body == previous)
        return {};
    // Stored before the cases below, so the body is kept even when nothing is emitted, and the
    // next edit is compared with this one.
    m_bodyByEvent.insert(eventId, body);
    // An empty optional differs from every id, so this branch also covers having no stream at all.
    if (m_activeStreamId != eventId) {
        // A streamed edit of a message no stream is growing: it goes on whole, as a stream of its
        // own, never as a piece against a text nobody is growing any more.
        if (!streaming || isOwn)
            return {};
        return startStream(eventId, body, senderId);
    }
    // A body going from "Hel" to "Hello" emits just "lo". One going from "Hello" to "Help" cannot
    // be appended, so the stream ends with the full new text.
    if (extendsByCharacters(body, previous))
        return {Emit::delta(eventId, body.mid(previous.size()), senderId)};
    m_activeStreamId.reset();
    m_activeStreamSenderId.reset();
    return {Emit::end(eventId, body, senderId)};
}

QList<MatrixTimelineMapper::Emit> MatrixTimelineMapper::startStream(const QString &eventId, const QString &body,
                                                                    const QString &senderId)
{
    QList<Emit> result;
    // The old stream's end goes in before the new first piece. With A at "Hi" and B arriving as
    // "Yo", the list is end(A, "Hi"), then delta(B, "Yo").
    if (m_activeStreamId && *m_activeStreamId != eventId) {
        result.append(Emit::end(*m_activeStreamId, m_bodyByEvent.value(*m_activeStreamId),
                                m_activeStreamSenderId.value_or(senderId)));
    }
    m_activeStreamId = eventId;
    m_activeStreamSenderId = senderId;
    result.append(Emit::delta(eventId, body, senderId));
    return result;
}

std::optional<MatrixTimelineMapper::Emit> MatrixTimelineMapper::finishStream(const QString &streamId,
                                                                           const QString &fallbackSenderId)
{
    if (m_activeStreamId != streamId)
        return std::nullopt;
    // Read before the reset below, which would otherwise leave only the fallback.
    const QString sender = m_activeStreamSenderId.value_or(fallbackSenderId);
    m_activeStreamId.reset();
    m_activeStreamSenderId.reset();
    return Emit::end(streamId, m_bodyByEvent.value(streamId), sender);
}

// Only the active pair is cleared. The event stays seen and its body stored, so an unchanged
// repeat still emits nothing.
void MatrixTimelineMapper::closeStream(const QString &streamId)
{
    if (m_activeStreamId != streamId)
        return;
    m_activeStreamId.reset();
    m_activeStreamSenderId.reset();
}
