/*
 * Stands in for a room behind the message list. The getters answer from public fields that the
 * test sets, the setters write to those same fields, and page loads and read receipts are recorded
 * for the test to compare. A test fills the window through add() and decides through
 * `olderPageLoader` whether an older page arrives.
 */
#pragma once

#include "chat/MessageListRoom.h"
#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// A room as the message list sees it, scripted by the test: its window is a plain list model the
// test fills, and what the list asks of it is recorded.
class FakeListRoom : public MessageListRoom
{
public:
    MessageListModel model;
    // Writing this directly tells nobody; setBusy() also emits the change signal.
    bool busy = false;
    std::optional<QString> newestEventId;
    bool allOlderLoaded = false;
    bool wasPinned = true;
    std::optional<QString> anchor;
    // Answers loadOlderIfNeeded; none: nothing added.
    std::function<bool()> olderPageLoader;

    int historyLoads = 0;
    int olderPageRequests = 0;
    QStringList receipts;

    // The interface asks for a mutable model from a const method, hence the cast. The room keeps
    // ownership.
    MessageListModel *messages() const override { return const_cast<MessageListModel *>(&model); }
    bool isAgentBusy() const override { return busy; }
    std::optional<QString> lastEventId() const override { return newestEventId; }
    bool didLoadAllOlder() const override { return allOlderLoaded; }
    bool savedWasPinned() const override { return wasPinned; }
    void setSavedWasPinned(bool pinned) override { wasPinned = pinned; }
    std::optional<QString> savedAnchorMsgId() const override { return anchor; }
    void setSavedAnchorMsgId(const std::optional<QString> &value) override { anchor = value; }
    // Compares the key that RoomViewModel derives from each message and returns the id of the
    // first match. No key, or one outside the window, gives no id.
    std::optional<QUuid> messageIdForAnchor(const std::optional<QString> &key) const override
    {
        for (const auto &message : model.messages()) {
            if (key && RoomViewModel::messageKey(*message) == *key)
                return message->id();
        }
        return std::nullopt;
    }
    void loadHistory() override { ++historyLoads; }
    bool loadOlderIfNeeded() override
    {
        // Counted before the loader is asked, so a request that adds nothing still shows up.
        ++olderPageRequests;
        return olderPageLoader && olderPageLoader();
    }
    // Nothing is awaited inside, so the receipt is recorded by the time the call returns.
    QCoro::Task<> sendReadReceipt(QString eventId) override
    {
        receipts.append(eventId);
        co_return;
    }

    // The field changes before the signal, so a slot reading isAgentBusy() sees the new value. The
    // signal goes out even when the value is the same.
    void setBusy(bool value)
    {
        busy = value;
        emit isAgentBusyChanged();
    }

    // A message of `sender` with `text`, appended to the window (or put at `row`).
    std::shared_ptr<ChatMessage> add(const QString &text, MessageSender sender = MessageSender::agent, int row = -1)
    {
        auto message = std::make_shared<ChatMessage>(ChatMessage::Fields{.id = QUuid::createUuid(),
                                                                         .text = text,
                                                                         .sender = sender,
                                                                         .timestamp = QDateTime::currentDateTimeUtc()});
        // The msgId is the message's own id in upper case without braces, so it is unique in the
        // window.
        message->setMsgId(message->id().toString(QUuid::WithoutBraces).toUpper());
        // A negative row means the end: with 3 messages, -1 inserts at row 3 and 0 puts the
        // message first.
        model.insert(row < 0 ? model.count() : row, message);
        return message;
    }
};
