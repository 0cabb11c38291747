#pragma once

#include "protocol/InnerMessage.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The product's own room events about what the agent is doing: its busy status and the
// announcement of a tool call, each turned into an envelope for the room's agent-message
// handling. A tool call is announced once per tool id. Main thread only.
class StatusToolCardEvents
{
public:
    // Where the envelopes go: the room's agent-message handling.
    using Deliver = std::function<void(const InnerMessage &message)>;

    StatusToolCardEvents(const QString &roomId, Deliver deliver);

    void handleStatusEvent(const QJsonObject &content, qint64 ts);
    // `sender` is the outer event's sender, the tool call's device.
    void handleToolEvent(const QJsonObject &content, const std::optional<QString> &sender, qint64 ts);

    // Remembers that the tool call `toolId` was announced; false when it already was.
    bool noteToolStart(const QString &toolId);
    const QSet<QString> &emittedToolStarts() const { return m_emittedToolStarts; }

    // "idle", "typing", "thinking" and "working" as they are; any other word is "working".
    static QString mappedStatus(const QString &state);

private:
    const QString m_roomId;
    Deliver m_deliver;
    QSet<QString> m_emittedToolStarts;
};
