// The connection side of the session: gateway clients and their wiring, the connect pipeline, the
// sync start, the per-identity reset and the orderly disconnect.

#include "session/MatrixSession.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/EventLoop.h"
#include "core/LogWords.h"
#include "gateway/GatewayClient.h"
#include "platform/UserDefaults.h"
#include "protocol/SyncRequest.h"
#include "session/ControlChannel.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "session/SetupProgress.h"
#include "session/SyncPipeline.h"
#include "session/TimelineIntake.h"
#include "telemetry/TelemetryManager.h"

#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

constexpr qint64 syncTimelineLimit = 20;

// Runs `work` on the session on a later turn of the event loop, never inside the gateway client's
// callback, and not at all once the session is gone.
template <typename Work>
void later(const QPointer<MatrixSession> &session, Work work)
{
    if (!session)
        return;
    postToEventLoop(
        [session, work = std::move(work)]() mutable {
            if (session)
                work(*session);
        },
        session.data());
}

} // namespace

std::shared_ptr<GatewayClient> MatrixSession::makeGatewayClient(const MatrixCredentialStore::Stored &credentials,
                                                                const QUrl &url)
{
    auto client = std::make_shared<GatewayClient>(url, credentials.accessToken, GatewayClient::Identity::current());
    if (m_prepareGatewayClient)
        m_prepareGatewayClient(*client);
    const QPointer<MatrixSession> session(this);
    // The stream goes to its one consumer, which queues it in arrival order.
    const QPointer<SyncPipeline> sync(m_syncPipeline.get());
    client->onSync = [sync](const QJsonObject &frame) {
        if (sync)
            sync->takeFrame(frame);
    };
    client->onSyncReset = [sync](const QStringList &cursors) {
        if (sync)
            sync->takeReset(cursors);
    };
    client->onReauthNeeded = [session] {
        later(session, [](MatrixSession &s) { s.connection().handleReauthNeeded(); });
    };
    // Only the loss of the client in use counts: a client the session has let go of is no
    // longer its connection.
    client->onClosed = [session, lost = std::weak_ptr<GatewayClient>(client)] {
        later(session, [lost](MatrixSession &s) {
            const std::shared_ptr<GatewayClient> client = lost.lock();
            if (client && client == s.connection().gateway())
                s.handleGatewayClosed();
        });
    };
    // The gateway may ask at any time whether the user is looking; a session that is gone is not.
    const QPointer<PresenceReporter> presence(m_presence.get());
    client->foregroundStateProvider = [presence] { return presence && presence->isForeground(); };
    m_presence->forgetReportedForeground();
    return client;
}

