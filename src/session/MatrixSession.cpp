#include "session/MatrixSession.h"

#include "core/AppLog.h"
#include "platform/ApplicationActivity.h"
#include "platform/ScreenLockMonitor.h"
#include "session/ControlChannel.h"
#include "session/CryptoStoreAccess.h"
#include "session/DevicePairing.h"
#include "session/GatewayConnection.h"
#include "session/Outbox.h"
#include "session/RoomDirectory.h"
#include "session/SetupProgress.h"
#include "session/SyncPipeline.h"
#include "session/TimelineIntake.h"
#include "telemetry/TelemetryManager.h"

namespace {

// Stores `value` into `field`; true when that changed what the field holds.
template <typename T>
bool store(T &field, T value)
{
    const bool changed = !(field == value);
    field = std::move(value);
    return changed;
}

} // namespace

std::optional<MatrixSession::SetupPhase> MatrixSession::setupPhaseFromRawValue(qint64 rawValue)
{
    if (rawValue < 0 || rawValue > 4)
        return std::nullopt;
    return SetupPhase(rawValue);
}

QString MatrixSession::title(SetupPhase phase)
{
    switch (phase) {
    case SetupPhase::Connecting:
        return QStringLiteral("Connecting…");
    case SetupPhase::Syncing:
        return QStringLiteral("Syncing…");
    case SetupPhase::WaitingForPlugin:
        return QStringLiteral("Waiting for your plugin…");
    case SetupPhase::JoiningWorkspace:
        return QStringLiteral("Joining your workspace…");
    case SetupPhase::Ready:
        return QStringLiteral("Ready");
    }
    Q_UNREACHABLE();
    return {};
}

double MatrixSession::progress(SetupPhase phase)
{
    return double(phase) * 0.25 * 100;
}

MatrixSession::MatrixSession(QObject *parent)
    : MatrixSession(PresenceSources{&ScreenLockMonitor::system(), &ApplicationActivity::system()}, parent)
{ }

MatrixSession::MatrixSession(PresenceSources sources, QObject *parent)
    : MatrixSession(sources, Options(), parent)
{ }

MatrixSession::MatrixSession(PresenceSources sources, Options options, QObject *parent)
    : QObject(parent)
    , m_telemetry(options.telemetry)
    , m_backgroundWakeTimeout(options.backgroundWakeTimeout)
    , m_backoffSleep(std::move(options.backoffSleep))
    , m_prepareGatewayClient(std::move(options.prepareGatewayClient))
    , m_connection(std::make_unique<GatewayConnection>())
    , m_cryptoStore(std::make_unique<CryptoStoreAccess>(options.engineReleaseTimeout))
    , m_syncPipeline(std::make_unique<SyncPipeline>(*this))
    , m_roomDirectory(options.makeRoomDirectory ? options.makeRoomDirectory(*this) : std::make_unique<RoomDirectory>(*this))
    , m_timeline(options.makeTimeline ? options.makeTimeline(*this) : std::make_unique<TimelineIntake>(*this))
    , m_outbox(std::make_unique<Outbox>(*this))
    , m_control(std::make_unique<ControlChannel>(*this))
    , m_presence(std::make_unique<PresenceReporter>(*m_connection, sources))
    , m_setup(std::make_unique<SetupProgress>(*this, std::move(options.clock), options.setupStallInterval))
{ }

MatrixSession::~MatrixSession()
{
    if (m_restoreCryptoTask)
        m_restoreCryptoTask->cancel();
    cancelReconnect();
}

TelemetryManager &MatrixSession::telemetryManager() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

void MatrixSession::setConnectionState(ConnectionState state)
{
    const ConnectionState oldState = m_connectionState;
    const bool changed = store(m_connectionState, std::move(state));
    connectionStateDidSet(oldState);
    if (changed)
        emit connectionStateChanged();
}

void MatrixSession::setUserId(std::optional<QString> userId)
{
    if (store(m_userId, std::move(userId)))
        emit userIdChanged();
}

void MatrixSession::setSetupPhase(SetupPhase phase)
{
    const SetupPhase oldPhase = m_setupPhase;
    const bool changed = store(m_setupPhase, phase);
    m_setup->setupPhaseDidSet(oldPhase);
    if (changed)
        emit setupPhaseChanged();
}

void MatrixSession::setSetupStalled(bool stalled)
{
    if (store(m_setupStalled, stalled))
        emit setupStalledChanged();
}

void MatrixSession::setIsWorkspaceReady(bool ready)
{
    if (store(m_isWorkspaceReady, ready))
        emit isWorkspaceReadyChanged();
}

void MatrixSession::setRooms(QList<RoomSummary> rooms)
{
    if (store(m_rooms, std::move(rooms)))
        emit roomsChanged();
}

void MatrixSession::setActiveRoomId(std::optional<QString> roomId)
{
    if (store(m_activeRoomId, std::move(roomId)))
        emit activeRoomIdChanged();
}

void MatrixSession::setControlRoomId(std::optional<QString> roomId)
{
    if (store(m_controlRoomId, std::move(roomId)))
        emit controlRoomIdChanged();
}

void MatrixSession::setLastCommandError(std::optional<QString> error)
{
    if (store(m_lastCommandError, std::move(error)))
        emit lastCommandErrorChanged();
}

void MatrixSession::setLastPluginUpdateStatus(std::optional<QString> status)
{
    if (store(m_lastPluginUpdateStatus, std::move(status)))
        emit lastPluginUpdateStatusChanged();
}

void MatrixSession::setDevicePairingState(DevicePairingState state)
{
    const DevicePairingState::Phase oldPhase = m_devicePairingState.phase;
    const bool changed = store(m_devicePairingState, std::move(state));
    m_control->pairing().devicePairingStateDidSet(oldPhase);
    if (changed)
        emit devicePairingStateChanged();
}

void MatrixSession::connectionStateDidSet(const ConnectionState &oldState)
{
    const ConnectionState state = m_connectionState;
    if (state == oldState)
        return;
    AppLog::info(QStringLiteral("🔌 connection: ") + oldState.description() + QStringLiteral(" → ")
                 + state.description());
    emit connectionStateChange(state);
    if (state.is(ConnectionState::Kind::Connected))
        flushOutbox();
}

void MatrixSession::flushOutbox()
{
    // Waits after failed sends end only once the connection has handled its first frame: a
    // connection that fails right after connecting must not resend everything each time.
    m_outbox->flushOutbox();
}
