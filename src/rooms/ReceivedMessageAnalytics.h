#pragma once

#include <QString>

class AgentBusyState;
class TelemetryManager;

// The analytics of messages the agent sends one room: "message_received" with the message's kind
// and, while the agent is busy, how long its turn has taken. Main thread only.
class ReceivedMessageAnalytics
{
public:
    explicit ReceivedMessageAnalytics(const AgentBusyState &busy);

    // Records "message_received" for a message of `kind`, with the agent's turn time when busy.
    void track(const QString &kind) const;

    // Where analytics go; the process's TelemetryManager when none was set.
    void setTelemetry(TelemetryManager *telemetry) { m_telemetry = telemetry; }
    TelemetryManager &telemetry() const;

    // How long the agent's turn took, as the analytics word: the bounds are 6, 16, 61 and 301 s.
    static QString turnDurationBucket(double elapsedSeconds);

private:
    const AgentBusyState &m_busy;
    TelemetryManager *m_telemetry = nullptr;
};