QCoro::Task<> MatrixSession::connectWithCredentials(MatrixCredentialStore::Stored credentials)
{
    // Frames and tasks of any earlier connection now find a stale generation.
    m_syncPipeline->raiseSyncGeneration();
    const quint64 generation = m_syncPipeline->syncGeneration();
    const std::optional<QUrl> url = GatewayConnection::parseGatewayURL(credentials.gatewayURL);
    if (!url)
        throw AppError::invalidConfiguration(QStringLiteral("gateway URL"));
    m_connection->setCredentials(credentials);

    const bool reusedTransport = m_connection->gateway() != nullptr;
    if (!reusedTransport)
        m_connection->setGateway(makeGatewayClient(credentials, *url));
    const std::shared_ptr<GatewayClient> client = m_connection->gateway();
    // The offline-built engine sends through the offline-built client: they stand or fall together.
    // Only compared, never held: holding it would keep a dropped engine on its store.
    const CryptoEngine *engineOfTransport = reusedTransport ? m_cryptoStore->crypto().get() : nullptr;
    auto openedEngine = std::make_shared<std::shared_ptr<CryptoEngine>>();
    AppLog::info(QStringLiteral("🪜 connecting: opening gateway socket → ") + credentials.gatewayURL
                 + QStringLiteral(" (reused_transport=") + word(reusedTransport) + QStringLiteral(")"));

    std::exception_ptr failure;
    try {
        co_await runConnectPipeline(credentials, client, openedEngine, generation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Newer work took over meanwhile and has put its own client, engine and state in place: this
    // connect leaves them alone and only says what became of it.
    if (m_syncPipeline->syncGeneration() != generation) {
        const AppError error = asAppError(failure);
        if (error.kind() != AppError::Kind::Cancelled)
            AppLog::info(QStringLiteral("⚙️ superseded connect failed: ") + error.rendering());
        throw AppError::cancelled();
    }
    // A client that has been connected (or failed to) is never connected again, and an engine
    // bound to it could send nothing: both go, so the next attempt builds afresh.
    if (m_connection->gateway() == client)
        m_connection->closeGateway();
    const std::shared_ptr<CryptoEngine> &crypto = m_cryptoStore->crypto();
    if (crypto && (crypto == *openedEngine || crypto.get() == engineOfTransport))
        m_cryptoStore->dropCryptoEngine();
    // Once connected, a failure (the socket lost half-way, a refused key upload) is the
    // connection's to recover from, not a reason to send the user back to pairing.
    if (connectionState().is(ConnectionState::Kind::Connected))
        handleGatewayClosed();
    std::rethrow_exception(failure);
}

void MatrixSession::throwIfSuperseded(quint64 generation) const
{
    if (m_syncPipeline->syncGeneration() != generation)
        throw AppError::cancelled();
}

QCoro::Task<> MatrixSession::runConnectPipeline(MatrixCredentialStore::Stored credentials,
                                                std::shared_ptr<GatewayClient> client,
                                                std::shared_ptr<std::shared_ptr<CryptoEngine>> openedEngine,
                                                quint64 generation)
{
    // Every step after a suspension first makes sure this connect is still the one wanted.
    const GatewayClient::AuthResult auth = co_await client->connect();
    throwIfSuperseded(generation);
    const QString confirmedUser = auth.userId;
    const QString confirmedDevice = auth.deviceId;
    AppLog::info(QStringLiteral("🪜 connecting: auth OK — user=") + confirmedUser + QStringLiteral(" device=")
                 + confirmedDevice);

    if (userId() && *userId() != confirmedUser) {
        AppLog::info(QStringLiteral("🔄 identity changed ") + *userId() + QStringLiteral(" → ") + confirmedUser
                     + QStringLiteral("; clearing stale session state"));
        resetSessionState();
    }

    std::shared_ptr<CryptoEngine> engine;
    if (m_cryptoStore->crypto() && confirmedUser == credentials.userId && confirmedDevice == credentials.deviceId) {
        engine = m_cryptoStore->crypto();
        AppLog::info(QStringLiteral("🪜 connecting: reusing offline-built crypto (device=") + confirmedDevice
                     + QStringLiteral(")"));
    } else {
        // A sign-out while the old engine lets go removes the store: nothing may open it again.
        engine = co_await m_cryptoStore->openFreshCryptoEngine(
            confirmedUser, confirmedDevice, client,
            [this, generation] { return m_syncPipeline->syncGeneration() == generation; });
        *openedEngine = engine;
    }

    m_cryptoStore->setCrypto(engine);
    setUserId(confirmedUser);
    // The reconnect back-off starts afresh only once the sync has started and its first frame is
    // handled (SyncPipeline): a failure still to come here must not reconnect every 2 s for ever.
    setConnectionState(ConnectionState::connected());
    if (setupPhase() == SetupPhase::Connecting)
        setSetupPhase(SetupPhase::Syncing);
    AppLog::info(QStringLiteral("✅ Matrix gateway connected as ") + confirmedUser + QStringLiteral(" device ")
                 + confirmedDevice);

    m_presence->reportForegroundState();
    const bool restored = m_roomDirectory->restoreRoomSnapshot(confirmedUser);
    co_await m_cryptoStore->restoreCryptoState(userId(), *m_roomDirectory);
    throwIfSuperseded(generation);
    co_await startSync(confirmedUser, restored, client, engine, generation);
}

QCoro::Task<> MatrixSession::startSync(QString userId, bool restored, std::shared_ptr<GatewayClient> client,
                                       std::shared_ptr<CryptoEngine> engine, quint64 generation)
{
    // The engine's keys go up before the sync starts; a failure sends no "sync_start".
    co_await engine->pump();
    throwIfSuperseded(generation);

    UserDefaults &defaults = UserDefaults::standard();
    const std::optional<QString> saved = defaults.string(SyncPipeline::syncPosKey(userId));
    const qsizetype roomsInMemory = m_roomDirectory->roomOrder().size();
    std::optional<QString> position;
    QString mode;
    if (roomsInMemory > 0 && saved) {
        mode = QStringLiteral("cursor-resume");
        position = saved;
    } else {
        // Without rooms in memory a saved position would skip every room the gateway already sent.
        mode = QStringLiteral("cold-full");
        AppLog::info(
            QStringLiteral("🚨 FULL SYNC START pos=nil rooms_in_memory=") + QString::number(roomsInMemory)
            + QStringLiteral(" restored_snapshot=") + word(restored) + QStringLiteral(" saved_pos=") + orNil(saved)
            + QStringLiteral(" - a full sync is expected only right after pairing or right after the first room "
                             "snapshot was created; anything else points to a fault"));
        telemetryManager().track(AnalyticsEvent::FullSyncTriggered,
                                 {
                                     {QStringLiteral("rooms_in_memory"), qint64(roomsInMemory)},
                                     {QStringLiteral("restored_snapshot"), restored},
                                     {QStringLiteral("had_saved_pos"), saved.has_value()},
                                 });
    }

    const std::optional<QString> toDevicePos = SyncPipeline::loadToDevicePos(userId);
    m_syncPipeline->setLastToDevicePos(toDevicePos);
    AppLog::info(QStringLiteral("🔗 startSync ") + mode + QStringLiteral(" (rooms_in_memory=")
                 + QString::number(roomsInMemory) + QStringLiteral(" restored_snapshot=") + word(restored)
                 + QStringLiteral(") pos=") + orNil(position) + QStringLiteral(" to_device_pos=") + orNil(toDevicePos));
    client->startSync(SyncRequest::makeSyncRequestBody(syncTimelineLimit), position, toDevicePos);

    if (const std::optional<QString> pushToken = defaults.string(PresenceReporter::pushDeviceTokenKey)) {
        co_await m_presence->registerPusher(*pushToken);
        throwIfSuperseded(generation);
    }
    const QString reason = QStringLiteral("start-client");
    const bool reachabilityChanged = co_await m_roomDirectory->refreshReachability(reason);
    throwIfSuperseded(generation);
    if (reachabilityChanged) {
        m_roomDirectory->rebuildRooms();
        m_setup->evaluateSetupPhase();
    }
}

void MatrixSession::resetSessionState()
{
    if (userId())
        m_roomDirectory->removeRoomSnapshot(*userId());

    m_roomDirectory->resetRooms();
    m_timeline->resetTimeline();
    // The pairing goes back to idle with the control channel's reset.
    m_control->resetControl();
    m_roomDirectory->clearRoomList();
    m_setup->resetSetup();
}

void MatrixSession::handleGatewayClosed()
{
    // A socket lost while connecting fails that connect (or that reconnect attempt); only a
    // connection that stood is brought back.
    if (!connectionState().is(ConnectionState::Kind::Connected))
        return;
    setConnectionState(ConnectionState::reconnecting());
    // One loop at a time: lost again during an attempt of a running loop, it goes on from there.
    if (m_reconnectTask && !m_reconnectTask->isFinished() && !m_reconnectTask->isCancelled())
        return;
    const QPointer<MatrixSession> session(this);
    m_reconnectTask = TaskHandle::start("MatrixSession.scheduleReconnect", [session](CancelToken token) -> QCoro::Task<> {
        if (session)
            co_await session->scheduleReconnect(token);
    });
}

QCoro::Task<> MatrixSession::scheduleReconnect(CancelToken token)
{
    // Iterative: a run of failures waits longer each time, up to a minute, but never nests.
    while (connectionState().is(ConnectionState::Kind::Reconnecting)) {
        m_connection->noteReconnectAttempt();
        const qint64 attempt = m_connection->reconnectAttempts();
        const std::chrono::seconds delay(std::min<qint64>(qint64(1) << std::min<qint64>(attempt, 6), 60));
        AppLog::info(QStringLiteral("🔌 gateway closed — reconnecting in %1s (attempt %2)")
                         .arg(delay.count())
                         .arg(attempt));
        co_await m_backoffSleep(delay, token);
        // Ended by a disconnect, a pairing or the session going away: they decide from here.
        if (token.isCancelled() || !connectionState().is(ConnectionState::Kind::Reconnecting))
            co_return;
        const std::optional<MatrixCredentialStore::Stored> credentials = m_connection->creds();
        if (!credentials) {
            // Nothing to connect with: no longer trying, so not "reconnecting".
            setConnectionState(ConnectionState::disconnected());
            co_return;
        }
        // A fresh start: the lost client is finished (not closed again), the engine was bound to
        // it, and whatever still runs for the old connection finds a stale generation.
        m_connection->setGateway(nullptr);
        m_cryptoStore->dropCryptoEngine();
        m_syncPipeline->raiseSyncGeneration();

        std::exception_ptr failure;
        try {
            co_await connectWithCredentials(*credentials);
        } catch (...) {
            failure = std::current_exception();
        }
        if (token.isCancelled())
            co_return;
        // Connected, the loop ends; lost again during the attempt, the next one follows.
        if (!failure)
            continue;
        const AppError error = asAppError(failure);
        if (error.kind() == AppError::Kind::Cancelled) {
            AppLog::info(QStringLiteral("⚙️ reconnect cancelled"));
            co_return;
        }
        if (CryptoStoreAccess::isUnopenableStore(error)) {
            // No attempt can open this store; the user has to pair again, and is told so.
            AppLog::info(QStringLiteral("❌ reconnect failed: ") + error.rendering() + QStringLiteral(" — giving up"));
            setConnectionState(ConnectionState::failed(error.userMessage()));
            co_return;
        }
        AppLog::info(QStringLiteral("❌ reconnect failed: ") + error.rendering() + QStringLiteral(" — retrying"));
    }
}

void MatrixSession::cancelReconnect()
{
    if (m_reconnectTask)
        m_reconnectTask->cancel();
}

void MatrixSession::disconnectGateway()
{
    cancelReconnect();
    m_connection->closeGateway();
    m_cryptoStore->dropCryptoEngine();
    m_syncPipeline->raiseSyncGeneration();
    resetSessionState();
    setConnectionState(ConnectionState::disconnected());
}

void MatrixSession::setModelContext(std::shared_ptr<ModelContext> context)
{
    m_roomDirectory->setModelContext(std::move(context));
}
