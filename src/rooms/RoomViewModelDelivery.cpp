// RoomViewModel: delivery states of the user's own messages, and read receipts both ways.

#include "rooms/RoomViewModel.h"

#include "rooms/SessionApi.h"
#include "store/ChatMessage.h"

namespace {

// Past this many remembered receipt ids the set is cut down to `receiptIdsKept`.
const qsizetype receiptIdsLimit = 2000;
const qsizetype receiptIdsKept = 1000;

// Own messages whose delivery a receipt can still move on.
bool awaitsDelivery(const ChatMessage &message)
{
    return message.sender() == MessageSender::user
           && (message.status() == MessageStatus::sending || message.status() == MessageStatus::sent);
}

} // namespace

void RoomViewModel::markSent(const QString &msgId, const QString &eventId)
{
    // Also a message held outside the list: one stuck sending for long is still this message.
    const std::shared_ptr<ChatMessage> message
        = findMessage([&](const ChatMessage &held) { return held.msgId() == msgId; });
    if (!message)
        return;
    message->setMatrixEventId(eventId);
    if (message->status() == MessageStatus::sending)
        message->setStatus(MessageStatus::sent);
    applyPeerReads(*message);
    persistContext();
}

void RoomViewModel::applyReadReceipt(const QString &eventId)
{
    std::optional<QDateTime> readUpTo;
    for (const auto &message : m_messages->messages()) {
        if (message->matrixEventId() == eventId || message->msgId() == eventId) {
            readUpTo = message->timestamp();
            break;
        }
    }
    m_peerReadEventIds.insert(eventId);
    if (readUpTo && (!m_peerReadWatermark || *readUpTo > *m_peerReadWatermark))
        m_peerReadWatermark = readUpTo;
    if (m_peerReadEventIds.size() > receiptIdsLimit) {
        QSet<QString> kept;
        for (auto it = m_peerReadEventIds.cbegin(); kept.size() < receiptIdsKept; ++it)
            kept.insert(*it);
        m_peerReadEventIds = std::move(kept);
    }

    bool changed = false;
    for (const auto &message : m_messages->messages()) {
        // Only a message the server has taken (it has an event id) can have been read: one still
        // sending may never have left, and a clock ahead of the server's must not pass it off as read.
        const std::optional<QString> messageEventId = message->matrixEventId();
        if (!awaitsDelivery(*message) || !messageEventId)
            continue;
        if (*messageEventId == eventId || (readUpTo && message->timestamp() <= *readUpTo)) {
            message->setStatus(MessageStatus::delivered);
            changed = true;
        }
    }
    if (changed)
        persistContext();
}

void RoomViewModel::applyPeerReads(ChatMessage &message)
{
    const std::optional<QString> eventId = message.matrixEventId();
    if (!awaitsDelivery(message) || !eventId)
        return;
    const bool read = m_peerReadEventIds.contains(*eventId)
                      || (m_peerReadWatermark && message.timestamp() <= *m_peerReadWatermark);
    if (!read)
        return;
    message.setStatus(MessageStatus::delivered);
    m_peerReadEventIds.remove(*eventId);
}

QCoro::Task<> RoomViewModel::sendReadReceipt(QString eventId)
{
    QCoro::Task<> sending = m_session.sendReadReceipt(m_roomId, eventId);
    co_await std::move(sending);
}
