/*
 * Adds one analytics event per received message and, while the busy state holds a start time, the
 * length of the running turn as a coarse bucket, so that the exact number of seconds is not
 * reported.
 */
#include "rooms/ReceivedMessageAnalytics.h"

#include "rooms/AgentBusyState.h"
#include "telemetry/AnalyticsEvent.h"
#include "telemetry/TelemetryManager.h"

#include <QVariantMap>

ReceivedMessageAnalytics::ReceivedMessageAnalytics(const AgentBusyState &busy)
    : m_busy(busy)
{ }

void ReceivedMessageAnalytics::track(const QString &kind) const
{
    QVariantMap properties{{QStringLiteral("kind"), kind}};
    // Without a start time the property is left out, so an idle agent is not counted as a turn of
    // zero seconds.
    if (const std::optional<QDateTime> &busyStart = m_busy.busyStartTime()) {
        const double elapsed = double(busyStart->msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
        properties.insert(QStringLiteral("turn_duration_bucket"), turnDurationBucket(elapsed));
    }
    telemetry().track(AnalyticsEvent::MessageReceived, properties);
}

TelemetryManager &ReceivedMessageAnalytics::telemetry() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

QString ReceivedMessageAnalytics::turnDurationBucket(double elapsedSeconds)
{
    // Bounds lie one past the label's last whole second, which keeps fractions in the lower
    // bucket: 5.9 gives 0_5s, 6.0 gives 6_15s.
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
