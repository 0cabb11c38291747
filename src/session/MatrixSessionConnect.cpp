// The connection side: gateway clients, the connect pipeline, the sync start, re-authentication,
// the per-identity reset and the orderly disconnect.

#include "session/MatrixSession.h"

#include "core/AppLog.h"
#include "store/FetchDescriptor.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"
#include "protocol/SyncRequest.h"
#include "telemetry/TelemetryManager.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "store/MatrixRoomSnapshot.h"
#include "session/CryptoEngine.h"
#include "platform/UserDefaults.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"

#include <QPointer>
#include <QTimer>

namespace {

constexpr qint64 syncTimelineLimit = 20;

// Runs `work` on the session in a main-thread task of its own, never inside the gateway client's
// callback, and not at all once the session is gone.
template<typename Work>
void later(const QPointer<MatrixSession> &session, Work work)
{
    if (!session)
        return;
    QTimer::singleShot(0, session.data(), [session, work = std::move(work)]() mutable {
        if (session)
            work(*session);
    });
}

} // namespace

std::optional<QUrl> MatrixSession::parseGatewayURL(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // The access token travels on this socket: a production build sends it only where it may.
    if (!MatrixEnvironment::acceptsGatewayURL(url))
        return std::nullopt;
    return url;
}

std::shared_ptr<GatewayClient> MatrixSession::makeGatewayClient(const MatrixCredentialStore::Stored &credentials, const QUrl &url)
{
    auto client = std::make_shared<GatewayClient>(url, credentials.accessToken, GatewayClient::Identity::current());
    const QPointer<MatrixSession> session(this);
    client->onReauthNeeded = [session] { later(session, [](MatrixSession &s) { s.handleReauthNeeded(); }); };
    client->onSync = [session](const QJsonObject &frame) {
        later(session, [frame](MatrixSession &s) { s.handleSyncFrame(frame); });
    };
    client->onSyncReset = [session](const QStringList &cursors) {
        later(session, [cursors](MatrixSession &s) { s.handleSyncReset(cursors); });
    };
    client->onClosed = [session] { later(session, [](MatrixSession &s) { s.handleGatewayClosed(); }); };
    // The gateway may ask at any time whether the user is looking; a session that is gone is not.
    client->foregroundStateProvider = [session] { return session && session->appActive && session->deviceUnlocked; };
    lastReportedForeground.reset();
    return client;
}

