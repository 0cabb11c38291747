// RoomViewModel: delivery states of the user's own messages, and read receipts both ways.

#include "rooms/RoomViewModel.h"

#include "rooms/RoomTimeline.h"
#include "rooms/SessionApi.h"

// Here msgId is the local id that enqueueNewMessage gave the outbox, not a server id.
void RoomViewModel::markSent(const QString &msgId, const QString &eventId)
{
    m_timeline->markSent(msgId, eventId);
}

void RoomViewModel::applyReadReceipt(const QString &eventId)
{
    m_timeline->applyReadReceipt(eventId);
}

const std::optional<QDateTime> &RoomViewModel::peerReadWatermark() const
{
    return m_timeline->peerReadWatermark();
}

const QSet<QString> &RoomViewModel::peerReadEventIds() const
{
    return m_timeline->peerReadEventIds();
}

// eventId is taken by value because the coroutine's own copy survives a suspension, where a
// reference could dangle. No member is read after the await.
QCoro::Task<> RoomViewModel::sendReadReceipt(QString eventId)
{
    QCoro::Task<> sending = m_session.sendReadReceipt(m_roomId, eventId);
    co_await std::move(sending);
}
