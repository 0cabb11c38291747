#include "session/SyncPipeline.h"

#include "core/AppError.h"
#include "core/EventLoop.h"
#include "core/UnobservedFailure.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <utility>

struct SyncPipeline::SyncWaiter {
    std::coroutine_handle<> waiting;
    std::optional<TaskHandle> timeout;
};

// Puts the caller on the waiting list. It is resumed on a later turn of the event loop, never
// inside the frame handling that releases it; when the pipeline has gone meanwhile it resumes
// only to end with a cancellation, so its frame is freed without running on a destroyed owner.
struct SyncPipeline::SyncWaiterAwaiter {
    QList<std::shared_ptr<SyncWaiter>> &waiters;
    std::shared_ptr<SyncWaiter> waiter;
    std::shared_ptr<bool> alive;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiter->waiting = handle;
        waiters.append(waiter);
    }
    void await_resume() const
    {
        if (!*alive)
            throw AppError::cancelled();
    }
};

SyncPipeline::SyncPipeline(QObject *parent)
    : QObject(parent)
{ }

SyncPipeline::~SyncPipeline()
{
    *m_alive = false;
    if (m_drainTask)
        m_drainTask->cancel();
    resumeSyncWaiters();
}

QString SyncPipeline::syncPosKey(const QString &userId)
{
    return QStringLiteral("kestrel9.syncPos.") + userId;
}

QString SyncPipeline::toDevicePosKey(const QString &userId)
{
    return QStringLiteral("kestrel9.toDevicePos.") + userId;
}

QString SyncPipeline::liveSyncHeartbeatKey(const QString &userId)
{
    return QStringLiteral("kestrel9.liveSyncHeartbeat.") + userId;
}

std::optional<QString> SyncPipeline::loadToDevicePos(const QString &userId)
{
    return UserDefaults::standard().string(toDevicePosKey(userId));
}

void SyncPipeline::takeFrame(QJsonObject frame)
{
    m_arrivals.push_back(Arrival{std::move(frame), {}});
    startDraining();
}

void SyncPipeline::takeReset(QStringList cursors)
{
    m_arrivals.push_back(Arrival{std::nullopt, std::move(cursors)});
    startDraining();
}

void SyncPipeline::startDraining()
{
    if (m_draining)
        return;
    m_draining = true;
    const QPointer<SyncPipeline> self(this);
    m_drainTask = TaskHandle::start("SyncPipeline.drain", [self](CancelToken token) -> QCoro::Task<> {
        if (self)
            co_await self->drain(token);
    });
}

QCoro::Task<> SyncPipeline::drain(CancelToken token)
{
    while (!m_arrivals.empty()) {
        Arrival next = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        // A failure ends that arrival only: the stream goes on with the next one.
        try {
            if (next.frame)
                co_await handleSyncFrame(std::move(*next.frame));
            else
                handleSyncReset(next.cursors);
        } catch (...) {
            UnobservedFailure::report(std::current_exception(),
                                      next.frame ? "SyncPipeline.handleSyncFrame" : "SyncPipeline.handleSyncReset");
        }
        if (token.isCancelled())
            co_return;
    }
    m_draining = false;
}

QCoro::Task<> SyncPipeline::handleSyncFrame(QJsonObject frame)
{
    Q_UNUSED(frame);
    // Frames are not taken in yet; the gateway keeps them until they are acknowledged.
    co_return;
}

void SyncPipeline::handleSyncReset(const QStringList &cursors)
{
    Q_UNUSED(cursors);
    // Saved positions are not written yet, so a reset finds nothing to discard.
}

QCoro::Task<> SyncPipeline::waitForSync(BootClock::duration timeout)
{
    auto waiter = std::make_shared<SyncWaiter>();
    const QPointer<SyncPipeline> self(this);
    // Starts on the next turn, so even a zero time-out finds the caller on the list.
    waiter->timeout = TaskHandle::start("SyncPipeline.waitForSync",
                                        [self, timeout](CancelToken token) -> QCoro::Task<> {
                                            const bool ranOut = co_await BootClock::sleep(timeout, token);
                                            if (ranOut && self)
                                                self->resumeSyncWaiters();
                                        });
    m_syncTimeouts.removeIf([](const TaskHandle &task) { return task.isFinished(); });
    m_syncTimeouts.append(*waiter->timeout);
    // A named awaiter: GCC 12 destroys a temporary one with non-trivial members twice.
    SyncWaiterAwaiter awaiter{m_syncWaiters, std::move(waiter), m_alive};
    co_await awaiter;
}

void SyncPipeline::resumeSyncWaiters()
{
    const QList<std::shared_ptr<SyncWaiter>> waiters = std::exchange(m_syncWaiters, {});
    for (const auto &waiter : waiters) {
        waiter->timeout->cancel();
        // Not bound to the pipeline: every waiter is resumed exactly once, also when the pipeline
        // goes before the resumption runs (the waiter then ends with a cancellation).
        resumeOnEventLoop(waiter->waiting);
    }
}

qsizetype SyncPipeline::runningSyncTimeouts() const
{
    return std::count_if(m_syncTimeouts.cbegin(), m_syncTimeouts.cend(),
                         [](const TaskHandle &task) { return !task.isFinished(); });
}
