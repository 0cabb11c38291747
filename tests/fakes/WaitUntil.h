#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns the condition.
// Unlike QTest::qWaitFor it does not sleep between rounds, so a chain of socket hops takes
// milliseconds, not ten per hop.
template<typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(qMin<qint64>(deadline.remainingTime(), 10)));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
