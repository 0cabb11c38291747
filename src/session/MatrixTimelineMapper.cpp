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

namespace {

// The code point that ends just before `position`, and where it starts.
char32_t codePointBefore(const QString &text, qsizetype position, qsizetype &start)
{
    start = position - 1;
    const QChar last = text.at(start);
    if (last.isLowSurrogate() && start > 0 && text.at(start - 1).isHighSurrogate()) {
        --start;
        return QChar::surrogateToUcs4(text.at(start), last);
    }
    return last.unicode();
}

// The end of the code point that starts at `position`.
qsizetype codePointEnd(const QString &text, qsizetype position)
{
    const bool pair = text.at(position).isHighSurrogate() && position + 1 < text.size()
        && text.at(position + 1).isLowSurrogate();
    return position + (pair ? 2 : 1);
}

// Whether the text breaks at `position` of `text`, looked at from `from`, a break of the text, up
// to the end of the code point after `position`: what lies outside cannot change the answer.
bool breaksAt(const QString &text, qsizetype from, qsizetype position)
{
    const qsizetype to = codePointEnd(text, position);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, to - from);
    finder.setPosition(position - from);
    return finder.isAtBoundary();
}

// Whether a break after `c` is decided by `c` and the code point that follows alone. Joiners,
// regional indicators (paired by counting back) and marks and format characters (which may
// continue a sequence begun further back) need more of the text before them.
bool decidesAlone(char32_t c)
{
    if (c == 0x200D || (c >= 0x1F1E6 && c <= 0x1F1FF))
        return false;
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Symbol_Modifier:
        return false;
    default:
        return true;
    }
}

} // namespace

bool MatrixTimelineMapper::extendsByCharacters(const QString &body, const QString &previous)
{
    if (!body.startsWith(previous))
        return false;
    if (previous.isEmpty() || body.size() == previous.size())
        return true;
    // The code units match; the cut must also fall between two characters of the new body.
    // Whether it does depends on the few code points around it, so only those are read: back
    // from the cut to the nearest position whose break two code points decide, and one code
    // point past it. A streamed step then costs about as much as the comparison above.
    const qsizetype cut = previous.size();
    qsizetype position = cut;
    while (position > 0) {
        qsizetype start = 0;
        const char32_t before = codePointBefore(body, position, start);
        if (decidesAlone(before)) {
            const bool breaks = breaksAt(body, start, position);
            if (position == cut)
                return breaks;
            if (breaks)
                break;
        }
        position = start;
    }
    return breaksAt(body, position, cut);
}

QList<MatrixTimelineMapper::Emit> MatrixTimelineMapper::map(const QString &eventId, const QString &body,
                                                            const QString &senderId, bool isOwn, bool streaming)
{
    if (!m_seen.contains(eventId)) {
        m_seen.insert(eventId);
        m_bodyByEvent.insert(eventId, body);
        if (!streaming || isOwn)
            return {Emit::text(eventId, body, senderId, isOwn)};
        return startStream(eventId, body, senderId);
    }

    const QString previous = m_bodyByEvent.value(eventId);
    if (body == previous)
        return {};
    m_bodyByEvent.insert(eventId, body);
    if (m_activeStreamId != eventId) {
        // A streamed edit of a message no stream is growing: it goes on whole, as a stream of its
        // own, never as a piece against a text nobody is growing any more.
        if (!streaming || isOwn)
            return {};
        return startStream(eventId, body, senderId);
    }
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
    const QString sender = m_activeStreamSenderId.value_or(fallbackSenderId);
    m_activeStreamId.reset();
    m_activeStreamSenderId.reset();
    return Emit::end(streamId, m_bodyByEvent.value(streamId), sender);
}

void MatrixTimelineMapper::closeStream(const QString &streamId)
{
    if (m_activeStreamId != streamId)
        return;
    m_activeStreamId.reset();
    m_activeStreamSenderId.reset();
}