QCoro::Task<> MatrixSession::connectWithCredentials(MatrixCredentialStore::Stored credentials)
{
    // Frames and tasks of any earlier connection now find a stale generation.
    ++syncGeneration;
    const std::optional<QUrl> url = parseGatewayURL(credentials.gatewayURL);
    if (!url)
        throw AppError::invalidConfiguration(QStringLiteral("gateway URL"));
    creds = credentials;
    mediaBaseURL = MatrixEnvironment::homeserverURL(credentials.gatewayURL);

    const bool reusedTransport = gateway != nullptr;
    if (!reusedTransport)
        gateway = makeGatewayClient(credentials, *url);
    const std::shared_ptr<GatewayClient> client = gateway;
    // The offline-built engine sends through the offline-built client: they stand or fall together.
    // Only compared, never held: holding it would keep a dropped engine on its store.
    const CryptoEngine *engineOfTransport = reusedTransport ? crypto.get() : nullptr;
    auto openedEngine = std::make_shared<std::shared_ptr<CryptoEngine>>();
    AppLog::info(QStringLiteral("🪜 connecting: opening gateway socket → ") + credentials.gatewayURL
                 + QStringLiteral(" (reused_transport=") + word(reusedTransport) + QStringLiteral(")"));

    std::exception_ptr failure;
    try {
        co_await runConnectPipeline(credentials, client, openedEngine);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // A client that has been connected (or failed to) is never connected again, and an engine
    // bound to it could send nothing: both go, so the next attempt builds afresh. What a newer
    // attempt has put in place meanwhile is left alone.
    if (gateway == client) {
        client->closeGateway();
        gateway.reset();
    }
    if (crypto && (crypto == *openedEngine || crypto.get() == engineOfTransport))
        dropCryptoEngine();
    std::rethrow_exception(failure);
}

QCoro::Task<> MatrixSession::runConnectPipeline(MatrixCredentialStore::Stored credentials, std::shared_ptr<GatewayClient> client,
                                                std::shared_ptr<std::shared_ptr<CryptoEngine>> openedEngine)
{
    const GatewayClient::AuthResult auth = co_await client->connect();
    const QString confirmedUser = auth.userId;
    const QString confirmedDevice = auth.deviceId;
    AppLog::info(QStringLiteral("🪜 connecting: auth OK — user=") + confirmedUser + QStringLiteral(" device=") + confirmedDevice);

    if (userId() && *userId() != confirmedUser) {
        AppLog::info(QStringLiteral("🔄 identity changed ") + *userId() + QStringLiteral(" → ") + confirmedUser
                     + QStringLiteral("; clearing stale session state"));
        resetSessionState();
    }

    std::shared_ptr<CryptoEngine> engine;
    if (crypto && confirmedUser == credentials.userId && confirmedDevice == credentials.deviceId) {
        engine = crypto;
        AppLog::info(QStringLiteral("🪜 connecting: reusing offline-built crypto (device=") + confirmedDevice + QStringLiteral(")"));
    } else {
        engine = co_await openFreshCryptoEngine(confirmedUser, confirmedDevice, client);
        *openedEngine = engine;
    }

    crypto = engine;
    setUserId(confirmedUser);
    reconnectAttempts = 0;
    setConnectionState(ConnectionState::connected());
    if (setupPhase() == SetupPhase::Connecting)
        setSetupPhase(SetupPhase::Syncing);
    AppLog::info(QStringLiteral("✅ Matrix gateway connected as ") + confirmedUser + QStringLiteral(" device ") + confirmedDevice);

    reportForegroundState();
    const bool restored = restoreRoomSnapshot(confirmedUser);
    co_await restoreCryptoState();
    co_await startSync(confirmedUser, restored, client, engine);
}

QCoro::Task<> MatrixSession::startSync(QString userId, bool restored, std::shared_ptr<GatewayClient> client,
                                       std::shared_ptr<CryptoEngine> engine)
{
    // The engine's keys go up before the sync starts; a failure sends no "sync_start".
    co_await engine->pump();

    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QString> saved = defaults.string(syncPosKey(userId));
    const qsizetype roomsInMemory = roomOrder.size();
    std::optional<QString> position;
    QString mode;
    if (roomsInMemory > 0 && saved) {
        mode = QStringLiteral("cursor-resume");
        position = saved;
    } else {
        // Without rooms in memory a saved position would skip every room the gateway already sent.
        mode = QStringLiteral("cold-full");
        AppLog::info(QStringLiteral("🚨 FULL SYNC START pos=nil rooms_in_memory=") + QString::number(roomsInMemory)
                     + QStringLiteral(" restored_snapshot=") + word(restored) + QStringLiteral(" saved_pos=") + orNil(saved)
                     + QStringLiteral(" - a full sync is expected only right after pairing or right after the first room "
                                      "snapshot was created; anything else points to a fault"));
        telemetryManager().track(AnalyticsEvent::FullSyncTriggered, {
                                                                        {QStringLiteral("rooms_in_memory"), qint64(roomsInMemory)},
                                                                        {QStringLiteral("restored_snapshot"), restored},
                                                                        {QStringLiteral("had_saved_pos"), saved.has_value()},
                                                                    });
    }

    const std::optional<QString> toDevicePos = loadToDevicePos(userId);
    lastToDevicePos = toDevicePos;
    AppLog::info(QStringLiteral("🔗 startSync ") + mode + QStringLiteral(" (rooms_in_memory=") + QString::number(roomsInMemory)
                 + QStringLiteral(" restored_snapshot=") + word(restored) + QStringLiteral(") pos=") + orNil(position)
                 + QStringLiteral(" to_device_pos=") + orNil(toDevicePos));
    client->startSync(SyncRequest::makeSyncRequestBody(syncTimelineLimit), position, toDevicePos);

    if (const std::optional<QString> pushToken = defaults.string(pushDeviceTokenKey))
        co_await registerPusher(*pushToken);
    const QString reason = QStringLiteral("start-client");
    const bool reachabilityChanged = co_await refreshReachability(reason);
    if (reachabilityChanged) {
        rebuildRooms();
        evaluateSetupPhase();
    }
}

std::optional<QString> MatrixSession::loadToDevicePos(const QString &userId)
{
    return UserDefaults::standard().string(toDevicePosKey(userId));
}

void MatrixSession::handleReauthNeeded()
{
    if (!creds || !gateway)
        return;
    gateway->setAccessToken(creds->accessToken);
    gateway->sendFrame(gateway->authFrame());
}

void MatrixSession::resetSessionState()
{
    if (userId())
        removeRoomSnapshot(*userId());

    roomOrder.clear();
    roomMembers.clear();
    roomNames.clear();
    spaceRooms.clear();
    encryptedRooms.clear();
    joinedInviteAttempts.clear();
    trackedUsers.clear();
    seenEventIds.clear();
    processedIdsLoaded = false;
    roomKinds.clear();
    pinnedRoomIds.clear();
    mutedRoomIds.clear();
    pendingDeleteRoomIds.clear();

    setDevicePairingState(DevicePairingState());
    setRooms({});
    setActiveRoomId(std::nullopt);
    setControlRoomId(std::nullopt);

    autoOpenRoomId.reset();
    pendingAutoOpen = false;
    requestedKeyFor.clear();
    undecrypted.clear();

    setSetupPhase(SetupPhase::Connecting);
    if (setupStallTask) {
        setupStallTask->cancel();
        setupStallTask.reset();
    }
    setSetupStalled(false);
}

void MatrixSession::removeRoomSnapshot(const QString &userId)
{
    UserDefaults::standard().remove(legacyRoomSnapshotKey(userId));
    if (!modelContext)
        return;
    try {
        const QList<std::shared_ptr<MatrixRoomSnapshot>> records = modelContext->fetch<MatrixRoomSnapshot>(
            FetchDescriptor().whereEqual(QStringLiteral("userId"), userId).sortBy(QStringLiteral("updatedAt"), FetchDescriptor::Order::reverse).limit(2));
        if (records.isEmpty())
            return;
        for (const auto &record : records)
            modelContext->remove(record);
        modelContext->save();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        captureNonFatal(failure, "MatrixSession.removeRoomSnapshot");
        AppLog::info(QStringLiteral("⚠️ room snapshot remove failed for ") + userId + QStringLiteral(": ") + errorText(failure));
    }
}

void MatrixSession::disconnect()
{
    if (gateway)
        gateway->closeGateway();
    gateway.reset();
    dropCryptoEngine();
    ++syncGeneration;
    resetSessionState();
    setConnectionState(ConnectionState::disconnected());
}
