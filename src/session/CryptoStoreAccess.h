#pragma once

#include "core/AppError.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CryptoEngine;
class GatewayClient;
class RoomDirectory;

// The session's encryption engine and its store ("matrix-crypto"): opening an engine on the
// store, holding the one in use, letting dropped ones go before the store is removed or opened
// again, and declaring restored rooms to the engine. Main thread only.
class CryptoStoreAccess
{
public:
    // `engineReleaseTimeout`: how long dropping an engine may take before its store is removed or
    // reopened anyway.
    explicit CryptoStoreAccess(std::chrono::milliseconds engineReleaseTimeout);
    ~CryptoStoreAccess();
    CryptoStoreAccess(const CryptoStoreAccess &) = delete;
    CryptoStoreAccess &operator=(const CryptoStoreAccess &) = delete;

    // Deletes the engine's store folder with everything in it, and the key that opens it.
    // Failures, a missing folder included, are ignored. The engine on that store must have been
    // released first (releaseCryptoEngines).
    static QCoro::Task<> removeCryptoStore();

    // The engine in use; none before the first restore or connect and after a disconnect.
    const std::shared_ptr<CryptoEngine> &crypto() const { return m_crypto; }
    void setCrypto(std::shared_ptr<CryptoEngine> engine) { m_crypto = std::move(engine); }

    // What opening an engine throws when the store's key no longer opens the store. Only pairing
    // again helps; the store is left on disk all the same.
    static AppError unopenableStoreError();
    static bool isUnopenableStore(const AppError &error) { return error == unopenableStoreError(); }

    // The key of `userId`/`deviceId`'s store, from the secret store (made when there is none; see
    // CryptoStoreKey). Throws AppError.
    static QCoro::Task<QByteArray> loadStoreKey(QString userId, QString deviceId);
    // An engine for `userId`/`deviceId` on the store opened with `storeKey`, sending through
    // `client`. Blocks the calling thread while the store opens; throws AppError
    // (unopenableStoreError() for a store its key does not open).
    static std::shared_ptr<CryptoEngine> openCryptoEngine(const QString &userId, const QString &deviceId,
                                                          const std::shared_ptr<GatewayClient> &client,
                                                          const QByteArray &storeKey);
    // The same after dropping and releasing the engine in use, on a store emptied first when it
    // holds another account's keys. Does not put the new engine in use. `stillWanted` is asked
    // once the old engine is gone: when it says no, nothing is opened (the store may be on its
    // way out) and AppError::cancelled is thrown.
    QCoro::Task<std::shared_ptr<CryptoEngine>> openFreshCryptoEngine(QString userId, QString deviceId,
                                                                     std::shared_ptr<GatewayClient> client,
                                                                     std::function<bool()> stillWanted);
    // Drops the engine in use; it is gone once every task that still holds it has let go.
    void dropCryptoEngine();
    // Waits until every dropped engine is gone (at most the release time-out), so that its store
    // can be removed or opened again.
    QCoro::Task<> releaseCryptoEngines();

    // Hands the engine in use what `rooms` knows before the sync starts: every encrypted room is
    // declared encrypted, and every member other than `userId` not tracked yet is tracked. Nothing
    // happens without an engine, a user or rooms. Never throws: failures are reported and logged,
    // and a failed room does not stop the others.
    QCoro::Task<> restoreCryptoState(std::optional<QString> userId, RoomDirectory &rooms);

private:
    // False once this object is gone: a restore suspended on the engine touches nothing then.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::shared_ptr<CryptoEngine> m_crypto;
    // Engines dropped but possibly still held by a task that has not finished.
    QList<std::weak_ptr<CryptoEngine>> m_droppedEngines;
    std::chrono::milliseconds m_engineReleaseTimeout;
};
