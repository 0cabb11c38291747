#include "session/SerialExecutor.h"

#include <QMetaObject>

SerialExecutor::SerialExecutor(const QString &name)
{
    m_thread.setObjectName(name);
    m_home = new QObject;
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    // The worker goes with its thread: deferred deletions run as the thread finishes.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

SerialExecutor::~SerialExecutor()
{
    // The running job (if any) completes; the loop stops before the next one.
    m_thread.quit();
    m_thread.wait();
    *m_open = false;
    m_home->deleteLater();
}

void SerialExecutor::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}

void SerialExecutor::deliver(std::function<void()> resume)
{
    QMetaObject::invokeMethod(
        m_home,
        [open = m_open, resume = std::move(resume)] {
            if (*open)
                resume();
        },
        Qt::QueuedConnection);
}
