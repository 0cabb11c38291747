#pragma once

#include "protocol/SyncEvent.h"
#include "protocol/SyncRoom.h"
#include "session/StatusCollapseStats.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class MatrixSession;

// What the session keeps about the events of room timelines: the ids already handled (the
// processed-event journal and everything handled since), the events that could not be decrypted
// yet with their rooms, and the events whose room key was asked for; and the per-room work the
// sync pipeline hands over for each frame. Main thread only.
class TimelineIntake
{
public:
    // An event that could not be decrypted yet, kept with its room for a later attempt.
    struct HeldEvent {
        QString roomId;
        SyncEvent outer;
    };

    // Takes in the rooms of `session`, which owns it.
    explicit TimelineIntake(MatrixSession &session);
    virtual ~TimelineIntake();
    TimelineIntake(const TimelineIntake &) = delete;
    TimelineIntake &operator=(const TimelineIntake &) = delete;

    // True when `first` is processed before `second`: the active room first, then rooms with
    // fewer timeline events before rooms with more.
    static bool roomProcessingOrder(const SyncRoom &first, const SyncRoom &second,
                                    const std::optional<QString> &activeRoomId);

    // Whether the journal was loaded since the session started or the identity was reset.
    bool processedIdsLoaded() const { return m_processedIdsLoaded; }
    void setProcessedIdsLoaded(bool loaded) { m_processedIdsLoaded = loaded; }
    // Ids of the events already handled.
    const QSet<QString> &seenEventIds() const { return m_seenEventIds; }
    void addSeenEventIds(const QSet<QString> &eventIds) { m_seenEventIds.unite(eventIds); }

    // The ids in the processed-event journal of `userId`.
    virtual QCoro::Task<QSet<QString>> loadProcessedIdJournalTask(std::optional<QString> userId);
    // Takes in one room of a frame: its state, then its timeline in chunks, each id it handles
    // added to `alreadyProcessed` and its status events counted in `statusCollapse`. False when
    // `generation` is no longer the session's and the frame must stop.
    virtual QCoro::Task<bool> processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                          StatusCollapseTable &statusCollapse);
    // Sends what the engine wants sent after a frame (`reason` names the occasion in its log).
    virtual QCoro::Task<> reconcileCrypto(QString reason);
    // Tries the held-back events again and delivers those that decrypt now.
    virtual QCoro::Task<> lateDecrypt();

    // Forgets what belongs to one identity: handled ids (the journal is loaded again), held
    // events and key requests.
    void resetTimeline();

private:
    MatrixSession &m_session;
    bool m_processedIdsLoaded = false;
    QSet<QString> m_seenEventIds;
    // By event id.
    QHash<QString, HeldEvent> m_undecrypted;
    QSet<QString> m_requestedKeyFor;
};
