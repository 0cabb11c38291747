/*
 * Grows one message row out of the pieces of a streamed reply and settles it when the reply ends.
 * applyDelta and applyEnd compare the incoming id with m_currentStreamId and then begin, extend,
 * reopen, finalize or discard the stream. The open stream is held as its id, its accumulated text
 * and the id of its row, and the row is looked up again on each use instead of being kept by
 * pointer. m_replies outlives the open stream, so a reply that comes back later still has its edit
 * time and its counted flag. A change to the row is followed by a raised scroll revision, and
 * finalizing, discarding or settling a row saves it.
 */
#include "rooms/AgentStream.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "protocol/InnerBody.h"
#include "rooms/EventValues.h"
#include "rooms/MessageListModel.h"
#include "rooms/MessageWindow.h"
#include "rooms/ReceivedMessageAnalytics.h"
#include "rooms/RoomPersistence.h"
#include "rooms/RoomTimeline.h"
#include "rooms/ScrollMemory.h"
#include "session/MatrixTimelineMapper.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"

#include <algorithm>
#include <utility>

// The collaborators are kept as references and not owned, so each of them must outlive this
// object.
AgentStream::AgentStream(const MessageListModel &list, MessageWindow &window, RoomPersistence &persistence,
                         RoomTimeline &timeline, ScrollMemory &scroll, MatrixTimelineMapper &mapper,
                         const ReceivedMessageAnalytics &analytics)
    : m_list(list)
    , m_window(window)
    , m_persistence(persistence)
    , m_timeline(timeline)
    , m_scroll(scroll)
    , m_mapper(mapper)
    , m_analytics(analytics)
{ }

const QString &AgentStream::roomId() const
{
    return m_persistence.roomId();
}

// Both conditions protect a row from being overwritten: one already settled, or one that belongs
// to the other sender, is not grown further, and the callers go on to their duplicate checks
// instead.
bool AgentStream::isLive(const ChatMessage &message, MessageSender sender)
{
    return message.sender() == sender && message.status() == MessageStatus::sending;
}

// Looks the row up by its own id and not by the stream id, because a takeover in
// beginStreamingMessage changes the stream id of a row that stays. It can return null while a
// stream is open, so callers must handle an open stream without a row.
std::shared_ptr<ChatMessage> AgentStream::streamingMessage() const
{
    if (!m_currentStreamMessageId)
        return nullptr;
    // Searched from the newest end: the streamed reply is nearly always the last row.
    const auto &window = m_list.messages();
    // The test compares before it decrements: with 3 rows the body sees 2, 1 and 0, and an empty
    // list never enters it.
    for (auto row = window.size(); row-- > 0;) {
        if (window.at(row)->id() == *m_currentStreamMessageId)
            return window.at(row);
    }
    // A reply the window's trim took out of the list, or one reopened on a row outside it.
    for (const auto &held : m_window.heldRows()) {
        if (held->id() == *m_currentStreamMessageId)
            return held;
    }
    return nullptr;
}

// Memory is asked before the store, so a row already loaded is returned as the object the window
// uses. Replies of other senders are never reopened, which is why they get null at once.
std::shared_ptr<ChatMessage> AgentStream::replyRow(const QString &streamId, MessageSender sender) const
{
    const auto isAgentText = [](const ChatMessage &message) {
        return message.sender() == MessageSender::agent && message.kind() == MessageKind::message;
    };
    if (sender != MessageSender::agent)
        return nullptr;
    // A match in memory settles the question: if it is not an agent text, the answer is null and
    // the store is not asked.
    if (const auto row = m_window.findMessage([&](const ChatMessage &message) { return message.msgId() == streamId; }))
        return isAgentText(*row) ? row : nullptr;
    const std::shared_ptr<ModelContext> &context = m_persistence.modelContext();
    if (!context)
        return nullptr;
    try {
        const auto stored = context->fetch<ChatMessage>(FetchDescriptor()
                                                            .whereEqual(QStringLiteral("msgId"), streamId)
                                                            .whereEqual(QStringLiteral("roomId"), roomId())
                                                            .limit(1));
        if (!stored.isEmpty() && isAgentText(*stored.first()))
            return stored.first();
    } catch (...) {
        // Refused as a duplicate: the look-up that found one failed closed and was reported.
    }
    return nullptr;
}

