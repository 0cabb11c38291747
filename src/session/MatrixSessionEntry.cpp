// The entry operations the view models and the shell call: offline restore, connect, pairing,
// room selection, new-session requests, the setup retry, background wakes and sign-out.

#include "session/MatrixSession.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "core/WireConstants.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "gateway/MatrixPairing.h"
#include "platform/UserDefaults.h"
#include "session/ControlChannel.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "session/SetupProgress.h"
#include "session/SyncPipeline.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include <QMetaMethod>
#include <QPointer>

namespace {

const QString flowProperty = QStringLiteral("flow");
const QString matrixJoin = QStringLiteral("matrix_join");

bool isUnderWay(const ConnectionState &state)
{
    return state.is(ConnectionState::Kind::Connecting) || state.is(ConnectionState::Kind::Connected)
        || state.is(ConnectionState::Kind::Reconnecting);
}

} // namespace

QCoro::Task<bool> MatrixSession::restoreFromDisk()
{
    if (m_connection->gateway() || m_cryptoStore->crypto())
        co_return userId().has_value();
    if (userId())
        co_return true;

    // The token and the store's key come from the secret store, which may wait for the desktop's
    // keyring; whatever a connect, a pairing or a sign-out did meanwhile takes precedence.
    const QPointer<MatrixSession> self(this);
    const quint64 generation = m_syncPipeline->syncGeneration();
    const auto overtaken = [self, generation] {
        return !self || self->m_syncPipeline->syncGeneration() != generation || self->m_connection->gateway()
            || self->m_cryptoStore->crypto() || self->userId();
    };
    const MatrixCredentialStore::Loaded loaded = co_await MatrixCredentialStore::loadCredentials();
    if (overtaken())
        co_return self && userId().has_value();
    // A keyring that did not answer leaves everything as it is: still paired, nothing built.
    if (!loaded.isFound())
        co_return false;
    const MatrixCredentialStore::Stored credentials = loaded.credentials;
    const std::optional<QUrl> url = GatewayConnection::parseGatewayURL(credentials.gatewayURL);
    if (!url)
        co_return false;

    std::exception_ptr failure;
    QByteArray storeKey;
    try {
        storeKey = co_await CryptoStoreAccess::loadStoreKey(credentials.userId, credentials.deviceId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (overtaken())
        co_return self && userId().has_value();
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<CryptoEngine> engine;
    if (!failure) {
        client = makeGatewayClient(credentials, *url);
        try {
            engine = CryptoStoreAccess::openCryptoEngine(credentials.userId, credentials.deviceId, client, storeKey);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        const AppError error = asAppError(failure);
        captureNonFatal(error, "MatrixSession.restoreFromDisk");
        AppLog::info(QStringLiteral("⚙️ offline restore skipped (crypto open failed): ") + error.rendering());
        co_return false;
    }

    m_connection->setCredentials(credentials);
    setUserId(credentials.userId);
    m_connection->setGateway(std::move(client));
    m_cryptoStore->setCrypto(std::move(engine));
    m_roomDirectory->restoreRoomSnapshot(credentials.userId);
    // Declaring the restored rooms to the engine waits for its executor; the chat need not.
    m_restoreCryptoTask = TaskHandle::start("MatrixSession.restoreCryptoState",
                                            [session = self](CancelToken) -> QCoro::Task<> {
                                                if (session)
                                                    co_await session->cryptoStore().restoreCryptoState(session->userId(),
                                                                                     session->roomDirectory());
                                            });
    AppLog::info(QStringLiteral("📴 offline restore: user=") + credentials.userId + QStringLiteral(" rooms=")
                 + QString::number(m_roomDirectory->roomOrder().size())
                 + QStringLiteral(" (chat shown before socket)"));
    co_return true;
}

QCoro::Task<> MatrixSession::connectGateway()
{
    const QPointer<MatrixSession> self(this);
    co_await restoreFromDisk();
    // Checked after every suspension, and the state set before the next one: the only guard
    // against two connects at once.
    if (!self || isUnderWay(connectionState()))
        co_return;
    const MatrixCredentialStore::Loaded loaded = co_await MatrixCredentialStore::loadCredentials();
    if (!self || isUnderWay(connectionState()))
        co_return;
    if (loaded.isKeyringUnanswered()) {
        // Still paired: nothing is deleted, and the shell tells the user to unlock the keyring.
        AppLog::info(QStringLiteral("🔐 connect waits: the keyring holding the access token did not answer"));
        setConnectionState(ConnectionState::failed(MatrixCredentialStore::keyringUnanswered));
        co_return;
    }
    if (!loaded.isFound()) {
        setConnectionState(ConnectionState::disconnected());
        co_return;
    }
    setConnectionState(ConnectionState::connecting());

    std::exception_ptr failure;
    try {
        co_await connectWithCredentials(loaded.credentials);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleConnectFailure(asAppError(failure), false);
}

void MatrixSession::handleConnectFailure(const AppError &error, bool pairing)
{
    if (error.kind() == AppError::Kind::UnsupportedClientVersion) {
        // The application's version policy takes the window; with nobody listening it is logged.
        if (isSignalConnected(QMetaMethod::fromSignal(&MatrixSession::gatewayVersionGate))) {
            emit gatewayVersionGate(error.minClientVersion(), error.maxClientVersion());
        } else {
            AppLog::info(QStringLiteral("⬆️ gateway version gate min=") + orNil(error.minClientVersion())
                         + QStringLiteral(" max=") + orNil(error.maxClientVersion()));
        }
    }
    if (error.kind() == AppError::Kind::Cancelled) {
        AppLog::info(pairing ? QStringLiteral("⚙️ Matrix pairing cancelled")
                             : QStringLiteral("⚙️ Matrix connect cancelled"));
        return;
    }
    const QString failedLine = pairing ? QStringLiteral("❌ Matrix pairing failed: ") : QStringLiteral("❌ Matrix connect failed: ");
    // The connection stood and was lost: the reconnect loop brings it back. Only a store that no
    // attempt can open ends that.
    if (connectionState().is(ConnectionState::Kind::Reconnecting) && !CryptoStoreAccess::isUnopenableStore(error)) {
        AppLog::info(failedLine + error.rendering() + QStringLiteral(" — left to the reconnect loop"));
        return;
    }
    const QString message = error.userMessage();
    setConnectionState(ConnectionState::failed(message));
    if (pairing) {
        telemetryManager().track(AnalyticsEvent::PairingFailed,
                                 {{flowProperty, matrixJoin}, {QStringLiteral("reason"), message}});
    }
    AppLog::info(failedLine + error.rendering());
}

QCoro::Task<> MatrixSession::redeemPairingCode(QString code)
{
    // Frames of the old connection must stop writing positions at once: the redemption can take
    // minutes, and the old user's id is still set until the new connection confirms another.
    // A connect, pairing or reconnect under way is superseded.
    cancelReconnect();
    m_syncPipeline->raiseSyncGeneration();
    const quint64 generation = m_syncPipeline->syncGeneration();
    // Gone with the app (nothing of it may be touched then), signed out or another code entered.
    const QPointer<MatrixSession> self(this);
    const auto throwIfOvertaken = [&self, generation] {
        if (!self)
            throw AppError::cancelled();
        self->throwIfSuperseded(generation);
    };
    m_connection->closeGateway();
    m_cryptoStore->dropCryptoEngine();
    resetSessionState();
    setConnectionState(ConnectionState::connecting());

    std::exception_ptr failure;
    bool redeeming = true;
    try {
        const QString registrar = MatrixEnvironment::registrarBaseURL();
        const MatrixPairing::Credentials redeemed = co_await MatrixPairing::redeemPairingCode(code, clientDeviceName,
                                                                                              registrar);
        redeeming = false;
        // Signed out, or another code entered, meanwhile: these credentials are not wanted.
        throwIfOvertaken();
        const MatrixCredentialStore::Stored stored{redeemed.accessToken, redeemed.userId, redeemed.deviceId,
                                                   redeemed.gatewayUrl};
        co_await MatrixCredentialStore::saveCredentials(stored);
        throwIfOvertaken();

        // The new device starts from nothing: no keys, positions or rooms of whoever was here before.
        co_await m_cryptoStore->releaseCryptoEngines();
        throwIfOvertaken();
        co_await CryptoStoreAccess::removeCryptoStore();
        throwIfOvertaken();
        UserDefaults::standard().remove(SyncPipeline::syncPosKey(stored.userId));
        UserDefaults::standard().remove(SyncPipeline::toDevicePosKey(stored.userId));
        m_roomDirectory->removeRoomSnapshot(stored.userId);

        co_await connectWithCredentials(stored);
        if (!self)
            co_return;
        telemetryManager().track(AnalyticsEvent::PairingCompleted, {{flowProperty, matrixJoin}});
        telemetryManager().identifyUser(stored.userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A registrar failure that arrives after the pairing was abandoned is no longer this session's
    // outcome (the connect below judges its own supersession).
    if (failure && redeeming && m_syncPipeline->syncGeneration() != generation)
        failure = std::make_exception_ptr(AppError::cancelled());
    if (failure)
        handleConnectFailure(asAppError(failure), true);
}

void MatrixSession::selectRoom(const QString &roomId)
{
    m_roomDirectory->selectRoom(roomId);
}

void MatrixSession::requestNewSession(const std::optional<QString> &title)
{
    m_control->requestNewSession(title);
}

void MatrixSession::rearmSetupStallWatchdog()
{
    m_setup->rearmSetupStallWatchdog();
}

QCoro::Task<bool> MatrixSession::handleBackgroundWake()
{
    const qint64 countAtStart = m_syncPipeline->backgroundNotifyCount();
    AppLog::info(QStringLiteral("🔔 [push] backgroundWake ENTER appState=macos backgrounded=false conn=")
                 + connectionState().description());
    if (!connectionState().is(ConnectionState::Kind::Connected)) {
        co_await connectGateway();
        if (!connectionState().is(ConnectionState::Kind::Connected)) {
            AppLog::info(QStringLiteral("🔔 [push] backgroundWake ABORT reason=not_connected conn=")
                         + connectionState().description());
            co_return false;
        }
    }
    // Throws when the session goes meanwhile: nothing after it may run then.
    co_await m_syncPipeline->waitForSync(m_backgroundWakeTimeout);
    AppLog::info(QStringLiteral("🔔 [push] backgroundWake EXIT appState=macos backgrounded=false posted=")
                 + QString::number(m_syncPipeline->backgroundNotifyCount() - countAtStart));
    co_return true;
}

QCoro::Task<> MatrixSession::signOut()
{
    // The app may quit while the keyring or the engine is awaited: nothing of the session may be
    // touched once it is gone, and the sign-out ends cancelled.
    const QPointer<MatrixSession> self(this);
    const auto throwIfGone = [&self] {
        if (!self)
            throw AppError::cancelled();
    };
    const std::optional<QString> signedOutUser = userId();
    disconnectGateway();
    co_await MatrixCredentialStore::deleteCredentials();
    throwIfGone();
    // The engine must let go of its store before the store goes.
    co_await m_cryptoStore->releaseCryptoEngines();
    throwIfGone();
    co_await CryptoStoreAccess::removeCryptoStore();
    throwIfGone();
    if (signedOutUser) {
        UserDefaults::standard().remove(SyncPipeline::syncPosKey(*signedOutUser));
        UserDefaults::standard().remove(SyncPipeline::toDevicePosKey(*signedOutUser));
        m_roomDirectory->removeRoomSnapshot(*signedOutUser);
    }
    m_syncPipeline->setLastToDevicePos(std::nullopt);
    setUserId(std::nullopt);
}
