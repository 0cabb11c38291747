#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>
#include <optional>

class CryptoStoreAccess;
class GatewayConnection;
class Outbox;
class RoomDirectory;
class SetupProgress;
class TimelineIntake;
struct GatewaySync;

// The one consumer of the gateway's sync stream. Frames and resets are taken in as the gateway
// client receives them and handled strictly one at a time, in arrival order: the next frame (or
// reset) starts only once the previous one has returned, even when a frame suspends half-way.
//
// Work a frame starts beside the stream (filling a room's gap) holds that frame's position: it is
// saved and acknowledged only once all such work has ended, and positions are only ever saved and
// acknowledged in arrival order, so a later frame's position never passes an earlier one still
// held. A reset voids the positions of the frames before it that are still held.
//
// A frame belongs to the connection it came on: the sync generation is noted as it arrives, and
// a frame that finds another generation when its turn comes, after its rooms or after any later
// step suspended, ends there; a position still held when the generation moves on is never saved.
// So a frame of an old connection never stores or acknowledges its positions, nor releases a
// waiter.
//
// The first frame a connection has handled shows that it stands: the reconnect back-off starts
// afresh and the outbox's waits end there, not at "connected".
//
// It also keeps what belongs to the stream: the sync generation, the to-device position last
// accepted, the saved-position keys, and the callers waiting for the next handled frame.
// Main thread only.
class SyncPipeline : public QObject
{
    Q_OBJECT

public:
    // What each frame works on: the user and the gateway client, the engine, the room state, the
    // timelines, the outbox (flushed once a connection stands) and the setup phase.
    struct Parts {
        GatewayConnection &connection;
        CryptoStoreAccess &cryptoStore;
        RoomDirectory &directory;
        TimelineIntake &timeline;
        Outbox &outbox;
        SetupProgress &setup;
    };

    explicit SyncPipeline(Parts parts, QObject *parent = nullptr);
    // Frames not started yet are dropped; whoever still waits in waitForSync ends with
    // AppError::cancelled.
    ~SyncPipeline() override;

    // Keys of the saved positions and of the liveness marker of `userId` in the user defaults.
    static QString syncPosKey(const QString &userId);
    static QString toDevicePosKey(const QString &userId);
    static QString liveSyncHeartbeatKey(const QString &userId);
    // The saved to-device position of `userId`.
    static std::optional<QString> loadToDevicePos(const QString &userId);
    // The saved positions among the cursors a "sync_reset" names ("pos", "to_device_pos"), each
    // once, in the order first named; other names are not the session's to discard.
    static QStringList durableResetCursors(const QStringList &cursors);

    // Arrival, from the gateway client's callbacks: queues the frame (with the sync generation of
    // this moment) or reset and returns. Handling begins on a later turn of the event loop, never
    // inside the caller.
    void takeFrame(QJsonObject frame);
    void takeReset(QStringList cursors);

    // A claim on the position of the frame being handled, for work that goes on beside the stream
    // after the frame's turn: while any claim on a frame is held, neither its position nor a
    // later one is saved or acknowledged. Released when the last copy goes. None outside the
    // handling of a frame.
    class FrameHold;
    std::shared_ptr<FrameHold> holdCurrentFrame();

    // Work begun under one generation stops when it finds another; every connect, disconnect and
    // reconnect attempt raises it.
    quint64 syncGeneration() const { return m_syncGeneration; }
    void raiseSyncGeneration() { ++m_syncGeneration; }

    // The to-device position last accepted, compared with each frame's.
    const std::optional<QString> &lastToDevicePos() const { return m_lastToDevicePos; }
    void setLastToDevicePos(std::optional<QString> position) { m_lastToDevicePos = std::move(position); }
    qint64 backgroundNotifyCount() const { return m_backgroundNotifyCount; }

