#include "session/CryptoStoreAccess.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/AsyncSecretStore.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreKey.h"
#include "session/EngineError.h"
#include "session/EngineMachine.h"
#include "session/RoomDirectory.h"
#include "telemetry/NonFatalReporter.h"

#include <QDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace {

QString cryptoStorePath()
{
    return MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                             QStringLiteral("matrix-crypto"));
}

// Awaits one engine step of the crypto restore; a failure is reported under `site` and logged as
// `failedLine` followed by the error. False when it failed.
QCoro::Task<bool> restoreStep(QCoro::Task<> step, const char *site, QString failedLine)
{
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    const AppError error = asAppError(failure);
    captureNonFatal(error, site);
    AppLog::info(failedLine + error.rendering());
    co_return false;
}

} // namespace

CryptoStoreAccess::CryptoStoreAccess(std::chrono::milliseconds engineReleaseTimeout)
    : m_engineReleaseTimeout(engineReleaseTimeout)
{ }

CryptoStoreAccess::~CryptoStoreAccess()
{
    *m_alive = false;
}

QCoro::Task<> CryptoStoreAccess::removeCryptoStore()
{
    QDir(cryptoStorePath()).removeRecursively();
    // A key without its store opens nothing; a store without its key is unreadable.
    auto work = [](SecretStore &) { CryptoStoreKey::removeAll(); };
    co_await AsyncSecretStore::run(std::move(work));
}

AppError CryptoStoreAccess::unopenableStoreError()
{
    return AppError::crypto(
        QStringLiteral("the key of this device's encrypted store no longer opens it. Pair this device again."));
}

QCoro::Task<QByteArray> CryptoStoreAccess::loadStoreKey(QString userId, QString deviceId)
{
    auto work = [userId, deviceId, storePath = cryptoStorePath()](SecretStore &) {
        return CryptoStoreKey::loadOrCreate(userId, deviceId, storePath);
    };
    co_return co_await AsyncSecretStore::run(std::move(work));
}

std::shared_ptr<CryptoEngine> CryptoStoreAccess::openCryptoEngine(const QString &userId, const QString &deviceId,
                                                                  const std::shared_ptr<GatewayClient> &client,
                                                                  const QByteArray &storeKey)
{
    const QString storePath = cryptoStorePath();
    // The engine's refusal of the key is the one failure no retry can mend: told apart here.
    bool keyRefused = false;
    const auto openMachine = [&storeKey, &keyRefused](const QString &user, const QString &device,
                                                      const QString &path) -> std::unique_ptr<CryptoMachine> {
        try {
            return std::make_unique<EngineMachine>(user, device, path, storeKey);
        } catch (const EngineError &error) {
            keyRefused = error.status() == EngineError::Status::StoreKey;
            throw;
        }
    };
    try {
        return std::make_shared<CryptoEngine>(userId, deviceId, storePath, client, openMachine);
    } catch (const AppError &) {
        if (keyRefused)
            throw unopenableStoreError();
        throw;
    }
}

QCoro::Task<std::shared_ptr<CryptoEngine>> CryptoStoreAccess::openFreshCryptoEngine(
    QString userId, QString deviceId, std::shared_ptr<GatewayClient> client, std::function<bool()> stillWanted)
{
    AppLog::info(QStringLiteral("🪜 connecting: building fresh crypto store (user=") + userId
                 + QStringLiteral(" device=") + deviceId + QStringLiteral(")"));
    // Two engines on one store would each move its ratchets on their own.
    dropCryptoEngine();
    co_await releaseCryptoEngines();
    if (!stillWanted())
        throw AppError::cancelled();
    // Whose key is stored, told only when it is another account's.
    auto whoseKey = [userId, deviceId](SecretStore &) {
        return CryptoStoreKey::ownerOf(userId, deviceId) == CryptoStoreKey::Owner::Another
            ? std::optional(CryptoStoreKey::storedAccount().value_or(QString()))
            : std::nullopt;
    };
    const std::optional<QString> otherOwner = co_await AsyncSecretStore::run(std::move(whoseKey));
    if (!stillWanted())
        throw AppError::cancelled();
    if (otherOwner) {
        // The engine would refuse a store that holds another account's keys on every connect.
        AppLog::info(QStringLiteral("🔄 crypto store belongs to ") + *otherOwner + QStringLiteral("; starting a fresh one for ")
                     + CryptoStoreKey::account(userId, deviceId));
        co_await removeCryptoStore();
    }
    const QByteArray storeKey = co_await loadStoreKey(userId, deviceId);
    if (!stillWanted())
        throw AppError::cancelled();
    co_return openCryptoEngine(userId, deviceId, client, storeKey);
}

