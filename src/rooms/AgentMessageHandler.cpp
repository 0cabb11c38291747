/*
 * Routes each inner message of a room by its body type. Text, images, audio and HTML cards become
 * chat messages through receive(), which fills a waiting placeholder, drops a repeat or inserts a
 * new message; settleInsert() then does the follow-up work, for real inserts only. Deltas and
 * stream ends go to the stream, with receiveText() as the fallback for an end the stream does not
 * take. Statuses go to the busy state, acks change a message already in the window, and tool
 * starts add a chip on a path of their own.
 */
#include "rooms/AgentMessageHandler.h"

#include "core/AppLog.h"
#include "rooms/AgentBusyState.h"
#include "rooms/AgentStream.h"
#include "rooms/EventValues.h"
#include "rooms/MessageListModel.h"
#include "rooms/MessageWindow.h"
#include "rooms/PlaceholderContent.h"
#include "rooms/ReceivedMessageAnalytics.h"
#include "rooms/RoomPersistence.h"
#include "rooms/RoomTimeline.h"
#include "rooms/ScrollMemory.h"
#include "rooms/TextEventHandler.h"

#include <QUuid>

AgentMessageHandler::AgentMessageHandler(const MessageListModel &list, MessageWindow &window,
                                         RoomPersistence &persistence, RoomTimeline &timeline, ScrollMemory &scroll,
                                         AgentStream &stream, AgentBusyState &busy,
                                         const ReceivedMessageAnalytics &analytics)
    : m_list(list)
    , m_window(window)
    , m_persistence(persistence)
    , m_timeline(timeline)
    , m_scroll(scroll)
    , m_stream(stream)
    , m_busy(busy)
    , m_analytics(analytics)
{ }

const QString &AgentMessageHandler::roomId() const
{
    return m_persistence.roomId();
}

// Messages built by receive() carry one value in both ids, but a tool chip has only a msgId, so a
// match on either one counts.
bool AgentMessageHandler::matchesEventOrMsgId(const ChatMessage &message, const QString &id)
{
    return message.msgId() == id || message.matrixEventId() == id;
}

// Decodes all of the text or none of it, where Qt's default would skip illegal characters and
// return damaged bytes: "QUJD" gives "ABC", "QU*D" gives none. Empty text is no error and gives
// empty bytes.
std::optional<QByteArray> AgentMessageHandler::strictBase64(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

void AgentMessageHandler::handleInnerMessage(const InnerMessage &message)
{
    const bool own = message.from && message.from->role == SenderRole::App;
    if (own) {
        // A message from the app itself may already be held under this event id. The loaded window
        // is asked first, then the store, which also covers messages outside the window. A hit
        // ends the handling whatever the body type.
        if (m_window.findMessage([&](const ChatMessage &held) { return held.matrixEventId() == message.id; }))
            return;
        if (m_persistence.storedEventExists(message.id))
            return;
    }
    const MessageSender sender = EventValues::senderOf(own);
    const InnerBody &body = message.body;
    switch (body.type()) {
    case InnerMessageType::Text:
        receiveText(body.get<TextBody>()->text, message.id, sender, message.ts);
        return;
    case InnerMessageType::Image:
        receiveImage(body.get<ImageBody>()->dataBase64, message.id, sender, message.ts);
        return;
    case InnerMessageType::Audio: {
        const AudioBody &audio = *body.get<AudioBody>();
        receiveAudio(audio.dataBase64, audio.mimeType, audio.durationMs, audio.waveform, message.id, sender, message.ts);
        return;
    }
    case InnerMessageType::TextDelta: {
        const TextDeltaBody &delta = *body.get<TextDeltaBody>();
        // A delta without a stream id uses its own message id as the stream. The end below falls
        // back the same way, so the two meet only when both name the stream.
        m_stream.applyDelta(delta.streamId.value_or(message.id), delta.delta, sender, message.ts);
        return;
    }
    case InnerMessageType::TextEnd: {
        const TextBody &end = *body.get<TextBody>();
        applyStreamEnd(end.streamId.value_or(message.id), end, sender, own, message.ts);
        return;
    }
    case InnerMessageType::Status:
        m_busy.applyStatus(message);
        return;
    case InnerMessageType::Ack:
        // Only the plug-in's acks count; one from the app or without a sender is ignored.
        if (message.from && message.from->role == SenderRole::Plugin)
            applyAck(body.get<AckBody>()->refs);
        return;
    case InnerMessageType::ToolStart: {
        const ToolStartBody &tool = *body.get<ToolStartBody>();
        addToolCallChip(tool.toolId, tool.name, tool.icon, sender, message.ts);
        return;
    }
    // The chip is complete once the tool starts, so later tool events change nothing here.
    case InnerMessageType::ToolDelta:
    case InnerMessageType::ToolEnd:
        return;
    }
}

void AgentMessageHandler::applyStreamEnd(const QString &streamId, const TextBody &end, MessageSender sender,
                                         bool isOwn, qint64 ts)
{
    // An end that carries a whole HTML document is shown as a card instead of text. Own ends and
    // ends marked as a reset skip this and stay text.
    if (!end.reset.value_or(false) && !isOwn) {
        if (const std::optional<QString> html = TextEventHandler::extractHtmlDocument(end.text)) {
            // The partly streamed text goes first, since the card takes over the same stream id
            // and would otherwise stand beside it or count as a repeat.
            m_stream.discardStreamingMessage(streamId);
            AppLog::info(QStringLiteral("🃏 text→card fallback (live stream end) room=%1 stream=%2 len=%3")
                             .arg(roomId(), streamId, QString::number(html->size())));
            insertHtmlCard(*html, streamId, sender, ts);
            return;
        }
    }
    // When the stream does not take the end, its full text comes in as an ordinary message under
    // the stream id, so the reply is not lost.
    if (!m_stream.applyEnd(streamId, end, sender, ts))
        receiveText(end.text, streamId, sender, ts);
}

// True only when a new message was inserted. Filling a placeholder and meeting a repeat both give
// false, so callers skip settleInsert() for them.
bool AgentMessageHandler::receive(const PlaceholderContent &content, const QString &msgId, MessageSender sender,
                                  qint64 ts, const QString &reason)
{
    // Tried before the repeat check: both go by msgId, so a placeholder standing under that id
    // would pass for a repeat and the content would be dropped.
    if (m_timeline.upgradeUnavailablePlaceholder(msgId, sender, content))
        return false;
    if (m_timeline.messageExists(msgId))
        return false;
    auto message = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = msgId,
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = roomId(),
        .matrixEventId = msgId,
    });
    // Filled in before the insert, so the timeline receives a complete message.
    content.applyTo(*message);
    return m_timeline.insertMessage(message, reason);
}

