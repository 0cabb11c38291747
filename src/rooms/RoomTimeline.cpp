/*
 * Puts messages into the window in time order and moves the user's own messages on from sending to
 * sent to delivered. Receipts and messages can arrive in either order: applyReadReceipt updates
 * the rows already listed and remembers the receipt, and applyPeerReads checks that memory when a
 * message is inserted or gets its event id. The memory is a set of event ids plus a watermark, the
 * latest time the peer is known to have read up to. Insertion leaves saving to the caller, while
 * the other changes to messages save themselves, apart from applyPeerReads.
 */
#include "rooms/RoomTimeline.h"

#include "core/AppLog.h"
#include "rooms/MessageListModel.h"
#include "rooms/MessageWindow.h"
#include "rooms/PlaceholderContent.h"
#include "rooms/RoomPersistence.h"
#include "rooms/ScrollMemory.h"
#include "store/ModelContext.h"

namespace {

// Past this many remembered receipt ids the set is cut down to `receiptIdsKept`.
const qsizetype receiptIdsLimit = 2000;
const qsizetype receiptIdsKept = 1000;

// Own messages whose delivery a receipt can still move on.
bool awaitsDelivery(const ChatMessage &message)
{
    // A message already past sent is left out, so a late receipt cannot set its status back.
    return message.sender() == MessageSender::user
           && (message.status() == MessageStatus::sending || message.status() == MessageStatus::sent);
}

} // namespace

RoomTimeline::RoomTimeline(MessageListModel &list, MessageWindow &window, RoomPersistence &persistence,
                           ScrollMemory &scroll)
    : m_list(list)
    , m_window(window)
    , m_persistence(persistence)
    , m_scroll(scroll)
{ }

bool RoomTimeline::insertMessage(const std::shared_ptr<ChatMessage> &message, const QString &reason)
{
    const std::optional<QString> msgId = message->msgId();
    // A message with no msgId, or an empty one, skips both checks, so several such rows can stand
    // side by side.
    if (msgId && !msgId->isEmpty()) {
        // The ids are compared as well, so the message does not count as its own duplicate if the
        // window already holds it.
        const auto sameMsgId = [&](const ChatMessage &held) {
            return held.id() != message->id() && held.msgId() == msgId;
        };
        // The window is asked first, as it needs no store query; the store then covers rows that
        // are no longer loaded.
        if (m_window.findMessage(sameMsgId)) {
            AppLog::info(QStringLiteral("🧵 blocked duplicate in-memory message room=%1 msg_id=%2 reason=%3")
                             .arg(m_persistence.roomId(), *msgId, reason));
            return false;
        }
        if (m_persistence.storedMessageExists(*msgId)) {
            AppLog::info(QStringLiteral("🧵 blocked duplicate stored message room=%1 msg_id=%2 reason=%3")
                             .arg(m_persistence.roomId(), *msgId, reason));
            return false;
        }
    }
    insertSorted(message);
    if (const std::shared_ptr<ModelContext> &context = m_persistence.modelContext())
        context->insert(message);
    applyPeerReads(*message);
    // Trimming comes last so that it takes the new row into account.
    m_window.trimWindow();
    return true;
}

void RoomTimeline::insertSorted(const std::shared_ptr<ChatMessage> &message)
{
    const QList<std::shared_ptr<ChatMessage>> &window = m_list.messages();
    const QDateTime time = message->timestamp();
    int row = int(window.size());
    // With rows at 10:00, 10:05 and 10:10, a new message of 10:05 goes to row 2, after the one of
    // equal time, so equal times keep their order of arrival. If no row is later, the message goes
    // to the end, which is row 0 in an empty list.
    for (int i = 0; i < window.size(); ++i) {
        if (window.at(i)->timestamp() > time) {
            row = i;
            break;
        }
    }
    m_list.insert(row, message);
}

bool RoomTimeline::messageExists(const QString &msgId)
{
    if (m_window.findMessage([&](const ChatMessage &message) { return message.msgId() == msgId; }))
        return true;
    return m_persistence.storedMessageExists(msgId);
}

