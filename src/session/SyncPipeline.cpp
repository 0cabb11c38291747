#include "session/SyncPipeline.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/EventLoop.h"
#include "core/LogWords.h"
#include "core/UnobservedFailure.h"
#include "gateway/GatewayClient.h"
#include "platform/UserDefaults.h"
#include "protocol/GatewaySync.h"
#include "protocol/LenientJson.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/Outbox.h"
#include "session/RoomDirectory.h"
#include "session/SetupProgress.h"
#include "session/TimelineIntake.h"
#include "telemetry/NonFatalReporter.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace {

const QString postSync = QStringLiteral("post-sync");

// A frame without rooms, to-device events, receipts, pins or mutes: it only moves the position.
bool isHeartbeat(const GatewaySync &sync)
{
    return sync.rooms.isEmpty() && sync.toDevice.count == 0 && sync.receipts.isEmpty() && !sync.pinnedRoomIds
        && !sync.mutedRoomIds;
}

void logAborted(const std::optional<QString> &pos)
{
    AppLog::info(QStringLiteral("🛑 frame aborted (stale generation) pos=") + orNil(pos));
}

void logRooms(const GatewaySync &sync)
{
    for (const SyncRoom &room : sync.rooms) {
        AppLog::info(QStringLiteral("🏠 room ") + room.id + QStringLiteral(" kind=") + orNil(room.roomKind)
                     + QStringLiteral(" space=") + word(room.isSpace) + QStringLiteral(" invite=") + word(room.isInvite)
                     + QStringLiteral(" enc=") + word(room.isEncrypted) + QStringLiteral(" members=")
                     + QString::number(room.members.size()) + QStringLiteral(" tl=")
                     + QString::number(room.timeline.size()));
    }
}

// Timeline events of the frame that an earlier frame (or the journal) already handled.
qsizetype countAlreadyProcessed(const GatewaySync &sync, const QSet<QString> &alreadyProcessed)
{
    qsizetype count = 0;
    for (const SyncRoom &room : sync.rooms) {
        for (const SyncEvent &event : room.timeline) {
            if (event.eventId && alreadyProcessed.contains(*event.eventId))
                ++count;
        }
    }
    return count;
}

} // namespace

class SyncPipeline::FrameHold
{
public:
    FrameHold(QPointer<SyncPipeline> pipeline, quint64 frame)
        : m_pipeline(std::move(pipeline))
        , m_frame(frame)
    { }
    ~FrameHold()
    {
        if (m_pipeline)
            m_pipeline->releaseFrame(m_frame);
    }
    FrameHold(const FrameHold &) = delete;
    FrameHold &operator=(const FrameHold &) = delete;

private:
    QPointer<SyncPipeline> m_pipeline;
    quint64 m_frame;
};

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

SyncPipeline::SyncPipeline(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(parts)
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

QStringList SyncPipeline::durableResetCursors(const QStringList &cursors)
{
    static const QStringList known{QStringLiteral("pos"), QStringLiteral("to_device_pos")};
    QStringList kept;
    for (const QString &cursor : cursors) {
        if (known.contains(cursor) && !kept.contains(cursor))
            kept.append(cursor);
    }
    return kept;
}

void SyncPipeline::takeFrame(QJsonObject frame)
{
    m_arrivals.push_back(Arrival{std::move(frame), {}, m_syncGeneration});
    startDraining();
}

void SyncPipeline::takeReset(QStringList cursors)
{
    m_arrivals.push_back(Arrival{std::nullopt, std::move(cursors), m_syncGeneration});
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
        // A frame that waited while a newer connection started is not handled at all.
        if (next.frame && isStale(next.generation, LenientJson::string(*next.frame, QLatin1String("pos"))))
            continue;
        if (next.frame) {
            m_currentFrame = ++m_lastFrame;
            PendingPosition pending;
            pending.frame = *m_currentFrame;
            pending.generation = next.generation;
            m_commits.push_back(std::move(pending));
        }
        // A failure ends that arrival only: the stream goes on with the next one.
        try {
            if (next.frame)
                co_await handleSyncFrame(std::move(*next.frame), next.generation);
            else
                handleSyncReset(next.cursors);
        } catch (...) {
            UnobservedFailure::report(std::current_exception(),
                                      next.frame ? "SyncPipeline.handleSyncFrame" : "SyncPipeline.handleSyncReset");
        }
        if (token.isCancelled())
            co_return;
        if (const std::optional<quint64> frame = std::exchange(m_currentFrame, std::nullopt)) {
            // A frame that ended early (stale, failed) saves nothing; the line goes on without it.
            std::erase_if(m_commits,
                          [&](const PendingPosition &entry) { return entry.frame == *frame && !entry.handled; });
            commitPositions();
        }
    }
    m_draining = false;
}

