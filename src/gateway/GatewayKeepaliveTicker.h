#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

// The keepalive timer of one connection. It lives on the client's keepalive thread, so a busy
// main thread neither delays the pings nor shows up as a gap; a gap between ticks means the
// machine slept or the process was stopped. It never touches the socket: `pingDue` is
// delivered to the socket's own thread, which sends the ping.
class GatewayKeepaliveTicker : public QObject
{
    Q_OBJECT

public:
    // Milliseconds on the wall clock, which (unlike the monotonic clock) runs on while suspended.
    using Clock = std::function<qint64()>;

    static constexpr qint64 gapThresholdMs = 30'000;

    GatewayKeepaliveTicker(std::chrono::milliseconds interval, Clock clock);

    // Starts the repeating timer; the first tick comes one interval from now. Call on the
    // ticker's thread.
    void start();

    // One tick: the gap line when more than 30 s passed since the previous tick, the trace,
    // then `pingDue`.
    void tick();

signals:
    void pingDue();

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    QTimer *m_timer = nullptr;
    std::optional<qint64> m_lastPingAt;
};
