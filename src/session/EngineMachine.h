#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct cb_machine;

// The encryption engine of one user and device (matrix-sdk-crypto's OlmMachine behind our C
// bridge), opened on its store folder. JSON goes in and out as UTF-8 text; every call blocks until
// the engine is done and throws EngineError on failure. Not copyable; the store closes with it.
// Calls may come from any thread, one at a time.
class EngineMachine
{
public:
    // Kind codes of outgoing requests: each request's "kind", passed back to markRequestAsSent.
    enum class RequestKind {
        KeysQuery = 1,
        KeysClaim = 2,
        KeysUpload = 3,
        ToDevice = 4,
        SignatureUpload = 5,
        KeysBackup = 6,
        RoomMessage = 7,
    };

    static constexpr qsizetype storeKeyLength = 32;

    // Opens (creating when needed) the store in `storePath`, encrypted with `storeKey`
    // (storeKeyLength random bytes the app keeps secret).
    EngineMachine(const QString &userId, const QString &deviceId, const QString &storePath,
                  const QByteArray &storeKey);
    ~EngineMachine();
    EngineMachine(const EngineMachine &) = delete;
    EngineMachine &operator=(const EngineMachine &) = delete;

    // Installs the one log sink of the process: `onLine` receives each engine log line (no
    // trailing newline) on whatever thread the engine logs from. A second call throws
    // EngineError::Status::LoggerAlreadySet.
    static void setLogger(std::function<void(const QString &line)> onLine);
    // {"bridge", "abi", "matrix_sdk_crypto", "vodozemac"}
    static QByteArray versions();

    // {"ed25519", "curve25519"}
    QByteArray identityKeys() const;
    // Array of request objects ("kind", "request_id" and the kind's fields), in the engine's order.
    QByteArray outgoingRequests() const;
    // `responseBody`: the raw body of the server's 2xx answer.
    void markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody);
    // `toDeviceJson`: {"events": [...]} or [...]; `changesJson`: device lists, key counts, fallback
    // key types, token and decryption settings (see cryptobridge.h). Returns the processed events.
    QByteArray receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson);
    void setRoomAlgorithm(const QString &roomId, const QString &algorithm);
    void updateTrackedUsers(const QStringList &users);
    // A keys-claim request, or "null" when every device already has a session.
    QByteArray missingSessions(const QStringList &users);
    // Array of to-device requests that carry the room key.
    QByteArray shareRoomKey(const QString &roomId, const QStringList &users, const QByteArray &settingsJson);
    // The m.room.encrypted content.
    QByteArray encrypt(const QString &roomId, const QString &eventType, const QByteArray &contentJson);
    // The clear event {"type", "content"}.
    QByteArray decryptRoomEvent(const QByteArray &eventJson, const QString &roomId, const QByteArray &settingsJson);
    // {"cancellation": request or null, "key_request": request}
    QByteArray requestRoomKey(const QByteArray &eventJson, const QString &roomId);
    // Array of {"user_id", "device_id", "keys", "display_name"?}; a timeout of 0 does not wait for
    // a pending key query.
    QByteArray userDevices(const QString &userId, quint32 timeoutSecs);

private:
    cb_machine *m_machine = nullptr;
};