// Compares only when both times are known, that is at least 1. With 2000 shown, an edit of 1500 is
// older, while 2000 and 0 are not. An unknown stream reads as 0 through value(), which adds no
// entry to m_replies.
bool AgentStream::isOlderThanShown(const QString &streamId, qint64 ts) const
{
    const qint64 shown = m_replies.value(streamId).editTs;
    return ts >= 1 && shown >= 1 && ts < shown;
}

void AgentStream::noteEdit(const QString &streamId, qint64 ts)
{
    if (ts < 1)
        return;
    Reply &reply = m_replies[streamId];
    // The maximum keeps the time from running backwards: after 2000, noting 1500 leaves 2000.
    reply.editTs = std::max(reply.editTs, ts);
}

void AgentStream::closeMapperStream(const QString &streamId)
{
    m_mapper.closeStream(streamId);
}

bool AgentStream::reopen(const std::shared_ptr<ChatMessage> &row, const QString &streamId, qint64 ts)
{
    // Checked before anything is changed, so a refused edit leaves the stream that is open now
    // untouched.
    if (isOlderThanShown(streamId, ts)) {
        AppLog::info(QStringLiteral("🧵 skipping older edit stream_id=") + streamId);
        return false;
    }
    // Another open stream ends here, its row finished as it is.
    if (const std::shared_ptr<ChatMessage> previous = streamingMessage();
        previous && previous != row && previous->status() == MessageStatus::sending)
        settleAbandoned(*previous);
    // The old id must reach the mapper before the next line overwrites it; reopening the same
    // stream keeps the mapper's one open.
    if (m_currentStreamId && *m_currentStreamId != streamId)
        closeMapperStream(*m_currentStreamId);
    m_currentStreamId = streamId;
    // Starts empty although the row has text, because the next delta carries the whole reply and
    // applyDelta appends. Starting from "Hel", a delta of "Hello" would give "HelHello".
    m_currentStreamText = QString();
    m_currentStreamMessageId = row->id();
    // Back to sending, so that isLive accepts the row and the next update or finalize writes into
    // it.
    row->setStatus(MessageStatus::sending);
    // A row found only in the store stays in memory while it grows.
    if (!m_window.findMessage([&](const ChatMessage &message) { return message.id() == row->id(); }))
        m_window.hold(row);
    noteEdit(streamId, ts);
    AppLog::info(QStringLiteral("🧵 reopened agent message room=%1 msg_id=%2").arg(roomId(), streamId));
    raiseScrollRevision();
    return true;
}

// The stream id is stored as both msgId and matrixEventId, and replyRow later finds the row by
// msgId. The row's own id is a fresh UUID, which is what m_currentStreamMessageId records.
std::shared_ptr<ChatMessage> AgentStream::newStreamingMessage(const QString &streamId, const QString &text,
                                                              MessageSender sender, const QDateTime &timestamp,
                                                              MessageStatus status) const
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = streamId,
        .text = text,
        .sender = sender,
        .timestamp = timestamp,
        .status = status,
        .roomId = roomId(),
        .matrixEventId = streamId,
        .kindRaw = rawValue(MessageKind::message),
    });
}

void AgentStream::raiseScrollRevision()
{
    m_scroll.raiseScrollRevision();
}

// Closes the mapper's stream while the id is still known, then forgets the open stream. m_replies
// stays, since a reopened reply must still be checked for age and counted once.
void AgentStream::clearState()
{
    if (m_currentStreamId)
        closeMapperStream(*m_currentStreamId);
    m_currentStreamId.reset();
    m_currentStreamMessageId.reset();
    m_currentStreamText = QString();
}

// An unset m_currentStreamId differs from any id, so the first delta begins a stream. When
// beginning is refused, the delta is dropped.
void AgentStream::applyDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts)
{
    if (m_currentStreamId != streamId && !beginStreamingMessage(streamId, sender, ts))
        return;
    noteEdit(streamId, ts);
    m_currentStreamText += delta;
    // The row gets the whole accumulated text each time, not the piece: after "Hel" and "lo" it is
    // set to "Hello".
    updateCurrentStreamingMessage(m_currentStreamText, sender);
}

