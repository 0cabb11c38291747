// The entry operations the view models and the shell call: offline restore, connect, pairing,
// room selection, new-session requests, the setup retry, background wakes and sign-out.

#include "session/MatrixSession.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "core/Text.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "gateway/MatrixPairing.h"
#include "platform/UserDefaults.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "core/EventLoop.h"
#include "core/WireConstants.h"

#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <utility>

namespace {

const QString flowProperty = QStringLiteral("flow");
const QString matrixJoin = QStringLiteral("matrix_join");
constexpr int longestSessionTitle = 255;

bool isUnderWay(const ConnectionState &state)
{
    return state.is(ConnectionState::Kind::Connecting) || state.is(ConnectionState::Kind::Connected)
        || state.is(ConnectionState::Kind::Reconnecting);
}

bool isWaitingForPlugin(MatrixSession::SetupPhase phase)
{
    return phase == MatrixSession::SetupPhase::WaitingForPlugin || phase == MatrixSession::SetupPhase::JoiningWorkspace;
}

// Resumes the awaiting coroutine when the session releases its sync waiters; the resumption is
// posted, so it never runs inside the frame handling that releases it. The posted resumption is
// bound to the session: the awaiting operations go on using the session, so once it is gone they
// are never resumed.
// `afterJoining` runs once the caller is in the list, so even a zero time-out finds it there.
struct SyncWaiterAwaiter {
    MatrixSession *session;
    std::function<void()> afterJoining;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        MatrixSession *owner = session;
        session->syncWaiters.append([owner, handle] { resumeOnEventLoop(handle, owner); });
        afterJoining();
    }
    void await_resume() const noexcept {}
};

// Sleeps on the boot clock, then releases every waiter of the session, if it still exists.
QCoro::Task<> releaseWaitersAfter(QPointer<MatrixSession> session, BootClock::duration timeout)
{
    co_await BootClock::sleep(timeout);
    if (session)
        session->resumeSyncWaiters();
}

} // namespace

TelemetryManager &MatrixSession::telemetryManager() const
{
    return telemetry ? *telemetry : TelemetryManager::shared();
}

void MatrixSession::logGatewayVersionGate(const std::optional<QString> &minVersion, const std::optional<QString> &maxVersion)
{
    AppLog::info(QStringLiteral("⬆️ gateway version gate min=") + orNil(minVersion) + QStringLiteral(" max=")
                 + orNil(maxVersion));
}

bool MatrixSession::restoreFromDisk()
{
    if (gateway || crypto)
        return userId().has_value();
    if (userId())
        return true;

    const std::optional<MatrixCredentialStore::Stored> credentials = MatrixCredentialStore::loadCredentials();
    if (!credentials)
        return false;
    const std::optional<QUrl> url = parseGatewayURL(credentials->gatewayURL);
    if (!url)
        return false;

    std::shared_ptr<GatewayClient> client = makeGatewayClient(*credentials, *url);
    std::shared_ptr<CryptoEngine> engine;
    try {
        engine = openCryptoEngine(credentials->userId, credentials->deviceId, client);
    } catch (...) {
        const AppError error = asAppError(std::current_exception());
        captureNonFatal(error, "MatrixSession.restoreFromDisk");
        AppLog::info(QStringLiteral("⚙️ offline restore skipped (crypto open failed): ") + error.rendering());
        return false;
    }

    creds = *credentials;
    setUserId(credentials->userId);
    mediaBaseURL = MatrixEnvironment::homeserverURL(credentials->gatewayURL);
    gateway = std::move(client);
    crypto = std::move(engine);
    restoreRoomSnapshot(credentials->userId);
    // Declaring the restored rooms to the engine waits for its executor; the chat need not.
    QTimer::singleShot(0, this, [this] { restoreCryptoState(); });
    AppLog::info(QStringLiteral("📴 offline restore: user=") + credentials->userId + QStringLiteral(" rooms=")
                 + QString::number(roomOrder.size()) + QStringLiteral(" (chat shown before socket)"));
    return true;
}

