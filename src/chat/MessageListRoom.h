#pragma once

#include "rooms/MessageListModel.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>

// What a room's message list reads of its room and asks of it, and nothing more: the window of
// messages, the agent's busy flag, the newest event id, the list's scroll memory (kept by the room
// across room switches), older pages and read receipts. The application's rooms are
// RoomViewModelListRoom; tests script their own. Main thread only.
class MessageListRoom : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~MessageListRoom() override;

    // The window, oldest first; its countChanged is the list's "messages changed".
    virtual MessageListModel *messages() const = 0;
    virtual bool isAgentBusy() const = 0;
    virtual std::optional<QString> lastEventId() const = 0;
    virtual bool didLoadAllOlder() const = 0;

    virtual bool savedWasPinned() const = 0;
    virtual void setSavedWasPinned(bool pinned) = 0;
    virtual std::optional<QString> savedAnchorMsgId() const = 0;
    virtual void setSavedAnchorMsgId(const std::optional<QString> &anchor) = 0;
    // The `id` of the window message whose key is `anchor`; none for no anchor or no match.
    virtual std::optional<QUuid> messageIdForAnchor(const std::optional<QString> &anchor) const = 0;

    // Rebuilds the window from the newest stored page.
    virtual void loadHistory() = 0;
    // True when older messages were added to the window.
    virtual bool loadOlderIfNeeded() = 0;
    // Declares `eventId` read with a private read receipt; failures are handled inside.
    virtual QCoro::Task<> sendReadReceipt(QString eventId) = 0;

signals:
    void isAgentBusyChanged();
    void scrollRevisionChanged();
    void sendScrollRevisionChanged();
};
