#pragma once

#include "chat/MessageListRoom.h"

#include "rooms/RoomViewModel.h"

#include <QPointer>

// A room view model as the message list sees it. Once the room is gone every read answers as for
// an empty room and every call does nothing.
class RoomViewModelListRoom : public MessageListRoom
{
    Q_OBJECT

public:
    explicit RoomViewModelListRoom(RoomViewModel *room, QObject *parent = nullptr);

    RoomViewModel *room() const { return m_room; }

    MessageListModel *messages() const override;
    bool isAgentBusy() const override;
    std::optional<QString> lastEventId() const override;
    bool didLoadAllOlder() const override;
    bool savedWasPinned() const override;
    void setSavedWasPinned(bool pinned) override;
    std::optional<QString> savedAnchorMsgId() const override;
    void setSavedAnchorMsgId(const std::optional<QString> &anchor) override;
    std::optional<QUuid> messageIdForAnchor(const std::optional<QString> &anchor) const override;
    void loadHistory() override;
    bool loadOlderIfNeeded() override;
    QCoro::Task<> sendReadReceipt(QString eventId) override;

private:
    QPointer<RoomViewModel> m_room;
};
