#pragma once

#include "protocol/InnerMessage.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>

class MediaDeliveryQueue;
class MessageWindow;
class RoomPersistence;
class RoomTimeline;
class SessionApi;
struct DecryptedRoomEvent;
struct MediaDownload;

// Images and voice notes that reach one room as room events: unless an event is the echo of a
// message this device shows, its attachment is downloaded through the session and its envelope,
// prepared off the main thread, handed on in the order the downloads completed. Main thread only.
class RoomMedia : public QObject
{
    Q_OBJECT

public:
    // Where the envelopes go: the room's agent-message handling.
    using Deliver = std::function<void(const InnerMessage &message)>;

    RoomMedia(SessionApi &session, MessageWindow &window, RoomPersistence &persistence, RoomTimeline &timeline,
              Deliver deliver, QObject *parent = nullptr);

    // An "m.image" (or with `isAudio` an "m.audio") event: unless it is the echo of a message this
    // device shows, starts the download of its attachment. An own event whose transaction id is a
    // window message's `msgId` only marks that message sent, as the server answer might still be
    // on its way.
    void handleMediaEvent(const QJsonObject &content, const DecryptedRoomEvent &event, bool isOwn, bool isAudio,
                          qint64 ts);
    // Downloaded attachments whose envelopes are being prepared or wait for an earlier one.
    qsizetype pendingDeliveries() const;

private:
    // The download task: holds the media part weakly, so a room that goes meanwhile drops the
    // result; a failed download leaves no trace (a later delivery of the event tries again).
    static QCoro::Task<> download(QPointer<RoomMedia> media, MediaDownload download);

    SessionApi &m_session;
    MessageWindow &m_window;
    RoomPersistence &m_persistence;
    RoomTimeline &m_timeline;
    MediaDeliveryQueue *m_deliveries;
};
