#pragma once

#include "session/CryptoMachine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct cb_machine;

// The encryption engine of one user and device (matrix-sdk-crypto's OlmMachine behind our C
// bridge), opened on its store folder. JSON goes in and out as UTF-8 text; every call blocks until
// the engine is done and throws EngineError on failure. Not copyable; the store closes with it.
// Calls may come from any thread, one at a time.
class EngineMachine : public CryptoMachine
{
public:
    static constexpr qsizetype storeKeyLength = 32;

    // Opens (creating when needed) the store in `storePath`, encrypted with `storeKey`
    // (storeKeyLength random bytes the app keeps secret).
    EngineMachine(const QString &userId, const QString &deviceId, const QString &storePath,
                  const QByteArray &storeKey);
    ~EngineMachine() override;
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
    QByteArray outgoingRequests() const override;
    // `responseBody`: the raw body of the server's 2xx answer.
    void markRequestAsSent(const QString &requestId, RequestKind kind, const QByteArray &responseBody) override;
    // `toDeviceJson`: {"events": [...]} or [...]; `changesJson`: device lists, key counts, fallback
    // key types, token and decryption settings (see cryptobridge.h). Returns the processed events.
    QByteArray receiveSyncChanges(const QByteArray &toDeviceJson, const QByteArray &changesJson) override;
    void setRoomAlgorithm(const QString &roomId, const QString &algorithm) override;
    void updateTrackedUsers(const QStringList &users) override;
    // A keys-claim request, or "null" when every device already has a session.
    QByteArray missingSessions(const QStringList &users) override;
    // Array of to-device requests that carry the room key.
    QByteArray shareRoomKey(const QString &roomId, const QStringList &users, const QByteArray &settingsJson) override;
    // The m.room.encrypted content.
    QByteArray encrypt(const QString &roomId, const QString &eventType, const QByteArray &contentJson) override;
    // The clear event {"type", "content"}.
    QByteArray decryptRoomEvent(const QByteArray &eventJson, const QString &roomId,
                                const QByteArray &settingsJson) override;
    // All in one bridge call, decrypted concurrently by the engine.
    QList<std::optional<QByteArray>> decryptRoomEvents(const QList<QByteArray> &eventJsons, const QString &roomId,
                                                       const QByteArray &settingsJson) override;
    // {"cancellation": request or null, "key_request": request}
    QByteArray requestRoomKey(const QByteArray &eventJson, const QString &roomId) override;
    // Array of {"user_id", "device_id", "keys", "display_name"?}; a timeout of 0 does not wait for
    // a pending key query.
    QByteArray userDevices(const QString &userId, quint32 timeoutSecs) override;

private:
    cb_machine *m_machine = nullptr;
};
