/*
 * Turns a repeating timer into ping requests: start arms the timer, each timeout runs tick, and
 * tick compares wall-clock times to log long pauses before it emits pingDue.
 */
#include "gateway/GatewayKeepaliveTicker.h"

#include "core/AppLog.h"

#include <QDateTime>
#include <QTimer>

GatewayKeepaliveTicker::GatewayKeepaliveTicker(std::chrono::milliseconds interval, Clock clock)
    : m_interval(interval)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

void GatewayKeepaliveTicker::start()
{
    // Starting again reuses the timer, so the timeout stays connected only once and the interval
    // begins anew.
    if (!m_timer) {
        m_timer = new QTimer(this);
        // A little slack lets the system batch wake-ups; the gateway does not mind.
        m_timer->setTimerType(Qt::CoarseTimer);
        connect(m_timer, &QTimer::timeout, this, &GatewayKeepaliveTicker::tick);
    }
    m_timer->start(m_interval);
}

void GatewayKeepaliveTicker::tick()
{
    const qint64 now = m_clock();
    // The first tick has no predecessor to compare with; exactly 30000 ms stays silent, while
    // 95000 ms logs "95s".
    if (m_lastPingAt && now - *m_lastPingAt > gapThresholdMs) {
        const double seconds = double(now - *m_lastPingAt) / 1000.0;
        AppLog::info(QStringLiteral("⚠️ keepalive gap %1s").arg(QString::number(seconds, 'f', 0)));
    }
    m_lastPingAt = now;
    AppLog::debug(QStringLiteral("🛰️↔ ping"));
    emit pingDue();
}