void CryptoStoreAccess::dropCryptoEngine()
{
    if (!m_crypto)
        return;
    m_droppedEngines.append(m_crypto);
    m_crypto.reset();
}

QCoro::Task<> CryptoStoreAccess::releaseCryptoEngines()
{
    // An operation in flight keeps its engine alive until it unwinds; closing the gateway client
    // fails its requests, so that takes a few turns of the event loop.
    QTimer timer;
    const auto deadline = std::chrono::steady_clock::now() + m_engineReleaseTimeout;
    for (;;) {
        m_droppedEngines.erase(
            std::remove_if(m_droppedEngines.begin(), m_droppedEngines.end(),
                           [](const std::weak_ptr<CryptoEngine> &engine) { return engine.expired(); }),
            m_droppedEngines.end());
        if (m_droppedEngines.isEmpty())
            co_return;
        if (std::chrono::steady_clock::now() >= deadline) {
            AppLog::info(QStringLiteral("⚠️ crypto engine still in use after ")
                         + QString::number(m_engineReleaseTimeout.count())
                         + QStringLiteral(" ms; going on without it"));
            m_droppedEngines.clear();
            co_return;
        }
        timer.start(std::chrono::milliseconds(5));
        co_await timer;
    }
}

QCoro::Task<> CryptoStoreAccess::restoreCryptoState(std::optional<QString> userId, RoomDirectory &rooms)
{
    // The engine of this moment: one dropped meanwhile still takes the rest of the restore.
    const std::shared_ptr<CryptoEngine> engine = m_crypto;
    if (!engine || !userId || rooms.roomOrder().isEmpty())
        co_return;
    const std::shared_ptr<bool> alive = m_alive;

    const QSet<QString> encryptedRooms = rooms.encryptedRooms();
    for (const QString &roomId : encryptedRooms) {
        // A room that fails is logged; the others are declared all the same.
        QCoro::Task<> declaring = engine->markRoomEncrypted(roomId);
        co_await restoreStep(std::move(declaring), "MatrixSession.restoreRoomEncryption",
                             QStringLiteral("⚙️ restore room encryption failed for ") + roomId + QStringLiteral(": "));
        if (!*alive)
            co_return;
    }

    QSet<QString> users;
    for (const QStringList &members : rooms.roomMembers())
        users.unite(QSet<QString>(members.cbegin(), members.cend()));
    users.remove(*userId);
    users.subtract(rooms.trackedUsers());
    if (users.isEmpty())
        co_return;
    QStringList userList(users.cbegin(), users.cend());
    userList.sort();

    QCoro::Task<> tracking = engine->updateTrackedUsers(userList);
    const bool tracked = co_await restoreStep(std::move(tracking), "MatrixSession.restoreTrackedUsers",
                                              QStringLiteral("⚙️ restore tracked users failed: "));
    // Left untracked on failure: the next frame that lists them as members tracks them.
    if (!*alive || !tracked)
        co_return;
    rooms.addTrackedUsers(users);
    AppLog::debug(QStringLiteral("🔑 restored tracking for ") + QString::number(users.size())
                  + QStringLiteral(" snapshot user(s)"));
}
