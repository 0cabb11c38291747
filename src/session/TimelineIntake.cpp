#include "session/TimelineIntake.h"

#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"

TimelineIntake::TimelineIntake(MatrixSession &session)
    : m_session(session)
{ }

TimelineIntake::~TimelineIntake() = default;

bool TimelineIntake::roomProcessingOrder(const SyncRoom &first, const SyncRoom &second,
                                         const std::optional<QString> &activeRoomId)
{
    const bool firstActive = activeRoomId == first.id;
    const bool secondActive = activeRoomId == second.id;
    if (firstActive != secondActive)
        return firstActive;
    return first.timeline.size() < second.timeline.size();
}

QCoro::Task<QSet<QString>> TimelineIntake::loadProcessedIdJournalTask(std::optional<QString> userId)
{
    Q_UNUSED(userId);
    // Will read the journal file off the main thread; nothing writes one yet.
    co_return QSet<QString>();
}

QCoro::Task<bool> TimelineIntake::processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                              StatusCollapseTable &statusCollapse)
{
    const std::optional<RoomDirectory::RoomFlags> flags = co_await m_session.roomDirectory().applyRoomState(room);
    if (!flags)
        co_return true;
    Q_UNUSED(alreadyProcessed);
    Q_UNUSED(generation);
    Q_UNUSED(statusCollapse);
    // Will deliver the room's timeline, decrypted, in chunks of 100.
    co_return true;
}

QCoro::Task<> TimelineIntake::reconcileCrypto(QString reason)
{
    Q_UNUSED(reason);
    // Will pump the engine's outgoing requests (key queries, claims, shares) after each frame.
    co_return;
}

QCoro::Task<> TimelineIntake::lateDecrypt()
{
    // Will retry the events held back for a missing room key and deliver those that decrypt.
    co_return;
}

void TimelineIntake::resetTimeline()
{
    m_seenEventIds.clear();
    m_processedIdsLoaded = false;
    m_requestedKeyFor.clear();
    m_undecrypted.clear();
}
