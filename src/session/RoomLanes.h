#pragma once

#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>

// Work on a room's timeline that runs beside the sync stream, one lane per room: a lane's work
// runs one item after the other in the order it was queued, so a room's later events never
// overtake the gap a backfill is still fetching, while other rooms (and the stream) go on.
// A lane belongs to the connection (sync generation) it was opened on; work queued under
// another generation opens a fresh lane and the old one stops after its current item.
// Main thread only.
class RoomLanes
{
public:
    using Work = std::function<QCoro::Task<>()>;

    RoomLanes() = default;
    // Queued work is dropped; work running goes on but touches nothing of the lanes.
    ~RoomLanes();
    RoomLanes(const RoomLanes &) = delete;
    RoomLanes &operator=(const RoomLanes &) = delete;

    // Whether `roomId` has work queued or running under `generation`.
    bool isBusy(const QString &roomId, quint64 generation) const;
    // Queues `work` for `roomId`; it starts on a later turn of the event loop once the lane's
    // earlier work has ended.
    void append(const QString &roomId, quint64 generation, Work work);
    // Drops the work of `roomId` not yet started; the running item ends the lane.
    void drop(const QString &roomId);
    void clear();
    // Rooms with work queued or running.
    qsizetype busyRooms() const { return m_lanes.size(); }

private:
    struct Lane {
        quint64 generation = 0;
        std::deque<Work> queue;
    };

    static QCoro::Task<> run(RoomLanes *self, std::shared_ptr<bool> alive, QString roomId, std::shared_ptr<Lane> lane);

    QHash<QString, std::shared_ptr<Lane>> m_lanes;
    // False once the lanes are gone: a run resuming after that touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
