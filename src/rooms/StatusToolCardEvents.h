#pragma once

#include "store/ChatMessage.h"

#include <QJsonObject>
#include <QString>

#include <optional>

class RoomViewModel;

// The product's own room events about what the agent is doing: its busy status, the announcement
// of a tool call, and an HTML card. Status and tool events become envelopes for the room's
// agent-message handling; a card becomes a message row of its own. Main thread only.
class StatusToolCardEvents
{
public:
    explicit StatusToolCardEvents(RoomViewModel &room);

    void handleStatusEvent(const QJsonObject &content, qint64 ts);
    // `sender` is the outer event's sender, the tool call's device.
    void handleToolEvent(const QJsonObject &content, const std::optional<QString> &sender, qint64 ts);
    void insertHtmlCard(const QString &html, const QString &msgId, MessageSender sender, qint64 ts);

    // "idle", "typing", "thinking" and "working" as they are; any other word is "working".
    static QString mappedStatus(const QString &state);

private:
    RoomViewModel &m_room;
};
