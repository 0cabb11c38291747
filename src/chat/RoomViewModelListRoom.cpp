/*
 * Adapts a room view model to the interface the message list works with, relaying three of its
 * signals and forwarding calls. The room is held weakly and may be destroyed first, so the pointer
 * is tested at every call.
 */
#include "chat/RoomViewModelListRoom.h"

#include "rooms/RoomViewModel.h"

RoomViewModelListRoom::RoomViewModelListRoom(RoomViewModel *room, QObject *parent)
    : MessageListRoom(parent)
    , m_room(room)
{
    // A null room is allowed: nothing is connected and the fallbacks below answer.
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
    // True without a room, so a caller sees no older pages left to ask for.
    return !m_room || m_room->didLoadAllOlder();
}

bool RoomViewModelListRoom::savedWasPinned() const
{
    // True without a room, which matches having no saved anchor to return to.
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
    return m_room && m_room->loadOlderIfNeeded();
}

// The id is taken by value because a coroutine keeps such parameters in its own frame, while a
// reference could dangle across a suspension.
QCoro::Task<> RoomViewModelListRoom::sendReadReceipt(QString eventId)
{
    if (!m_room)
        co_return;
    QCoro::Task<> sending = m_room->sendReadReceipt(std::move(eventId));
    co_await sending;
}