// Call it only after a successful insert. An empty kind means nothing is tracked, as for text and
// tool chips; other kinds are tracked only when the agent sent them.
void AgentMessageHandler::settleInsert(MessageSender sender, const QString &analyticsKind)
{
    if (!analyticsKind.isEmpty() && sender == MessageSender::agent)
        m_analytics.track(analyticsKind);
    m_persistence.persistContext();
    m_scroll.raiseScrollRevision();
}

void AgentMessageHandler::receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts)
{
    // Trimming serves only this test; text that is not blank is passed on with its outer spaces
    // and line breaks.
    if (text.trimmed().isEmpty())
        return;
    if (receive(PlaceholderContent::text(text), msgId, sender, ts, QStringLiteral("receive_text")))
        settleInsert(sender, QString());
}

void AgentMessageHandler::receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts)
{
    // Decoded before receive(), so a broken image neither fills a placeholder nor takes up the id.
    const std::optional<QByteArray> bytes = strictBase64(dataBase64);
    if (!bytes)
        return;
    if (receive(PlaceholderContent::image(*bytes), msgId, sender, ts, QStringLiteral("receive_image")))
        settleInsert(sender, QStringLiteral("image"));
}

void AgentMessageHandler::receiveAudio(const QString &dataBase64, const QString &mimeType, qint64 durationMs,
                                       const QList<float> &waveform, const QString &msgId, MessageSender sender,
                                       qint64 ts)
{
    const std::optional<QByteArray> bytes = strictBase64(dataBase64);
    if (!bytes)
        return;
    if (receive(PlaceholderContent::audio(*bytes, mimeType, durationMs, waveform), msgId, sender, ts,
                QStringLiteral("receive_audio")))
        settleInsert(sender, QStringLiteral("audio"));
}

void AgentMessageHandler::applyAck(const QString &refs)
{
    // Looks only in the window, so an ack for a message outside it has no effect.
    const std::shared_ptr<ChatMessage> message
        = m_window.findMessage([&](const ChatMessage &held) { return matchesEventOrMsgId(held, refs); });
    // Moves forward only: a message in any other status keeps it, and a repeated ack finds
    // "delivered" and saves nothing.
    if (message && (message->status() == MessageStatus::sending || message->status() == MessageStatus::sent)) {
        message->setStatus(MessageStatus::delivered);
        m_persistence.persistContext();
    }
}

void AgentMessageHandler::addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                                          MessageSender sender, qint64 ts)
{
    AppLog::info(QStringLiteral("🔧 toolCall chip room=%1 id=%2 name=%3").arg(roomId(), toolId, name));
    // The tool id is what marks a repeat. The chip's msgId is freshly made each time, so a lookup
    // by message id could not find the earlier chip.
    for (const auto &message : m_list.messages()) {
        if (message->kind() == MessageKind::toolCall && message->toolId() == toolId)
            return;
    }
    // One UUID serves as both ids; the msgId is its text in upper case without braces. No
    // matrixEventId is set.
    const QUuid id = QUuid::createUuid();
    auto chip = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = id,
        .msgId = id.toString(QUuid::WithoutBraces).toUpper(),
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = roomId(),
        .kindRaw = rawValue(MessageKind::toolCall),
        .toolId = toolId,
        .toolName = name,
        .toolIcon = icon,
    });
    if (m_timeline.insertMessage(chip, QStringLiteral("tool_call")))
        settleInsert(sender, QString());
}

void AgentMessageHandler::insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts)
{
    // Tested before the flush, so a blank card leaves the running stream alone.
    if (html.trimmed().isEmpty())
        return;
    // A card ends the reply being streamed before it, also when the card itself is a repeat.
    m_stream.flushCurrentStream();
    if (receive(PlaceholderContent::card(html), msgId, sender, ts, QStringLiteral("receive_html_card")))
        settleInsert(sender, QStringLiteral("html_card"));
}
