#include "rooms/StatusToolCardEvents.h"

#include "core/AppLog.h"
#include "rooms/EventValues.h"
#include "rooms/PlaceholderContent.h"
#include "rooms/RoomViewModel.h"

StatusToolCardEvents::StatusToolCardEvents(RoomViewModel &room)
    : m_room(room)
{ }

QString StatusToolCardEvents::mappedStatus(const QString &state)
{
    static const QStringList known{QStringLiteral("idle"), QStringLiteral("typing"), QStringLiteral("thinking"),
                                   QStringLiteral("working")};
    return known.contains(state) ? state : QStringLiteral("working");
}

void StatusToolCardEvents::handleStatusEvent(const QJsonObject &content, qint64 ts)
{
    const std::optional<QString> state = EventValues::stringMember(content, QStringLiteral("state"));
    if (!state)
        return;
    const QString mapped = mappedStatus(*state);
    AppLog::info(QStringLiteral("📊 status room=%1 state=%2 mapped=%3 ts=%4")
                     .arg(m_room.roomId(), *state, mapped, QString::number(ts)));
    m_room.handleInnerMessage(InnerMessage{
        .t = InnerMessageType::Status,
        .id = EventValues::newUuidString(),
        .from = SenderInfo{.role = SenderRole::Plugin, .deviceId = QString(), .deviceName = QString()},
        .body = InnerBody::status(StatusBody{.status = mapped}),
        .ts = ts,
    });
}

void StatusToolCardEvents::handleToolEvent(const QJsonObject &content, const std::optional<QString> &sender, qint64 ts)
{
    const QJsonValue toolValue = content.value(QStringLiteral("kestrel9.tool"));
    if (!toolValue.isObject())
        return;
    const QJsonObject tool = toolValue.toObject();
    const QString toolId = EventValues::stringMember(tool, QStringLiteral("tool_id")).value_or(EventValues::newUuidString());
    const std::optional<QString> name = EventValues::stringMember(tool, QStringLiteral("name"));
    const std::optional<QString> icon = EventValues::stringMember(tool, QStringLiteral("icon"));
    AppLog::info(QStringLiteral("🔧 tool room=%1 name=%2 id=%3 icon=%4")
                     .arg(m_room.roomId(), name.value_or(QStringLiteral("?")), toolId, icon.value_or(QStringLiteral("-"))));
    if (!m_room.noteToolStart(toolId))
        return;
    const QString device = sender.value_or(QString());
    m_room.handleInnerMessage(InnerMessage{
        .t = InnerMessageType::ToolStart,
        .id = EventValues::newUuidString(),
        .from = SenderInfo{.role = SenderRole::Plugin, .deviceId = device, .deviceName = device},
        .body = InnerBody::toolStart(ToolStartBody{
            .toolId = toolId, .name = name.value_or(QStringLiteral("tool")), .args = QString(), .icon = icon}),
        .ts = ts,
    });
}

void StatusToolCardEvents::insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts)
{
    if (html.trimmed().isEmpty())
        return;
    // A card ends the reply being streamed before it, also when the card itself is a repeat.
    m_room.flushCurrentStream();
    if (m_room.upgradeUnavailablePlaceholder(msgId, sender, PlaceholderContent::card(html)))
        return;
    if (m_room.messageExists(msgId))
        return;
    auto card = std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .msgId = msgId,
        .text = QString(),
        .htmlCardHTML = html,
        .sender = sender,
        .timestamp = EventValues::messageTime(ts),
        .status = MessageStatus::sent,
        .roomId = m_room.roomId(),
        .matrixEventId = msgId,
        .kindRaw = rawValue(MessageKind::htmlCard),
    });
    if (!m_room.insertMessage(card, QStringLiteral("receive_html_card")))
        return;
    if (sender == MessageSender::agent)
        m_room.trackMessageReceived(QStringLiteral("html_card"));
    m_room.persistContext();
    m_room.setScrollRevision(m_room.scrollRevision() + 1);
}