    // Suspends until the next completely handled frame or until `timeout` has passed on the boot
    // clock, whichever comes first. A time-out releases every caller waiting at that moment; the
    // time-out of a wait ends as soon as its wait does. Throws AppError::cancelled when the
    // pipeline is destroyed first.
    QCoro::Task<> waitForSync(BootClock::duration timeout);
    // Releases every caller waiting in waitForSync, oldest first. The list is emptied first: a
    // waiter that waits again while being released joins the next release.
    void resumeSyncWaiters();
    // Callers waiting now.
    qsizetype syncWaiterCount() const { return m_syncWaiters.size(); }
    // Time-outs of waits still running.
    qsizetype runningSyncTimeouts() const;

protected:
    // One frame of the connection of `generation`, when its turn has come: the engine takes its
    // keys, the journal is loaded once, each room is taken in, then the post-frame work; last its
    // positions are stored and acknowledged (at once, unless work it started beside the stream
    // or an earlier frame holds them) and the waiters released. The next arrival waits until it
    // returns.
    virtual QCoro::Task<> handleSyncFrame(QJsonObject frame, quint64 generation);
    // One reset ("sync_reset" with the named cursors), when its turn has come: the named saved
    // positions are removed, and those still held for earlier frames dropped (the gateway client
    // has already forgotten its copies); the engine's state, the handled event ids and the
    // generation stay. It applies whatever connection it came on: a position the gateway
    // declared void is never worth keeping.
    virtual void handleSyncReset(const QStringList &cursors);

private:
    struct Arrival {
        std::optional<QJsonObject> frame; // none: a reset
        QStringList cursors;
        quint64 generation = 0;
    };
    struct SyncWaiter;
    struct SyncWaiterAwaiter;
    // The position of one frame on its way to being saved and acknowledged.
    struct PendingPosition {
        quint64 frame = 0;
        quint64 generation = 0;
        // The frame's handling has finished; until then, or while holds remain, it waits.
        bool handled = false;
        int holds = 0;
        std::optional<QString> pos;
        // Only when the engine took the frame's to-device events.
        std::optional<QString> toDevicePos;
    };

    // Hands the frame's to-device events, device lists and key counts to the engine; false when
    // the engine refused them (reported and logged). True without an engine.
    QCoro::Task<bool> feedEngine(GatewaySync sync);
    // True, with its log line, when the session's connection is no longer the one of `generation`.
    bool isStale(quint64 generation, const std::optional<QString> &pos) const;
    // The frame being handled has got to its end: its positions go in line to be saved.
    void frameHandled(const GatewaySync &sync, bool engineTookFrame);
    // The first handled frame of a connection: it stands. Otherwise the outbox is flushed.
    void noteConnectionStands(quint64 generation);
    // Saves and acknowledges the positions at the front of the line whose frames are done, in
    // order; drops those of an earlier connection.
    void commitPositions();
    void releaseFrame(quint64 frame);
    // Stores `pos` (and the to-device position, when given) and acknowledges them.
    void storeAndAcknowledge(const QString &pos, const std::optional<QString> &toDevicePos);

    void startDraining();
    // Handles the queue until it is empty; stops early once `token` is cancelled (the pipeline is gone).
    QCoro::Task<> drain(CancelToken token);

    Parts m_parts;
    std::deque<Arrival> m_arrivals;
    bool m_draining = false;
    std::optional<TaskHandle> m_drainTask;

    quint64 m_syncGeneration = 0;
    std::optional<QString> m_lastToDevicePos;
    // In arrival order.
    std::deque<PendingPosition> m_commits;
    quint64 m_lastFrame = 0;
    // The frame being handled, while it is.
    std::optional<quint64> m_currentFrame;
    // The generation whose connection has handled a frame.
    std::optional<quint64> m_standingGeneration;
    qint64 m_backgroundNotifyCount = 0;

    QList<std::shared_ptr<SyncWaiter>> m_syncWaiters;
    QList<TaskHandle> m_syncTimeouts;
    // False once the pipeline is gone; a waiter resumed after that ends with a cancellation.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
