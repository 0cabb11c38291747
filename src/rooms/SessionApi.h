#pragma once

#include "session/ConnectionState.h"
#include "session/DecryptedRoomEvent.h"
#include "session/OutboxContent.h"
#include "session/RoomSummary.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ModelContext;

// What the room model uses of the session, and nothing more: the seven signals through which the
// session reports to its owner, the observable room list, active room and workspace readiness,
// and the operations the chat and room view models call. The application's implementation is
// MatrixSessionApi over the process's MatrixSession; tests script a fake. Everything runs on the
// main thread, and the signals are emitted synchronously in the middle of the session's work.
class SessionApi : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~SessionApi() override;

    // The store context the session keeps its own records in; none until the owner hands one over.
    virtual std::shared_ptr<ModelContext> modelContext() const = 0;
    virtual void setModelContext(std::shared_ptr<ModelContext> context) = 0;

    // The offline restore: fills the room list and the active room from disk before any socket
    // exists. Does nothing once a gateway client, an engine or a user exists. Never throws.
    virtual QCoro::Task<> restoreFromDisk() = 0;
    // Connects with the stored credentials unless a connection is being made or stands; every
    // state change is reported through connectionStateChange. Never throws.
    virtual QCoro::Task<> connectGateway() = 0;
    // Makes the room active (and its unread count 0); activeRoomChange follows, also when it
    // already was the active room.
    virtual void selectRoom(const QString &roomId) = 0;
    // Closes the connection and deletes the credentials, the encryption store, the saved sync
    // positions and the room snapshot; messages and the outbox stay. Never throws.
    virtual QCoro::Task<> signOut() = 0;

    // The sidebar's rows, in its order.
    virtual QList<RoomSummary> rooms() const = 0;
    virtual std::optional<QString> activeRoomId() const = 0;
    // True once the workspace takes commands (a new session can be asked for).
    virtual bool isWorkspaceReady() const = 0;
    // Asks the plug-in for a new session; before the workspace is ready only an error text is set.
    virtual void requestNewSession(const std::optional<QString> &title) = 0;

    // Queues a message under the room model's message id (`localId`, its `msgId`); a second
    // enqueue of an id queued or being sent is ignored. Sent when the room is ready; the event id
    // comes back through sentEventId.
    virtual void enqueueOutbox(OutboxContent content, const QString &roomId, const QString &localId) = 0;
    // The clear bytes of an encrypted attachment (a message content's "file" object); none when
    // it cannot be read, downloaded or decrypted, or no credentials are in use. Never throws.
    virtual QCoro::Task<std::optional<QByteArray>> downloadAttachment(QJsonObject file) = 0;
    // Sends the private read receipt for `eventId` in `roomId`; a failure is reported, never
    // thrown. Returns at once without a gateway client.
    virtual QCoro::Task<> sendReadReceipt(QString roomId, QString eventId) = 0;

signals:
    void roomsChanged();
    void activeRoomIdChanged();
    void isWorkspaceReadyChanged();

    // The seven reports of the session (onConnectionStateChange … onRoomDeleted in the design).
    void connectionStateChange(const ConnectionState &state);
    // One delivered event of a sync frame (live) or of a late decryption (not live).
    void roomEvent(const QString &roomId, const DecryptedRoomEvent &event, bool live);
    void activeRoomChange(const std::optional<QString> &roomId);
    // A queued message of `roomId` was sent: its local id and the event id the server gave it.
    void sentEventId(const QString &roomId, const QString &localId, const QString &eventId);
    // Another user read `roomId` up to this event.
    void readReceipt(const QString &roomId, const QString &eventId);
    // true before a chunk of a frame's events is delivered, false after it.
    void syncFrameBoundary(bool opens);
    // The plug-in confirmed a room's deletion and the session removed it.
    void roomDeleted(const QString &roomId);
};
