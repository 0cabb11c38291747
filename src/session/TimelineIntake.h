#pragma once

#include "protocol/SyncEvent.h"
#include "protocol/SyncRoom.h"
#include "session/DecryptedRoomEvent.h"
#include "session/RoomLanes.h"
#include "session/StatusCollapseStats.h"
#include "session/SyncPipeline.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class CryptoStoreAccess;
class GatewayConnection;
class RoomDirectory;
struct GatewaySync;

// The timelines of the rooms of the signed-in user, delivered to the room models exactly once:
// chunk by chunk between two frame-boundary reports, decrypted in one engine call per chunk,
// parsed off the main thread, with an agent's older status words collapsed and control-room
// events routed to the control channel. In a room whose encryption is on, only what came
// encrypted is delivered (state events aside). It keeps the ids already handled (the
// processed-event journal carries them across restarts), the events held back for a missing room
// key (asked for once per event, retried when keys may have come), and pumps the engine's
// requests after each frame.
//
// A limited timeline's gap is fetched beside the stream, not within the frame: the room's
// timeline waits in the room's lane behind the fetch, with any later timeline of that room
// behind it, and each holds the position of the frame it came in until it is delivered. Other
// rooms and later frames go on meanwhile. Main thread only.
//
// What it delivers goes out through its signals: roomEvent between two syncFrameBoundary reports,
// and control-room events through controlEvent.
class TimelineIntake : public QObject
{
    Q_OBJECT

public:
    // An event that could not be decrypted yet, kept with its room for a later attempt.
    struct HeldEvent {
        QString roomId;
        SyncEvent outer;
    };

    // Events decrypted, parsed and delivered between two yields of the main thread.
    static constexpr qsizetype chunkSize = 100;

    // What the intake works with: the signed-in user and the gateway client, the engine, the
    // room state, and of the sync stream its generation and a hold on the frame being handled.
    struct Parts {
        GatewayConnection &connection;
        CryptoStoreAccess &cryptoStore;
        RoomDirectory &directory;
        std::function<quint64()> syncGeneration;
        std::function<std::shared_ptr<SyncPipeline::FrameHold>()> holdCurrentFrame;
    };

    explicit TimelineIntake(Parts parts, QObject *parent = nullptr);
    ~TimelineIntake() override;

    // True when `first` is processed before `second`: the active room first, then rooms with
    // fewer timeline events before rooms with more.
    static bool roomProcessingOrder(const SyncRoom &first, const SyncRoom &second,
                                    const std::optional<QString> &activeRoomId);
    // Consecutive slices of `size` events, the last one holding the rest; none for no events, and
    // the whole list as one slice for a size of 0 or less.
    static QList<QList<SyncEvent>> chunked(const QList<SyncEvent> &events, qsizetype size);

    // Whether the journal was loaded since the session started or the identity was reset.
    bool processedIdsLoaded() const { return m_processedIdsLoaded; }
    void setProcessedIdsLoaded(bool loaded) { m_processedIdsLoaded = loaded; }
    // Ids of the events already handled.
    const QSet<QString> &seenEventIds() const { return m_seenEventIds; }
    void addSeenEventIds(const QSet<QString> &eventIds) { m_seenEventIds.unite(eventIds); }
    // Events held back for a missing room key, by event id; ids whose key was asked for.
    const QHash<QString, HeldEvent> &undecrypted() const { return m_undecrypted; }
    const QSet<QString> &requestedKeyFor() const { return m_requestedKeyFor; }