// Opens the stream in one of three ways: on the reply's existing row, on the live row of the
// stream it replaces, or on a new row. True means that a row is ready for the text.
bool AgentStream::beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts)
{
    if (m_timeline.messageExists(streamId)) {
        // No stream is open for this reply: the delta is its whole text, shown in its own row.
        if (const std::shared_ptr<ChatMessage> row = replyRow(streamId, sender)) {
            if (reopen(row, streamId, ts))
                return true;
        } else {
            AppLog::info(QStringLiteral("🧵 beginStreamingMessage skipping duplicate stream_id=") + streamId);
        }
        closeMapperStream(streamId);
        return false;
    }
    if (m_currentStreamId && *m_currentStreamId != streamId)
        closeMapperStream(*m_currentStreamId);
    // Only the id and the text are replaced here. m_currentStreamMessageId still names the
    // replaced stream's row, and the look-up below depends on that.
    m_currentStreamId = streamId;
    m_currentStreamText = QString();
    if (const std::shared_ptr<ChatMessage> previous = streamingMessage()) {
        if (isLive(*previous, sender)) {
            // The row keeps its place and time; only what it shows and its ids change.
            previous->setText(QString());
            // The row's own id does not change, so m_currentStreamMessageId goes on finding it
            // under the new stream id.
            previous->setMsgId(streamId);
            previous->setMatrixEventId(streamId);
            raiseScrollRevision();
            return true;
        }
        if (previous->status() == MessageStatus::sending)
            settleAbandoned(*previous);
    }
    const auto message = newStreamingMessage(streamId, QString(), sender, EventValues::messageTime(ts), MessageStatus::sending);
    if (!m_timeline.insertMessage(message, QStringLiteral("stream_begin")))
        return false;
    m_currentStreamMessageId = message->id();
    raiseScrollRevision();
    return true;
}

void AgentStream::settleAbandoned(ChatMessage &message)
{
    // No stream will finish this row any more; left sending it would look unfinished for ever
    // and stop every trim of the window.
    message.setStatus(MessageStatus::sent);
    AppLog::info(QStringLiteral("🧵 settled replaced streaming message room=%1 msg_id=%2")
                     .arg(roomId(), orNil(message.msgId())));
    // Saved at once, because no finalize will follow for this row.
    m_persistence.persistContext();
}

// Writes into the live row if there is one. Without one it inserts a row for the open stream,
// unless a message with that id exists already, which would make a second row for one reply.
void AgentStream::updateCurrentStreamingMessage(const QString &text, MessageSender sender)
{
    if (const std::shared_ptr<ChatMessage> message = streamingMessage(); message && isLive(*message, sender)) {
        message->setText(text);
        raiseScrollRevision();
        return;
    }
    if (!m_currentStreamId) {
        AppLog::info(QStringLiteral("🧵 updateCurrentStreamingMessage missing stream_id room=") + roomId());
        return;
    }
    if (m_timeline.messageExists(*m_currentStreamId)) {
        AppLog::info(QStringLiteral("🧵 updateCurrentStreamingMessage skipping duplicate stream_id=") + *m_currentStreamId);
        raiseScrollRevision();
        return;
    }
    // No server time reaches this method, so a row made here carries the current time.
    const auto message = newStreamingMessage(*m_currentStreamId, text, sender, QDateTime::currentDateTimeUtc(),
                                             MessageStatus::sending);
    if (!m_timeline.insertMessage(message, QStringLiteral("stream_update")))
        return;
    m_currentStreamMessageId = message->id();
    raiseScrollRevision();
}