std::shared_ptr<SyncPipeline::FrameHold> SyncPipeline::holdCurrentFrame()
{
    if (!m_currentFrame)
        return nullptr;
    const auto entry = std::find_if(m_commits.begin(), m_commits.end(),
                                    [&](const PendingPosition &pending) { return pending.frame == *m_currentFrame; });
    if (entry == m_commits.end())
        return nullptr;
    ++entry->holds;
    return std::make_shared<FrameHold>(QPointer<SyncPipeline>(this), entry->frame);
}

void SyncPipeline::releaseFrame(quint64 frame)
{
    const auto entry = std::find_if(m_commits.begin(), m_commits.end(),
                                    [&](const PendingPosition &pending) { return pending.frame == frame; });
    if (entry == m_commits.end())
        return;
    --entry->holds;
    // Released as the holder's work ends, maybe deep inside it: the positions go on a later turn.
    postToEventLoop([self = QPointer<SyncPipeline>(this)] {
        if (self)
            self->commitPositions();
    }, this);
}

void SyncPipeline::frameHandled(const GatewaySync &sync, bool engineTookFrame)
{
    const auto entry = std::find_if(m_commits.begin(), m_commits.end(), [&](const PendingPosition &pending) {
        return m_currentFrame && pending.frame == *m_currentFrame;
    });
    if (entry == m_commits.end())
        return;
    entry->handled = true;
    entry->pos = sync.pos;
    entry->toDevicePos = engineTookFrame ? sync.toDevicePos : std::nullopt;
    commitPositions();
}

void SyncPipeline::commitPositions()
{
    while (!m_commits.empty()) {
        const PendingPosition &front = m_commits.front();
        if (front.generation == m_syncGeneration && (!front.handled || front.holds > 0))
            return;
        // A frame of an earlier connection is never saved, whatever still holds it.
        if (front.generation == m_syncGeneration && front.pos)
            storeAndAcknowledge(*front.pos, front.toDevicePos);
        m_commits.pop_front();
    }
}

void SyncPipeline::noteConnectionStands(quint64 generation)
{
    if (m_standingGeneration == generation) {
        m_parts.outbox.flushOutbox();
        return;
    }
    m_standingGeneration = generation;
    m_parts.connection.resetReconnectAttempts();
    m_parts.outbox.flushAfterConnecting();
}

QCoro::Task<> SyncPipeline::handleSyncFrame(QJsonObject frame, quint64 generation)
{
    // Every suspension below may outlive the session; nothing of it is touched once it has gone.
    const std::shared_ptr<bool> alive = m_alive;
    TimelineIntake &timeline = m_parts.timeline;
    RoomDirectory &directory = m_parts.directory;

    m_backgroundNotifyCount = 0;
    const GatewaySync sync = GatewaySync::parseGatewaySync(frame);
    if (sync.pinnedRoomIds)
        directory.setPinnedRoomIds(*sync.pinnedRoomIds);
    if (sync.mutedRoomIds)
        directory.setMutedRoomIds(QSet<QString>(sync.mutedRoomIds->cbegin(), sync.mutedRoomIds->cend()));
    const bool heartbeat = isHeartbeat(sync);
    AppLog::info(QStringLiteral("🔄 sync pos=") + orNil(sync.pos) + QStringLiteral(" rooms=")
                 + QString::number(sync.rooms.size()) + QStringLiteral(" to_device=")
                 + QString::number(sync.toDevice.count));
    // Written before anything can end the frame: it says the stream is alive, not how far it got.
    UserDefaults::standard().setValue(liveSyncHeartbeatKey(m_parts.connection.userId().value_or(QString())),
                                      double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    logRooms(sync);

    // Room keys arrive as to-device events: the engine has them before any timeline is read.
    const bool engineTookFrame = co_await feedEngine(sync);
    if (!*alive || isStale(generation, sync.pos))
        co_return;
    timeline.noteEngineIntake(sync);

    if (!timeline.processedIdsLoaded()) {
        timeline.setProcessedIdsLoaded(true);
        const QSet<QString> journal = co_await timeline.loadProcessedIdJournalTask(m_parts.connection.userId());
        if (!*alive)
            co_return;
        // A reset of the identity meanwhile has the next frame load the journal afresh.
        if (timeline.processedIdsLoaded()) {
            timeline.addSeenEventIds(journal);
            AppLog::info(QStringLiteral("🗂️ processed-id journal loaded n=") + QString::number(journal.size()));
        }
        if (isStale(generation, sync.pos))
            co_return;
    }
    QSet<QString> alreadyProcessed = timeline.seenEventIds();
    if (!alreadyProcessed.isEmpty() && !sync.rooms.isEmpty()) {
        if (const qsizetype resumed = countAlreadyProcessed(sync, alreadyProcessed); resumed > 0) {
            AppLog::info(QStringLiteral("⏩ resume: ") + QString::number(resumed)
                         + QStringLiteral(" already-processed event(s) will be skipped"));
        }
    }

    StatusCollapseTable statusCollapse;
    QList<SyncRoom> ordered = sync.rooms;
    const std::optional<QString> activeRoomId = m_parts.directory.activeRoomId();
    std::stable_sort(ordered.begin(), ordered.end(), [&](const SyncRoom &first, const SyncRoom &second) {
        return TimelineIntake::roomProcessingOrder(first, second, activeRoomId);
    });
    bool receiptsApplied = false;
    for (const SyncRoom &room : std::as_const(ordered)) {
        const bool current = co_await timeline.processRoom(room, alreadyProcessed, generation, statusCollapse);
        if (!*alive)
            co_return;
        if (!current) {
            logAborted(sync.pos);
            co_return;
        }
        if (isStale(generation, sync.pos))
            co_return;
        // The open conversation shows its read state before the other rooms are taken in.
        if (!receiptsApplied && m_parts.directory.activeRoomId() == room.id) {
            directory.applyReadReceipts(sync);
            receiptsApplied = true;
        }
    }
    logStatusCollapse(statusCollapse);

    co_await timeline.reconcileCrypto(postSync);
    if (!*alive || isStale(generation, sync.pos))
        co_return;
    directory.applyReadReceipts(sync);
    co_await timeline.lateDecrypt();
    if (!*alive || isStale(generation, sync.pos))
        co_return;
    const bool reachabilityChanged = co_await directory.refreshReachability(postSync);
    if (!*alive || isStale(generation, sync.pos))
        co_return;

    if (heartbeat && !reachabilityChanged && m_parts.setup.setupPhase() == SetupProgress::SetupPhase::Ready
        && m_parts.directory.controlRoomId()) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("📋 rebuild skipped (heartbeat frame)"));
    } else {
        directory.rebuildRooms();
    }
    directory.autoOpenRoom();
    m_parts.setup.evaluateSetupPhase();
    noteConnectionStands(generation);

    frameHandled(sync, engineTookFrame);
    resumeSyncWaiters();
}