    // The ids in the processed-event journal of `userId`, read on the shared background pool.
    virtual QCoro::Task<QSet<QString>> loadProcessedIdJournalTask(std::optional<QString> userId);
    // Takes in one room of a frame: its state, then its timeline in chunks, each id it handles
    // added to `alreadyProcessed` and its status events counted in `statusCollapse`. False when
    // `generation` is no longer the session's and the frame must stop.
    virtual QCoro::Task<bool> processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                          StatusCollapseTable &statusCollapse);
    // Sends what the engine wants sent after a frame (`reason` names the occasion in its log);
    // a call while a send-out runs has that run go round once more. Never throws.
    virtual QCoro::Task<> reconcileCrypto(QString reason);
    // Notes what a frame brought to the engine: to-device events (room keys travel that way) or
    // device-list changes make held-back events worth another try at the frame's end.
    void noteEngineIntake(const GatewaySync &sync);
    // Tries the held-back events again and delivers those that decrypt now (not live, outside any
    // frame boundary), each once. Runs only when keys may have come since the last try: after
    // noteEngineIntake saw some, or in the first frame of a connection. Never throws.
    virtual QCoro::Task<> lateDecrypt();
    // Asks the peers, through the engine in use at that moment, for the room key of a held-back
    // event. Does nothing once the intake is gone or there is no engine; a failure is dropped.
    static QCoro::Task<> requestRoomKeyTask(QPointer<TimelineIntake> timeline, QString eventJson, QString roomId);

    // Forgets what belongs to one identity: handled ids (the journal is loaded again), held
    // events, key requests and timelines waiting behind a gap.
    void resetTimeline();
    // A room the user deleted or left: its held events and waiting timelines go.
    void forgetRoom(const QString &roomId);
    // Rooms whose gap is being fetched or whose timelines wait behind one.
    qsizetype roomsFillingGaps() const { return m_lanes.busyRooms(); }

signals:
    // One event for the room models; `live` when it came with its frame, not late-decrypted.
    void roomEvent(const QString &roomId, const DecryptedRoomEvent &event, bool live);
    // true opens a batch of deliveries, false closes it.
    void syncFrameBoundary(bool opens);
    // One control-room event, for the control channel.
    void controlEvent(const QString &roomId, const DecryptedRoomEvent &event);

protected:
    // The events that fill the gap before a limited timeline, oldest first.
    virtual QCoro::Task<QList<SyncEvent>> backfillGap(QString roomId, std::optional<QString> prevBatch);
    // Hands one control-room event on (controlEvent).
    virtual void handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event);

private:
    // What the chunks of one room's timeline need to know about the room.
    struct RoomTraits {
        QString roomId;
        bool isControl = false;
        // Its encryption is on: only events that came encrypted are delivered.
        bool isEncrypted = false;
    };

    // The timeline of a room the state intake let through; false when the generation moved on.
    QCoro::Task<bool> processTimeline(SyncRoom room, bool isControl, QSet<QString> &alreadyProcessed,
                                      quint64 generation, StatusCollapseTable &statusCollapse);
    // Delivers `events` in chunks; false when the generation moved on.
    QCoro::Task<bool> deliverTimeline(RoomTraits room, QList<SyncEvent> events, QSet<QString> &alreadyProcessed,
                                      quint64 generation, StatusCollapseTable &statusCollapse);
    // The room's timeline behind its gap (when limited), in the room's lane; `hold` keeps the
    // frame's position until it is delivered.
    QCoro::Task<> fillGapThenDeliver(SyncRoom room, bool isControl, quint64 generation,
                                     std::shared_ptr<SyncPipeline::FrameHold> hold);
    // One chunk (`index` of `count`), from the skip of handled ids to the journal.
    QCoro::Task<> processChunk(RoomTraits room, QList<SyncEvent> chunk, qsizetype index, qsizetype count,
                               QSet<QString> &alreadyProcessed, StatusCollapseTable &statusCollapse);
    RoomTraits traitsOf(const SyncRoom &room, bool isControl) const;
    // An event that did not come encrypted in an encrypted room, state events aside: not shown.
    bool isUnsealed(const RoomTraits &room, const SyncEvent &event) const;
    // Keeps an event that did not decrypt and asks for its key, once per event.
    void holdBack(const QString &roomId, const SyncEvent &event);
    bool isOwn(const SyncEvent &event) const;
    bool isControlRoom(const QString &roomId) const;

    GatewayConnection &m_connection;
    CryptoStoreAccess &m_cryptoStore;
    RoomDirectory &m_directory;
    std::function<quint64()> m_syncGeneration;
    std::function<std::shared_ptr<SyncPipeline::FrameHold>()> m_holdCurrentFrame;
    bool m_processedIdsLoaded = false;
    QSet<QString> m_seenEventIds;
    // By event id.
    QHash<QString, HeldEvent> m_undecrypted;
    QSet<QString> m_requestedKeyFor;
    // Set when a frame brought the engine something that may hold a missing key.
    bool m_keysMayHaveArrived = false;
    // The sync generation of the last retry of held-back events; a new connection retries once.
    std::optional<quint64> m_lateDecryptGeneration;
    // Per room, the timelines waiting behind a gap being fetched.
    RoomLanes m_lanes;
};