bool RoomTimeline::upgradeUnavailablePlaceholder(const QString &msgId, MessageSender sender,
                                                 const PlaceholderContent &content)
{
    for (const auto &message : m_list.messages()) {
        // The kind is checked too, so a row that was already filled is not overwritten by a second
        // upgrade.
        if (message->msgId() != msgId || message->kind() != MessageKind::unavailable)
            continue;
        message->setSender(sender);
        // Old media is cleared before the new content is applied; the other way round would wipe
        // what applyTo has just set. The row keeps its place, id and timestamp.
        message->setImageData(std::nullopt);
        message->setAudioData(std::nullopt);
        message->setAudioMimeType(std::nullopt);
        message->setAudioDuration(std::nullopt);
        message->setAudioWaveformData(std::nullopt);
        message->setHtmlCardHTML(std::nullopt);
        content.applyTo(*message);
        m_persistence.persistContext();
        m_scroll.raiseScrollRevision();
        return true;
    }
    return false;
}

void RoomTimeline::markSent(const QString &msgId, const QString &eventId)
{
    // Also a message held outside the list: one stuck sending for long is still this message.
    const std::shared_ptr<ChatMessage> message
        = m_window.findMessage([&](const ChatMessage &held) { return held.msgId() == msgId; });
    if (!message)
        return;
    // The event id has to be set before applyPeerReads runs, which does nothing for a message
    // without one. This is how a receipt that came before the send's answer still takes effect.
    message->setMatrixEventId(eventId);
    // A message already delivered stays so when its echo and the send's answer both arrive.
    if (message->status() == MessageStatus::sending)
        message->setStatus(MessageStatus::sent);
    applyPeerReads(*message);
    m_persistence.persistContext();
}

void RoomTimeline::applyReadReceipt(const QString &eventId)
{
    std::optional<QDateTime> readUpTo;
    // Stays empty when the receipt names a message that is not listed. The receipt then acts
    // through its remembered id alone and leaves the watermark as it is.
    for (const auto &message : m_list.messages()) {
        if (message->matrixEventId() == eventId || message->msgId() == eventId) {
            readUpTo = message->timestamp();
            break;
        }
    }
    m_peerReadEventIds.insert(eventId);
    // The watermark moves forward only: after a receipt for 10:05, one for a message of 10:00
    // leaves it at 10:05.
    if (readUpTo && (!m_peerReadWatermark || *readUpTo > *m_peerReadWatermark))
        m_peerReadWatermark = readUpTo;
    if (m_peerReadEventIds.size() > receiptIdsLimit) {
        QSet<QString> kept;
        // The loop needs no end check, because the set holds more than 2000 ids here and it stops
        // at 1000. A QSet has no order, so which ids stay does not depend on their age.
        for (auto it = m_peerReadEventIds.cbegin(); kept.size() < receiptIdsKept; ++it)
            kept.insert(*it);
        m_peerReadEventIds = std::move(kept);
    }

    bool changed = false;
    for (const auto &message : m_list.messages()) {
        // Only a message the server has taken (it has an event id) can have been read: one still
        // sending may never have left, and a clock ahead of the server's must not pass it off as read.
        const std::optional<QString> messageEventId = message->matrixEventId();
        if (!awaitsDelivery(*message) || !messageEventId)
            continue;
        // Reading one message covers the earlier ones: a receipt for a message of 10:05 also
        // delivers own messages of 10:00, but not one of 10:06.
        if (*messageEventId == eventId || (readUpTo && message->timestamp() <= *readUpTo)) {
            message->setStatus(MessageStatus::delivered);
            changed = true;
        }
    }
    // One save covers all changed rows, and a receipt that changes none causes no save.
    if (changed)
        m_persistence.persistContext();
}

void RoomTimeline::applyPeerReads(ChatMessage &message)
{
    const std::optional<QString> eventId = message.matrixEventId();
    if (!awaitsDelivery(message) || !eventId)
        return;
    const bool read = m_peerReadEventIds.contains(*eventId)
                      || (m_peerReadWatermark && message.timestamp() <= *m_peerReadWatermark);
    if (!read)
        return;
    message.setStatus(MessageStatus::delivered);
    // The message is delivered now and awaits no further receipt, so its id need not take up room
    // in the set.
    m_peerReadEventIds.remove(*eventId);
}

void RoomTimeline::forgetPeerReads()
{
    // Both parts go together: a watermark left behind would still mark own messages with earlier
    // times as delivered.
    m_peerReadEventIds.clear();
    m_peerReadWatermark.reset();
}
