/*
 * Defers work or a coroutine's resumption through a queued call on a QObject, and runs it directly
 * when there is no object to post to.
 */
#include "core/EventLoop.h"

#include <QCoreApplication>

void postToEventLoop(std::function<void()> work, QObject *context)
{
    if (!context)
        context = QCoreApplication::instance();
    if (!context) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void resumeOnEventLoop(std::coroutine_handle<> waiting, QObject *context)
{
    postToEventLoop([waiting] { waiting.resume(); }, context);
}
