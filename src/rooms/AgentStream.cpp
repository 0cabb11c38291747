#include "rooms/AgentStream.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "protocol/InnerBody.h"
#include "rooms/EventValues.h"
#include "rooms/RoomViewModel.h"
#include "rooms/TextEventHandler.h"
#include "store/ModelContext.h"

AgentStream::AgentStream(RoomViewModel &room)
    : m_room(room)
{ }

bool AgentStream::isLive(const ChatMessage &message, MessageSender sender)
{
    return message.sender() == sender && message.status() == MessageStatus::sending;
}

std::shared_ptr<ChatMessage> AgentStream::streamingMessage() const
{
    if (!m_currentStreamMessageId)
        return nullptr;
    // Searched from the newest end: the streamed reply is nearly always the last row.
    const auto &window = m_room.messages()->messages();
    for (auto row = window.size(); row-- > 0;) {
        if (window.at(row)->id() == *m_currentStreamMessageId)
            return window.at(row);
    }
    return nullptr;
}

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
        .roomId = m_room.roomId(),
        .matrixEventId = streamId,
        .kindRaw = rawValue(MessageKind::message),
    });
}

void AgentStream::raiseScrollRevision()
{
    m_room.setScrollRevision(m_room.scrollRevision() + 1);
}

void AgentStream::clearState()
{
    m_currentStreamId.reset();
    m_currentStreamMessageId.reset();
    m_currentStreamText = QString();
}

void AgentStream::applyDelta(const QString &streamId, const QString &delta, MessageSender sender, qint64 ts)
{
    if (m_currentStreamId != streamId && !beginStreamingMessage(streamId, sender, ts))
        return;
    m_currentStreamText += delta;
    updateCurrentStreamingMessage(m_currentStreamText, sender);
}

bool AgentStream::beginStreamingMessage(const QString &streamId, MessageSender sender, qint64 ts)
{
    if (m_room.messageExists(streamId)) {
        AppLog::info(QStringLiteral("🧵 beginStreamingMessage skipping duplicate stream_id=") + streamId);
        return false;
    }
    m_currentStreamId = streamId;
    m_currentStreamText = QString();
    if (const std::shared_ptr<ChatMessage> previous = streamingMessage()) {
        if (isLive(*previous, sender)) {
            // The row keeps its place and time; only what it shows and its ids change.
            previous->setText(QString());
            previous->setMsgId(streamId);
            previous->setMatrixEventId(streamId);
            raiseScrollRevision();
            return true;
        }
        if (previous->status() == MessageStatus::sending)
            settleAbandoned(*previous);
    }
    const auto message = newStreamingMessage(streamId, QString(), sender, EventValues::messageTime(ts), MessageStatus::sending);
    if (!m_room.insertMessage(message, QStringLiteral("stream_begin")))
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
                     .arg(m_room.roomId(), orNil(message.msgId())));
    m_room.persistContext();
}

void AgentStream::updateCurrentStreamingMessage(const QString &text, MessageSender sender)
{
    if (const std::shared_ptr<ChatMessage> message = streamingMessage(); message && isLive(*message, sender)) {
        message->setText(text);
        raiseScrollRevision();
        return;
    }
    if (!m_currentStreamId) {
        AppLog::info(QStringLiteral("🧵 updateCurrentStreamingMessage missing stream_id room=") + m_room.roomId());
        return;
    }
    if (m_room.messageExists(*m_currentStreamId)) {
        AppLog::info(QStringLiteral("🧵 updateCurrentStreamingMessage skipping duplicate stream_id=") + *m_currentStreamId);
        raiseScrollRevision();
        return;
    }
    const auto message = newStreamingMessage(*m_currentStreamId, text, sender, QDateTime::currentDateTimeUtc(),
                                             MessageStatus::sending);
    if (!m_room.insertMessage(message, QStringLiteral("stream_update")))
        return;
    m_currentStreamMessageId = message->id();
    raiseScrollRevision();
}

void AgentStream::finalizeStreamingMessage(const QString &text, MessageSender sender, qint64 ts)
{
    if (const std::shared_ptr<ChatMessage> message = streamingMessage(); message && isLive(*message, sender)) {
        // The end's text is the reply as sent; it replaces what the deltas added up to.
        message->setText(text);
        message->setStatus(MessageStatus::sent);
    } else if (m_currentStreamId) {
        if (m_room.messageExists(*m_currentStreamId)) {
            AppLog::info(QStringLiteral("🧵 finalize skipping duplicate stream_id=") + *m_currentStreamId);
        } else {
            m_room.insertMessage(
                newStreamingMessage(*m_currentStreamId, text, sender, EventValues::messageTime(ts), MessageStatus::sent),
                QStringLiteral("stream_finalize"));
        }
    }
    if (sender == MessageSender::agent)
        m_room.trackMessageReceived(QStringLiteral("text"));
    clearState();
    m_room.persistContext();
    raiseScrollRevision();
}

void AgentStream::discardStreamingMessage(const QString &streamId)
{
    if (m_currentStreamId == streamId) {
        if (const std::shared_ptr<ChatMessage> message = streamingMessage()) {
            m_room.removeFromWindow(*message);
            if (const std::shared_ptr<ModelContext> &context = m_room.modelContext())
                context->remove(message);
            m_room.persistContext();
        }
        if (m_currentStreamId == streamId)
            clearState();
    }
    raiseScrollRevision();
}

void AgentStream::flushCurrentStream()
{
    if (!m_currentStreamId)
        return;
    if (m_currentStreamText.trimmed().isEmpty()) {
        discardStreamingMessage(QString(*m_currentStreamId));
        return;
    }
    const std::shared_ptr<ChatMessage> message = streamingMessage();
    // A message made by finalize now carries the current time.
    finalizeStreamingMessage(QString(m_currentStreamText), message ? message->sender() : MessageSender::agent, 0);
}

void AgentStream::applyEnd(const QString &streamId, const TextBody &end, MessageSender sender, bool isOwn, qint64 ts)
{
    if (end.reset.value_or(false)) {
        discardStreamingMessage(streamId);
        return;
    }
    if (!isOwn) {
        if (const std::optional<QString> html = TextEventHandler::extractHtmlDocument(end.text)) {
            discardStreamingMessage(streamId);
            AppLog::info(QStringLiteral("🃏 text→card fallback (live stream end) room=%1 stream=%2 len=%3")
                             .arg(m_room.roomId(), streamId, QString::number(html->size())));
            m_room.insertHtmlCard(*html, streamId, sender, ts);
            return;
        }
    }
    if (m_currentStreamId == streamId) {
        finalizeStreamingMessage(end.text, sender, ts);
        return;
    }
    if (m_room.messageExists(streamId)) {
        AppLog::info(QStringLiteral("🧵 textEnd skipping duplicate stream_id=") + streamId);
        return;
    }
    // An end for another stream than the open one leaves the open one alone.
    if (m_currentStreamId)
        return;
    m_room.receiveText(end.text, streamId, sender, ts);
}
