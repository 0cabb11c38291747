#pragma once

#include "rooms/MessageListModel.h"
#include "rooms/RoomViewModel.h"
#include "store/ChatMessage.h"

#include "FakeSessionApi.h"

#include <QStringList>

#include <functional>
#include <memory>

// A real room view model for the message list's tests, over one scripted session that all of them
// share (each room under an id of its own): the test fills its window directly, the read receipts
// are the session's, and the two page loads the list asks for are counted rather than run.
class ScriptedListRoom : public RoomViewModel
{
public:
    MessageListModel &model;
    // Answers loadOlderIfNeeded; none: nothing added.
    std::function<bool()> olderPageLoader;
    int historyLoads = 0;
    int olderPageRequests = 0;

    ScriptedListRoom() : RoomViewModel(nextRoomId(), sharedSession()), model(*messages()) {}

    // Made once and kept to the end of the process, past the application object.
    static FakeSessionApi &sharedSession()
    {
        static auto *session = new FakeSessionApi;
        return *session;
    }

    // The event ids this room declared read, in order.
    QStringList receipts() const
    {
        const QString prefix = QStringLiteral("sendReadReceipt ") + roomId() + QLatin1Char(' ');
        QStringList ids;
        for (const QString &call : sharedSession().calls) {
            if (call.startsWith(prefix))
                ids.append(call.mid(prefix.size()));
        }
        return ids;
    }

    void loadHistory() override { ++historyLoads; }
    bool loadOlderIfNeeded() override
    {
        ++olderPageRequests;
        return olderPageLoader && olderPageLoader();
    }

    // A message of `sender` with `text`, appended to the window (or put at `row`).
    std::shared_ptr<ChatMessage> add(const QString &text, MessageSender sender = MessageSender::agent, int row = -1)
    {
        auto message = std::make_shared<ChatMessage>(ChatMessage::Fields{.id = QUuid::createUuid(),
                                                                         .text = text,
                                                                         .sender = sender,
                                                                         .timestamp = QDateTime::currentDateTimeUtc()});
        message->setMsgId(message->id().toString(QUuid::WithoutBraces).toUpper());
        model.insert(row < 0 ? model.count() : row, message);
        return message;
    }

private:
    static QString nextRoomId()
    {
        static int rooms = 0;
        return QStringLiteral("!list%1:t").arg(++rooms);
    }
};
