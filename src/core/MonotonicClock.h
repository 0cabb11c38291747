#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Milliseconds on a clock that never steps back, counted from its first reading: for measuring how
// long ago something happened, never for telling the time.
inline qint64 monotonicMilliseconds()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer.elapsed();
}
