#pragma once

#include <cryptobridge.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The calls CryptoEngine makes on the encryption engine of one user and device. EngineMachine is
// the real engine; tests hand CryptoEngine a scripted stand-in. JSON goes in and out as UTF-8
// text, every call blocks until the engine is done and failures are thrown (EngineError from the
// real engine). CryptoEngine makes one call at a time.
class CryptoMachine
{
public:
    // Kind codes of outgoing requests, taken from the bridge's header: each request's "kind",
    // passed back to markRequestAsSent.
    enum class RequestKind {
        KeysQuery = CB_REQ_KEYS_QUERY,
        KeysClaim = CB_REQ_KEYS_CLAIM,
        KeysUpload = CB_REQ_KEYS_UPLOAD,
        ToDevice = CB_REQ_TO_DEVICE,
        SignatureUpload = CB_REQ_SIGNATURE_UPLOAD,
        KeysBackup = CB_REQ_KEYS_BACKUP,
        RoomMessage = CB_REQ_ROOM_MESSAGE,
    };

    virtual ~CryptoMachine();

    // Array of request objects ("kind", "request_id" and the kind's fields), in the engine's order.
    virtual QByteArray outgoingRequests() const = 0;
    // `responseBody`: the raw body of the server's 2xx answer.
    virtual void markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody) = 0;
    // `toDeviceJson`: {"events": [...]} or [...]; `changesJson`: device lists, key counts, fallback
    // key types, token and decryption settings. Returns the processed events.
    virtual QByteArray receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson) = 0;
    virtual void setRoomAlgorithm(const QString &roomId, const QString &algorithm) = 0;
    virtual void updateTrackedUsers(const QStringList &users) = 0;
    // A keys-claim request, or "null" when every device already has a session.
    virtual QByteArray missingSessions(const QStringList &users) = 0;
    // Array of to-device requests that carry the room key.
    virtual QByteArray shareRoomKey(const QString &roomId, const QStringList &users, const QByteArray &settingsJson) = 0;
    // The m.room.encrypted content.
    virtual QByteArray encrypt(const QString &roomId, const QString &eventType, const QByteArray &contentJson) = 0;
    // The clear event {"type", "content"}.
    virtual QByteArray decryptRoomEvent(const QByteArray &eventJson, const QString &roomId,
                                        const QByteArray &settingsJson) = 0;
    // The clear events of several events of one room, in order; none where that event's
    // decryption failed (the failure itself is not kept). Loops over decryptRoomEvent unless the
    // engine can do better.
    virtual QList<std::optional<QByteArray>> decryptRoomEvents(const QList<QByteArray> &eventJsons,
                                                               const QString &roomId, const QByteArray &settingsJson);
    // {"cancellation": request or null, "key_request": request}
    virtual QByteArray requestRoomKey(const QByteArray &eventJson, const QString &roomId) = 0;
    // Array of {"user_id", "device_id", "keys", "display_name"?}; a timeout of 0 does not wait for
    // a pending key query.
    virtual QByteArray userDevices(const QString &userId, quint32 timeoutSecs) = 0;
};
