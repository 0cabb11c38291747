/*
 * Drives periodic redraws from a timer whose ticks copy a shared monotonic time into m_elapsed.
 * The timer itself holds the interval and the running state.
 */
#include "chat/PeriodicClock.h"

#include <QElapsedTimer>

PeriodicClock::PeriodicClock(QObject *parent)
    : QObject(parent)
    , m_elapsed(monotonicSeconds())
{
    m_timer.setInterval(1000);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PeriodicClock::tick);
}

double PeriodicClock::monotonicSeconds()
{
    // Initialised once, at the first call, which is the zero point for every clock.
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(start.nsecsElapsed()) / 1e9;
}

void PeriodicClock::setInterval(int milliseconds)
{
    // A zero interval would make QTimer fire on every turn of the event loop, so 0 becomes 1.
    milliseconds = qMax(1, milliseconds);
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds);
    emit intervalChanged();
}

void PeriodicClock::setRunning(bool running)
{
    if (running == m_timer.isActive())
        return;
    if (running) {
        m_timer.start();
        tick(); // the first frame shows the current time, not the time of the last stop
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

void PeriodicClock::tick()
{
    m_elapsed = monotonicSeconds();
    emit elapsedChanged();
}