QCoro::Task<bool> SyncPipeline::feedEngine(GatewaySync sync)
{
    const std::shared_ptr<CryptoEngine> engine = m_parts.cryptoStore.crypto();
    if (!engine)
        co_return true;
    std::exception_ptr failure;
    try {
        co_await engine->receiveSyncChanges(std::move(sync));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    // The frame goes on, but its to-device position is neither stored nor acknowledged: the
    // gateway delivers those events (room keys among them) again.
    const AppError error = asAppError(failure);
    captureNonFatal(error, "MatrixSession.receiveSyncChanges");
    AppLog::info(QStringLiteral("⚙️ crypto.receiveSyncChanges failed: ") + error.rendering());
    co_return false;
}

bool SyncPipeline::isStale(quint64 generation, const std::optional<QString> &pos) const
{
    if (generation == m_syncGeneration)
        return false;
    logAborted(pos);
    return true;
}

void SyncPipeline::storeAndAcknowledge(const QString &pos, const std::optional<QString> &toDevicePos)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString userId = m_parts.connection.userId().value_or(QString());
    if (toDevicePos) {
        if (m_lastToDevicePos != toDevicePos)
            defaults.setValue(toDevicePosKey(userId), *toDevicePos);
        m_lastToDevicePos = toDevicePos;
    }
    defaults.setValue(syncPosKey(userId), pos);
    if (const std::shared_ptr<GatewayClient> &gateway = m_parts.connection.gateway())
        gateway->ackSync(pos, toDevicePos);
}

void SyncPipeline::handleSyncReset(const QStringList &cursors)
{
    const QStringList kept = durableResetCursors(cursors);
    AppLog::info(QStringLiteral("🔁 sync_reset: discarding durable cursors=") + kept.join(QLatin1Char(','))
                 + QStringLiteral(" (named=") + cursors.join(QLatin1Char(','))
                 + QStringLiteral(") keeping crypto + unnamed cursors"));
    UserDefaults &defaults = UserDefaults::standard();
    const QString userId = m_parts.connection.userId().value_or(QString());
    for (const QString &cursor : kept) {
        if (cursor == QLatin1String("pos")) {
            defaults.remove(syncPosKey(userId));
            // Positions still held for earlier frames are void as well.
            m_commits.clear();
        } else {
            defaults.remove(toDevicePosKey(userId));
            m_lastToDevicePos.reset();
            for (PendingPosition &pending : m_commits)
                pending.toDevicePos.reset();
        }
    }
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
