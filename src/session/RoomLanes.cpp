#include "session/RoomLanes.h"

#include "core/TaskHandle.h"
#include "core/UnobservedFailure.h"

RoomLanes::~RoomLanes()
{
    *m_alive = false;
    clear();
}

bool RoomLanes::isBusy(const QString &roomId, quint64 generation) const
{
    const std::shared_ptr<Lane> lane = m_lanes.value(roomId);
    return lane && lane->generation == generation;
}

void RoomLanes::append(const QString &roomId, quint64 generation, Work work)
{
    std::shared_ptr<Lane> lane = m_lanes.value(roomId);
    if (lane && lane->generation == generation) {
        lane->queue.push_back(std::move(work));
        return;
    }
    // A lane of an earlier connection ends with the item it runs.
    if (lane)
        lane->queue.clear();
    lane = std::make_shared<Lane>();
    lane->generation = generation;
    lane->queue.push_back(std::move(work));
    m_lanes.insert(roomId, lane);
    TaskHandle::start("TimelineIntake.roomLane", [self = this, alive = m_alive, roomId, lane](CancelToken) {
        return run(self, alive, roomId, lane);
    });
}

void RoomLanes::drop(const QString &roomId)
{
    if (const std::shared_ptr<Lane> lane = m_lanes.take(roomId))
        lane->queue.clear();
}

void RoomLanes::clear()
{
    for (const std::shared_ptr<Lane> &lane : std::as_const(m_lanes))
        lane->queue.clear();
    m_lanes.clear();
}

QCoro::Task<> RoomLanes::run(RoomLanes *self, std::shared_ptr<bool> alive, QString roomId, std::shared_ptr<Lane> lane)
{
    // Started on a later turn: the lanes may have gone by then, with whoever queued the work.
    while (*alive && !lane->queue.empty()) {
        const Work work = std::move(lane->queue.front());
        lane->queue.pop_front();
        try {
            co_await work();
        } catch (...) {
            // One item failing must not leave the room's later timelines waiting for ever.
            UnobservedFailure::report(std::current_exception(), "TimelineIntake.roomLane");
        }
    }
    if (!*alive)
        co_return;
    // Done: the room's timelines go straight through again, unless the lane was replaced.
    if (self->m_lanes.value(roomId) == lane)
        self->m_lanes.remove(roomId);
}
