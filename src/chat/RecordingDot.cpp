/*
 * Blinks by working out the opacity anew from the UTC clock at each timer tick, so no phase is
 * stored.
 */
#include "chat/RecordingDot.h"

#include <QTimeZone>

#include <cmath>

RecordingDot::RecordingDot(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(redrawIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RecordingDot::redraw);
    setRunning(true);
}

double RecordingDot::opacityAt(const QDateTime &time)
{
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    // Floor keeps earlier times on the same grid: 1 ms before the epoch gives -1, which is odd and
    // so dim, while 1200 ms after it gives 2, bright.
    const qint64 halfSeconds = qint64(std::floor(double(epoch.msecsTo(time)) / redrawIntervalMs));
    return halfSeconds % 2 == 0 ? brightOpacity : dimOpacity;
}

void RecordingDot::setRunning(bool running)
{
    if (running == isRunning())
        return;
    if (running) {
        m_timer.start();
        redraw();
    } else {
        m_timer.stop();
    }
    emit runningChanged();
}

void RecordingDot::redraw()
{
    const double opacity = opacityAt(QDateTime::currentDateTimeUtc());
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    emit opacityChanged();
}