QCoro::Task<> MatrixSession::connect()
{
    restoreFromDisk();
    // Checked before the first suspension: the only guard against two connects at once.
    if (isUnderWay(connectionState()))
        co_return;
    const std::optional<MatrixCredentialStore::Stored> credentials = MatrixCredentialStore::loadCredentials();
    if (!credentials) {
        setConnectionState(ConnectionState::disconnected());
        co_return;
    }
    setConnectionState(ConnectionState::connecting());

    std::exception_ptr failure;
    try {
        co_await connectWithCredentials(*credentials);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleConnectFailure(asAppError(failure), false);
}

void MatrixSession::handleConnectFailure(const AppError &error, bool pairing)
{
    if (error.kind() == AppError::Kind::UnsupportedClientVersion && onGatewayVersionGate)
        onGatewayVersionGate(error.minClientVersion(), error.maxClientVersion());
    if (error.kind() == AppError::Kind::Cancelled) {
        AppLog::info(pairing ? QStringLiteral("⚙️ Matrix pairing cancelled") : QStringLiteral("⚙️ Matrix connect cancelled"));
        return;
    }
    const QString message = error.userMessage();
    setConnectionState(ConnectionState::failed(message));
    if (pairing) {
        telemetryManager().track(AnalyticsEvent::PairingFailed, {{flowProperty, matrixJoin}, {QStringLiteral("reason"), message}});
        AppLog::info(QStringLiteral("❌ Matrix pairing failed: ") + error.rendering());
    } else {
        AppLog::info(QStringLiteral("❌ Matrix connect failed: ") + error.rendering());
    }
}

QCoro::Task<> MatrixSession::redeemPairingCode(QString code)
{
    // Frames of the old connection must stop writing positions at once: the redemption can take
    // minutes, and the old user's id is still set until the new connection confirms another.
    ++syncGeneration;
    if (gateway)
        gateway->closeGateway();
    gateway.reset();
    dropCryptoEngine();
    resetSessionState();
    setConnectionState(ConnectionState::connecting());

    std::exception_ptr failure;
    try {
        const QString registrar = MatrixEnvironment::registrarBaseURL();
        const MatrixPairing::Credentials redeemed = co_await MatrixPairing::redeemPairingCode(code, clientDeviceName, registrar);
        const MatrixCredentialStore::Stored stored{redeemed.accessToken, redeemed.userId, redeemed.deviceId, redeemed.gatewayUrl};
        MatrixCredentialStore::saveCredentials(stored);

        // The new device starts from nothing: no keys, positions or rooms of whoever was here before.
        co_await releaseCryptoEngines();
        removeCryptoStore();
        UserDefaults::standard().remove(syncPosKey(stored.userId));
        UserDefaults::standard().remove(toDevicePosKey(stored.userId));
        removeRoomSnapshot(stored.userId);

        co_await connectWithCredentials(stored);
        telemetryManager().track(AnalyticsEvent::PairingCompleted, {{flowProperty, matrixJoin}});
        telemetryManager().identifyUser(stored.userId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleConnectFailure(asAppError(failure), true);
}

void MatrixSession::selectRoom(const QString &roomId)
{
    setUnreadCount(roomId, 0, true);
    if (activeRoomId() != roomId)
        setActiveRoomId(roomId);
    if (onActiveRoomChange)
        onActiveRoomChange(roomId);
}

void MatrixSession::requestNewSession(const std::optional<QString> &title)
{
    if (!isWorkspaceReady()) {
        AppLog::info(QStringLiteral("🆕 requestNewSession ignored — workspace not keyed yet"));
        setLastCommandError(QStringLiteral("Still setting up the secure channel — one moment."));
        return;
    }
    QJsonObject command{{QStringLiteral("command"), QStringLiteral("session.new")}, {QStringLiteral("agent_id"), QStringLiteral("main")}};
    if (title && !title->isEmpty())
        command.insert(QStringLiteral("title"), Text::firstCharacters(*title, longestSessionTitle));
    sendCommand(command);
    // Whatever became of the command: the sidebar tells sessions the user asked for from others.
    pendingUserSessionCreate = true;
}

void MatrixSession::rearmSetupStallWatchdog()
{
    if (!isWaitingForPlugin(setupPhase()))
        return;
    setSetupStalled(false);
    armSetupStallWatchdog();
}

void MatrixSession::armSetupStallWatchdog()
{
    if (setupStallTask)
        setupStallTask->cancel();
    const QPointer<MatrixSession> session(this);
    const BootClock::duration interval = setupStallInterval;
    setupStallTask = TaskHandle::start([session, interval](CancelToken token) -> QCoro::Task<> {
        co_await BootClock::sleep(interval, token);
        if (token.isCancelled() || !session || !isWaitingForPlugin(session->setupPhase()))
            co_return;
        session->setSetupStalled(true);
        AppLog::info(QStringLiteral("⏱️ setup stalled — plugin no-show after %1s (phase=%2)")
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(interval).count())
                         .arg(title(session->setupPhase())));
    });
}

QCoro::Task<bool> MatrixSession::handleBackgroundWake()
{
    const qint64 countAtStart = backgroundNotifyCount;
    AppLog::info(QStringLiteral("🔔 [push] backgroundWake ENTER appState=macos backgrounded=false conn=")
                 + connectionState().description());
    if (!connectionState().is(ConnectionState::Kind::Connected)) {
        co_await connect();
        if (!connectionState().is(ConnectionState::Kind::Connected)) {
            AppLog::info(QStringLiteral("🔔 [push] backgroundWake ABORT reason=not_connected conn=")
                         + connectionState().description());
            co_return false;
        }
    }
    co_await waitForSync(backgroundWakeTimeout);
    AppLog::info(QStringLiteral("🔔 [push] backgroundWake EXIT appState=macos backgrounded=false posted=")
                 + QString::number(backgroundNotifyCount - countAtStart));
    co_return true;
}

QCoro::Task<> MatrixSession::waitForSync(BootClock::duration timeout)
{
    // Every time-out releases all waiters, whoever they are, and nothing cancels it.
    const QPointer<MatrixSession> session(this);
    SyncWaiterAwaiter waiter{this, [session, timeout] { releaseWaitersAfter(session, timeout); }};
    co_await waiter;
}

void MatrixSession::resumeSyncWaiters()
{
    // Emptied first: a waiter that waits again while being resumed joins the next release.
    const QList<std::function<void()>> waiters = std::exchange(syncWaiters, {});
    for (const auto &resume : waiters)
        resume();
}

QCoro::Task<> MatrixSession::signOut()
{
    const std::optional<QString> signedOutUser = userId();
    disconnect();
    MatrixCredentialStore::deleteCredentials();
    // The engine must let go of its store before the store goes.
    co_await releaseCryptoEngines();
    removeCryptoStore();
    if (signedOutUser) {
        UserDefaults::standard().remove(syncPosKey(*signedOutUser));
        UserDefaults::standard().remove(toDevicePosKey(*signedOutUser));
        removeRoomSnapshot(*signedOutUser);
    }
    lastToDevicePos.reset();
    setUserId(std::nullopt);
}
