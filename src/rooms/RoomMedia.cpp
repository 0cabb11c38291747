/*
 * Turns image and audio events into downloads and hands the bytes to the delivery queue. Own
 * events are first compared with the window and the store, since the sync also echoes what this
 * device sent; other events go straight to the download. The download runs as a coroutine that may
 * outlive the room, so it holds this object through a QPointer.
 */
#include "rooms/RoomMedia.h"

#include "core/TaskHandle.h"
#include "rooms/MediaDeliveryQueue.h"
#include "rooms/MediaDownload.h"
#include "rooms/MessageWindow.h"
#include "rooms/RoomPersistence.h"
#include "rooms/RoomTimeline.h"
#include "rooms/SessionApi.h"
#include "session/DecryptedRoomEvent.h"
#include "store/ChatMessage.h"

RoomMedia::RoomMedia(SessionApi &session, MessageWindow &window, RoomPersistence &persistence,
                     RoomTimeline &timeline, Deliver deliver, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_window(window)
    , m_persistence(persistence)
    , m_timeline(timeline)
    , m_deliveries(new MediaDeliveryQueue(std::move(deliver), this))
{ }

qsizetype RoomMedia::pendingDeliveries() const
{
    return m_deliveries->pending();
}

void RoomMedia::handleMediaEvent(const QJsonObject &content, const DecryptedRoomEvent &event, bool isOwn,
                                 bool isAudio, qint64 ts)
{
    std::optional<MediaDownload> download = MediaDownload::describe(content, event, isOwn, isAudio, ts);
    if (!download)
        return;
    if (isOwn) {
        // The sync can bring the echo of an own image before the send's answer has given the
        // message its event id; recognised by the transaction id, it is the same message.
        const std::optional<QString> &transactionId = event.outer.transactionId;
        // An own image still held under msgId "t1" meets its echo with transaction id "t1": the
        // message gets the echo's event id and nothing is downloaded.
        if (transactionId
            && m_window.findMessage([&](const ChatMessage &message) { return message.msgId() == *transactionId; })) {
            m_timeline.markSent(*transactionId, event.outer.eventId.value_or(QString()));
            return;
        }
        // Covers the echo that comes after the send was answered, when the message already carries
        // its event id.
        if (m_window.findMessage(
                [&](const ChatMessage &message) { return message.matrixEventId() == download->messageId; }))
            return;
        // Asked last because it queries the store; it finds messages the window no longer holds. A
        // failed look-up counts as found and skips the download.
        if (m_persistence.storedEventExists(download->messageId))
            return;
    }
    TaskHandle::start("RoomViewModel.downloadMedia",
                      [media = QPointer<RoomMedia>(this), described = std::move(*download)](CancelToken) {
                          // Both arguments are taken by value, so the coroutine keeps its own
                          // copies while it is suspended.
                          return RoomMedia::download(media, described);
                      });
}

QCoro::Task<> RoomMedia::download(QPointer<RoomMedia> media, MediaDownload download)
{
    if (!media)
        co_return;
    QCoro::Task<std::optional<QByteArray>> downloading = media->m_session.downloadAttachment(download.file);
    const std::optional<QByteArray> bytes = co_await std::move(downloading);
    // The room may have been destroyed during the wait, so the pointer is tested again before it
    // is used.
    if (!media || !bytes)
        co_return;
    media->m_deliveries->add(download, *bytes);
}
