#include "chat/RoomViewModelListRoom.h"

#include "rooms/RoomViewModel.h"
#include "rooms/SessionApi.h"

RoomViewModelListRoom::RoomViewModelListRoom(RoomViewModel *room, QObject *parent)
    : MessageListRoom(parent)
    , m_room(room)
{
    if (!room)
        return;
    connect(room, &RoomViewModel::isAgentBusyChanged, this, &MessageListRoom::isAgentBusyChanged);
    connect(room, &RoomViewModel::scrollRevisionChanged, this, &MessageListRoom::scrollRevisionChanged);
    connect(room, &RoomViewModel::sendScrollRevisionChanged, this, &MessageListRoom::sendScrollRevisionChanged);
}

MessageListModel *RoomViewModelListRoom::messages() const
{
    return m_room ? m_room->messages() : nullptr;
}

bool RoomViewModelListRoom::isAgentBusy() const
{
    return m_room && m_room->isAgentBusy();
}

std::optional<QString> RoomViewModelListRoom::lastEventId() const
{
    return m_room ? m_room->lastEventId() : std::nullopt;
}

bool RoomViewModelListRoom::didLoadAllOlder() const
{
    return !m_room || m_room->didLoadAllOlder();
}

bool RoomViewModelListRoom::savedWasPinned() const
{
    return !m_room || m_room->savedWasPinned();
}

void RoomViewModelListRoom::setSavedWasPinned(bool pinned)
{
    if (m_room)
        m_room->setSavedWasPinned(pinned);
}

std::optional<QString> RoomViewModelListRoom::savedAnchorMsgId() const
{
    return m_room ? m_room->savedAnchorMsgId() : std::nullopt;
}

void RoomViewModelListRoom::setSavedAnchorMsgId(const std::optional<QString> &anchor)
{
    if (m_room)
        m_room->setSavedAnchorMsgId(anchor);
}

std::optional<QUuid> RoomViewModelListRoom::messageIdForAnchor(const std::optional<QString> &anchor) const
{
    return m_room ? m_room->messageIdForAnchor(anchor) : std::nullopt;
}

void RoomViewModelListRoom::loadHistory()
{
    if (m_room)
        m_room->loadHistory();
}

bool RoomViewModelListRoom::loadOlderIfNeeded()
{
    // The message window's paging is reached by name: it answers false (nothing added) where the
    // room model does not page yet.
    bool added = false;
    if (m_room && m_room->metaObject()->indexOfMethod("loadOlderIfNeeded()") >= 0)
        QMetaObject::invokeMethod(m_room, "loadOlderIfNeeded", Qt::DirectConnection, Q_RETURN_ARG(bool, added));
    return added;
}

QCoro::Task<> RoomViewModelListRoom::sendReadReceipt(QString eventId)
{
    if (!m_room)
        co_return;
    // What the room's own sendReadReceipt does: the session sends it and handles its failures.
    QCoro::Task<> sending = m_room->session().sendReadReceipt(m_room->roomId(), eventId);
    co_await sending;
}
