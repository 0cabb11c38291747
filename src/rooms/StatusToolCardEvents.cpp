/*
 * Turns the content of status and tool events into InnerMessage envelopes and hands each to the
 * deliver callback before the handler returns. Status words pass through a fixed list of known
 * words, while tool calls pass through a set of ids that were already announced. That set is the
 * only state that changes here, and content without the expected member ends the handler with
 * neither a log line nor an envelope.
 */
#include "rooms/StatusToolCardEvents.h"

#include "core/AppLog.h"
#include "rooms/EventValues.h"

StatusToolCardEvents::StatusToolCardEvents(const QString &roomId, Deliver deliver)
    : m_roomId(roomId)
    , m_deliver(std::move(deliver))
{ }

bool StatusToolCardEvents::noteToolStart(const QString &toolId)
{
    if (m_emittedToolStarts.contains(toolId))
        return false;
    // The id is stored before the caller delivers, so a nested event with the same id is already
    // refused. Nothing in this class takes ids out again.
    m_emittedToolStarts.insert(toolId);
    return true;
}

QString StatusToolCardEvents::mappedStatus(const QString &state)
{
    static const QStringList known{QStringLiteral("idle"), QStringLiteral("typing"), QStringLiteral("thinking"),
                                   QStringLiteral("working")};
    // The match is case-sensitive, so "Typing" comes out as "working".
    return known.contains(state) ? state : QStringLiteral("working");
}

void StatusToolCardEvents::handleStatusEvent(const QJsonObject &content, qint64 ts)
{
    const std::optional<QString> state = EventValues::stringMember(content, QStringLiteral("state"));
    if (!state)
        return;
    const QString mapped = mappedStatus(*state);
    // The arguments go into one arg() call so that a "%3" inside the event's own state text is not
    // taken for a placeholder.
    AppLog::info(QStringLiteral("📊 status room=%1 state=%2 mapped=%3 ts=%4")
                     .arg(m_roomId, *state, mapped, QString::number(ts)));
    m_deliver(InnerMessage{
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
    // A tool event without an id gets a new one, so it matches no earlier call and is announced.
    const QString toolId = EventValues::stringMember(tool, QStringLiteral("tool_id")).value_or(EventValues::newUuidString());
    const std::optional<QString> name = EventValues::stringMember(tool, QStringLiteral("name"));
    const std::optional<QString> icon = EventValues::stringMember(tool, QStringLiteral("icon"));
    AppLog::info(QStringLiteral("🔧 tool room=%1 name=%2 id=%3 icon=%4")
                     .arg(m_roomId, name.value_or(QStringLiteral("?")), toolId, icon.value_or(QStringLiteral("-"))));
    // Checked after logging, so a repeated announcement still shows in the log.
    if (!noteToolStart(toolId))
        return;
    const QString device = sender.value_or(QString());
    m_deliver(InnerMessage{
        .t = InnerMessageType::ToolStart,
        .id = EventValues::newUuidString(),
        .from = SenderInfo{.role = SenderRole::Plugin, .deviceId = device, .deviceName = device},
        .body = InnerBody::toolStart(ToolStartBody{
            .toolId = toolId, .name = name.value_or(QStringLiteral("tool")), .args = QString(), .icon = icon}),
        .ts = ts,
    });
}