// Settles the live row, or inserts the finished reply when no row is live and none exists under
// its id. The state is cleared in either case, so the stream is closed afterwards even if its row
// was missing.
void AgentStream::finalizeStreamingMessage(const QString &text, MessageSender sender, qint64 ts)
{
    // An end older than the edit the row shows closes the stream but leaves its text.
    const bool older = m_currentStreamId && isOlderThanShown(*m_currentStreamId, ts);
    if (const std::shared_ptr<ChatMessage> message = streamingMessage(); message && isLive(*message, sender)) {
        // The end's text is the reply as sent; it replaces what the deltas added up to.
        if (!older)
            message->setText(text);
        // Set for an older end too: the text is kept, but the row must not stay sending.
        message->setStatus(MessageStatus::sent);
    } else if (m_currentStreamId) {
        if (m_timeline.messageExists(*m_currentStreamId)) {
            AppLog::info(QStringLiteral("🧵 finalize skipping duplicate stream_id=") + *m_currentStreamId);
        } else {
            m_timeline.insertMessage(
                newStreamingMessage(*m_currentStreamId, text, sender, EventValues::messageTime(ts), MessageStatus::sent),
                QStringLiteral("stream_finalize"));
        }
    }
    // A reply reopened after its stream closed is still the one reply: it counts once.
    const bool counted = m_currentStreamId && std::exchange(m_replies[*m_currentStreamId].counted, true);
    // The exchange returns the earlier flag while setting it: false at the first end, which is
    // tracked, and true at the end of a reopened reply, which is not.
    if (sender == MessageSender::agent && !counted)
        m_analytics.track(QStringLiteral("text"));
    // Must come before clearState, which resets the id used here.
    if (m_currentStreamId && !older)
        noteEdit(*m_currentStreamId, ts);
    clearState();
    m_persistence.persistContext();
    raiseScrollRevision();
}

// Withdraws the reply only if it is the open stream; for any other id, rows and state stay as they
// are.
void AgentStream::discardStreamingMessage(const QString &streamId)
{
    if (m_currentStreamId == streamId) {
        if (const std::shared_ptr<ChatMessage> message = streamingMessage()) {
            m_window.removeFromWindow(*message);
            if (const std::shared_ptr<ModelContext> &context = m_persistence.modelContext())
                context->remove(message);
            // The removal from the context is pending until this save.
            m_persistence.persistContext();
        }
        if (m_currentStreamId == streamId)
            clearState();
    }
    raiseScrollRevision();
}

// Ends the open stream with what has arrived so far. Text of nothing but white space leaves no
// message: its row is withdrawn.
void AgentStream::flushCurrentStream()
{
    if (!m_currentStreamId)
        return;
    if (m_currentStreamText.trimmed().isEmpty()) {
        // Passed as a copy, because the parameter is a reference and clearState resets the
        // optional that holds the id.
        discardStreamingMessage(QString(*m_currentStreamId));
        return;
    }
    const std::shared_ptr<ChatMessage> message = streamingMessage();
    // A message made by finalize now carries the current time.
    finalizeStreamingMessage(QString(m_currentStreamText), message ? message->sender() : MessageSender::agent, 0);
}

// True tells the caller that the end is dealt with, which includes ends that were refused as older
// or skipped as duplicates.
bool AgentStream::applyEnd(const QString &streamId, const TextBody &end, MessageSender sender, qint64 ts)
{
    // Tested first, so the text of a withdrawn reply is never applied; a missing flag counts as
    // false.
    if (end.reset.value_or(false)) {
        discardStreamingMessage(streamId);
        return true;
    }
    if (m_currentStreamId == streamId) {
        finalizeStreamingMessage(end.text, sender, ts);
        return true;
    }
    if (m_timeline.messageExists(streamId)) {
        // With no stream open, the end's whole text goes into the reply's row, unless the row
        // already shows it as sent.
        if (const std::shared_ptr<ChatMessage> row = m_currentStreamId ? nullptr : replyRow(streamId, sender);
            row && (row->text() != end.text || row->status() == MessageStatus::sending)) {
            // An end older than the shown edit is refused by reopen, and the row then keeps its
            // text and status.
            if (reopen(row, streamId, ts))
                finalizeStreamingMessage(end.text, sender, ts);
            return true;
        }
        AppLog::info(QStringLiteral("🧵 textEnd skipping duplicate stream_id=") + streamId);
        return true;
    }
    // An end for another stream than the open one leaves the open one alone.
    return m_currentStreamId.has_value();
}
