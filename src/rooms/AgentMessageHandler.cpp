#include "rooms/AgentMessageHandler.h"

#include "core/AppLog.h"
#include "rooms/EventValues.h"
#include "rooms/PlaceholderContent.h"
#include "rooms/RoomViewModel.h"

#include <QUuid>

AgentMessageHandler::AgentMessageHandler(RoomViewModel &room)
    : m_room(room)
{ }

bool AgentMessageHandler::matchesEventOrMsgId(const ChatMessage &message, const QString &id)
{
    return message.msgId() == id || message.matrixEventId() == id;
}

QString AgentMessageHandler::turnDurationBucket(double elapsedSeconds)
{
    if (elapsedSeconds < 6)
        return QStringLiteral("0_5s");
    if (elapsedSeconds < 16)
        return QStringLiteral("6_15s");
    if (elapsedSeconds < 61)
        return QStringLiteral("16_60s");
    if (elapsedSeconds < 301)
        return QStringLiteral("61_300s");
    return QStringLiteral("300s_plus");
}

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
        if (m_room.findMessage([&](const ChatMessage &held) { return held.matrixEventId() == message.id; }))
            return;
        if (m_room.storedEventExists(message.id))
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
        m_room.applyStreamDelta(delta.streamId.value_or(message.id), delta.delta, sender, message.ts);
        return;
    }
    case InnerMessageType::TextEnd: {
        const TextBody &end = *body.get<TextBody>();
        m_room.applyStreamEnd(end.streamId.value_or(message.id), end, sender, own, message.ts);
        return;
    }
    case InnerMessageType::Status:
        m_room.applyStatus(message);
        return;
    case InnerMessageType::Ack:
        if (message.from && message.from->role == SenderRole::Plugin)
            applyAck(body.get<AckBody>()->refs);
        return;
    case InnerMessageType::ToolStart: {
        const ToolStartBody &tool = *body.get<ToolStartBody>();
        addToolCallChip(tool.toolId, tool.name, tool.icon, sender, message.ts);
        return;
    }
    case InnerMessageType::ToolDelta:
    case InnerMessageType::ToolEnd:
        return;
    }
}

bool AgentMessageHandler::receive(const PlaceholderContent &content, const QString &msgId, MessageSender sender,
                                  qint64 ts, const QString &reason)
{
    if (m_room.upgradeUnavailablePlaceholder(msgId, sender, content))
        return false;
    if (m_room.messageExists(msgId))
        return false;
    auto message = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = msgId,
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = m_room.roomId(),
        .matrixEventId = msgId,
    });
    content.applyTo(*message);
    return m_room.insertMessage(message, reason);
}

void AgentMessageHandler::settleInsert(MessageSender sender, const QString &analyticsKind)
{
    if (!analyticsKind.isEmpty() && sender == MessageSender::agent)
        m_room.trackMessageReceived(analyticsKind);
    m_room.persistContext();
    m_room.setScrollRevision(m_room.scrollRevision() + 1);
}

void AgentMessageHandler::receiveText(const QString &text, const QString &msgId, MessageSender sender, qint64 ts)
{
    if (text.trimmed().isEmpty())
        return;
    if (receive(PlaceholderContent::text(text), msgId, sender, ts, QStringLiteral("receive_text")))
        settleInsert(sender, QString());
}

void AgentMessageHandler::receiveImage(const QString &dataBase64, const QString &msgId, MessageSender sender, qint64 ts)
{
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
    const std::shared_ptr<ChatMessage> message
        = m_room.findMessage([&](const ChatMessage &held) { return matchesEventOrMsgId(held, refs); });
    if (message && (message->status() == MessageStatus::sending || message->status() == MessageStatus::sent)) {
        message->setStatus(MessageStatus::delivered);
        m_room.persistContext();
    }
}

void AgentMessageHandler::addToolCallChip(const QString &toolId, const QString &name, const std::optional<QString> &icon,
                                          MessageSender sender, qint64 ts)
{
    AppLog::info(QStringLiteral("🔧 toolCall chip room=%1 id=%2 name=%3").arg(m_room.roomId(), toolId, name));
    for (const auto &message : m_room.messages()->messages()) {
        if (message->kind() == MessageKind::toolCall && message->toolId() == toolId)
            return;
    }
    const QUuid id = QUuid::createUuid();
    auto chip = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = id,
        .msgId = id.toString(QUuid::WithoutBraces).toUpper(),
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = m_room.roomId(),
        .kindRaw = rawValue(MessageKind::toolCall),
        .toolId = toolId,
        .toolName = name,
        .toolIcon = icon,
    });
    if (m_room.insertMessage(chip, QStringLiteral("tool_call")))
        settleInsert(sender, QString());
}
