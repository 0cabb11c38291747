/*
 * Clears leftovers of an earlier run, then turns each received termination signal into a normal
 * exit of the event loop.
 */
#include "app/AppTermination.h"

#include "core/AppLog.h"
#include "core/RuntimeFolder.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

AppTermination::AppTermination(QObject *parent)
    : QObject(parent)
    , m_signals(new TerminationSignals(this))
{
    if (const int removed = RuntimeFolder::removeLeftovers(); removed > 0)
        AppLog::info(QStringLiteral("🧹 removed %1 short-lived files an earlier run left behind").arg(removed));
    connect(m_signals, &TerminationSignals::received, this, [](int signalNumber) {
        AppLog::info(QStringLiteral("👋 ending on signal %1").arg(signalNumber));
        QCoreApplication::exit(0);
    });
}

AppTermination::~AppTermination()
{
    // Blocks until queued log lines are written, so the one naming the signal is not lost with the
    // process.
    AppLog::waitForPendingWrites();
}
