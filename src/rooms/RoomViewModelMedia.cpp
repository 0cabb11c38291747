// RoomViewModel: images and voice notes that arrive as room events.

#include "rooms/RoomViewModel.h"

#include "rooms/MediaDeliveryQueue.h"
#include "rooms/MediaDownload.h"
#include "rooms/SessionApi.h"
#include "session/DecryptedRoomEvent.h"
#include "store/ChatMessage.h"

MediaDeliveryQueue *RoomViewModel::makeMediaDeliveries()
{
    return new MediaDeliveryQueue([this](const InnerMessage &message) { handleInnerMessage(message); }, this);
}

qsizetype RoomViewModel::pendingMediaDeliveries() const
{
    return m_mediaDeliveries->pending();
}

void RoomViewModel::handleMediaEvent(const QJsonObject &content, const DecryptedRoomEvent &event, bool isOwn,
                                     bool isAudio, qint64 ts)
{
    std::optional<MediaDownload> download = MediaDownload::describe(content, event, isOwn, isAudio, ts);
    if (!download)
        return;
    if (isOwn) {
        // The sync can bring the echo of an own image before the send's answer has given the
        // message its event id; recognised by the transaction id, it is the same message.
        const std::optional<QString> &transactionId = event.outer.transactionId;
        if (transactionId
            && findMessage([&](const ChatMessage &message) { return message.msgId() == *transactionId; })) {
            markSent(*transactionId, event.outer.eventId.value_or(QString()));
            return;
        }
        if (findMessage([&](const ChatMessage &message) { return message.matrixEventId() == download->messageId; }))
            return;
        if (storedEventExists(download->messageId))
            return;
    }
    TaskHandle::start("RoomViewModel.downloadMedia",
                      [model = QPointer<RoomViewModel>(this), media = std::move(*download)](CancelToken) {
                          return downloadMedia(model, media);
                      });
}

QCoro::Task<> RoomViewModel::downloadMedia(QPointer<RoomViewModel> model, MediaDownload download)
{
    if (!model)
        co_return;
    QCoro::Task<std::optional<QByteArray>> downloading = model->session().downloadAttachment(download.file);
    const std::optional<QByteArray> bytes = co_await std::move(downloading);
    if (!model || !bytes)
        co_return;
    model->m_mediaDeliveries->add(download, *bytes);
}
