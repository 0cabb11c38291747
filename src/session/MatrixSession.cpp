/*
 * Builds the collaborators of one session, wires them to each other and presents them as a single
 * object. The values it exposes mostly live in the collaborator that owns them: setters forward
 * there, and change signals come back through the relays made in wireCollaborators. The connection
 * state is the exception. It is kept here, changes through setConnectionState, and is read by the
 * setup progress and the outbox through callbacks. A change to Connected also sets the outbox
 * going.
 */
#include "session/MatrixSession.h"

#include "core/AppLog.h"
#include "core/StoreChanged.h"
#include "platform/ApplicationActivity.h"
#include "platform/ScreenLockMonitor.h"
#include "session/ControlChannel.h"
#include "session/CryptoStoreAccess.h"
#include "session/DevicePairing.h"
#include "session/GatewayConnection.h"
#include "session/Outbox.h"
#include "session/RoomDirectory.h"
#include "session/SessionCommands.h"
#include "session/SyncPipeline.h"
#include "telemetry/TelemetryManager.h"

MatrixSession::MatrixSession(QObject *parent)
    : MatrixSession(PresenceSources{&ScreenLockMonitor::system(), &ApplicationActivity::system()}, parent)
{ }

MatrixSession::MatrixSession(PresenceSources sources, QObject *parent)
    : MatrixSession(sources, Options(), parent)
{ }

// The initialisers run in the order the header declares the members, not the order written here.
// m_connection and m_cryptoStore must be declared before m_roomDirectory, and m_roomDirectory
// before m_setup, because the later ones dereference the earlier ones.
MatrixSession::MatrixSession(PresenceSources sources, Options options, QObject *parent)
    : QObject(parent)
    , m_telemetry(options.telemetry)
    , m_backgroundWakeTimeout(options.backgroundWakeTimeout)
    , m_backoffSleep(std::move(options.backoffSleep))
    , m_prepareGatewayClient(std::move(options.prepareGatewayClient))
    , m_connection(std::make_unique<GatewayConnection>())
    , m_cryptoStore(std::make_unique<CryptoStoreAccess>(options.engineReleaseTimeout))
    , m_roomDirectory(options.makeRoomDirectory ? options.makeRoomDirectory(*m_connection, *m_cryptoStore)
                                                : std::make_unique<RoomDirectory>(*m_connection, *m_cryptoStore))
    , m_setup(std::make_unique<SetupProgress>(
          *m_roomDirectory, [this] { return m_connectionState; }, std::move(options.clock), options.setupStallInterval))
{
    // The sync pipeline comes last of those that work on the stream: the intake reaches its
    // generation and frame holds only once frames flow.
    TimelineIntake::Parts timelineParts{
        *m_connection,
        *m_cryptoStore,
        *m_roomDirectory,
        [this] { return m_syncPipeline->syncGeneration(); },
        [this] { return m_syncPipeline->holdCurrentFrame(); },
    };
    // A makeTimeline factory may store the two callbacks in the parts but must not call them while
    // it builds: m_syncPipeline is still null at this point.
    m_timeline = options.makeTimeline ? options.makeTimeline(std::move(timelineParts))
                                      : std::make_unique<TimelineIntake>(std::move(timelineParts));
    // The outbox gets a question rather than a value, so each time it asks it sees the state of
    // that moment.
    m_outbox = std::make_unique<Outbox>(*m_connection, *m_cryptoStore, *m_roomDirectory, [this] {
        return m_connectionState.is(ConnectionState::Kind::Connected);
    });
    // The process's telemetry is only looked up once there is something to record.
    const auto telemetry = [this]() -> TelemetryManager & { return telemetryManager(); };
    // SessionCommands and ControlChannel need each other. The commands are built first and reach
    // the channel through callbacks that look up m_control when called; the channel then takes a
    // plain reference to the commands. No command may be sent before m_control is set below.
    m_sessions = std::make_unique<SessionCommands>(
        *m_connection, *m_roomDirectory, *m_timeline, telemetry,
        SessionCommands::Channel{
            [this](const QJsonObject &command) { m_control->sendCommand(command); },
            [this](const QString &roomId) { m_control->addPendingDelete(roomId); },
        });
    m_control = std::make_unique<ControlChannel>(*m_connection, *m_cryptoStore, *m_roomDirectory, *m_sessions,
                                                 telemetry);
    m_syncPipeline = std::make_unique<SyncPipeline>(
        SyncPipeline::Parts{*m_connection, *m_cryptoStore, *m_roomDirectory, *m_timeline, *m_outbox, *m_setup});
    m_presence = std::make_unique<PresenceReporter>(*m_connection, sources);
    // Wiring dereferences the collaborators to connect them, so it waits until they have all been
    // built.
    wireCollaborators();
}

void MatrixSession::wireCollaborators()
{
    connect(m_connection.get(), &GatewayConnection::userIdChanged, this, &MatrixSession::userIdChanged);

    RoomDirectory *directory = m_roomDirectory.get();
    connect(directory, &RoomDirectory::isWorkspaceReadyChanged, this, &MatrixSession::isWorkspaceReadyChanged);
    connect(directory, &RoomDirectory::roomsChanged, this, &MatrixSession::roomsChanged);
    connect(directory, &RoomDirectory::activeRoomIdChanged, this, &MatrixSession::activeRoomIdChanged);
    connect(directory, &RoomDirectory::controlRoomIdChanged, this, &MatrixSession::controlRoomIdChanged);
    connect(directory, &RoomDirectory::activeRoomChange, this, &MatrixSession::activeRoomChange);
    connect(directory, &RoomDirectory::readReceipt, this, &MatrixSession::readReceipt);
    // The setup progress and the session commands are themselves built from the directory, so it
    // cannot receive them at construction and reaches them through these two callbacks instead.
    directory->onSnapshotRestored = [this] { m_setup->evaluateSetupPhase(); };
    directory->onRoomLeft = [this](const QString &roomId) { m_sessions->removeRoomLocally(roomId); };

    connect(m_setup.get(), &SetupProgress::setupPhaseChanged, this, &MatrixSession::setupPhaseChanged);
    connect(m_setup.get(), &SetupProgress::setupStalledChanged, this, &MatrixSession::setupStalledChanged);

    connect(m_timeline.get(), &TimelineIntake::roomEvent, this, &MatrixSession::roomEvent);
    connect(m_timeline.get(), &TimelineIntake::syncFrameBoundary, this, &MatrixSession::syncFrameBoundary);
    // Unlike the two signals above, control events stay inside the session and go straight to the
    // control channel.
    connect(m_timeline.get(), &TimelineIntake::controlEvent, m_control.get(), &ControlChannel::handleControlEvent);

    connect(m_outbox.get(), &Outbox::sentEventId, this, &MatrixSession::sentEventId);
    connect(m_sessions.get(), &SessionCommands::roomDeleted, this, &MatrixSession::roomDeleted);

    connect(m_control.get(), &ControlChannel::lastCommandErrorChanged, this, &MatrixSession::lastCommandErrorChanged);
    connect(m_control.get(), &ControlChannel::lastPluginUpdateStatusChanged, this,
            &MatrixSession::lastPluginUpdateStatusChanged);
    // Connected once, to the pairing object that exists now. The control channel must keep that
    // same object, or its later state changes would no longer reach the session's signal.
    connect(&m_control->pairing(), &DevicePairing::stateChanged, this, &MatrixSession::devicePairingStateChanged);
}

MatrixSession::~MatrixSession()
{
    // The cancellations happen in the destructor body, while the collaborators still exist;
    // members are destroyed only after it ends. The restore task may be null.
    if (m_restoreCryptoTask)
        m_restoreCryptoTask->cancel();
    cancelReconnect();
}

TelemetryManager &MatrixSession::telemetryManager() const
{
    return m_telemetry ? *m_telemetry : TelemetryManager::shared();
}

// On a change, listeners of connectionStateChange run first, then the outbox flush if the new
// state is Connected, and connectionStateChanged comes last. Storing an equal state does none of
// this.
void MatrixSession::setConnectionState(ConnectionState state)
{
    // Copied before the store overwrites it, for the comparison and the log line in
    // connectionStateDidSet.
    const ConnectionState oldState = m_connectionState;
    const bool changed = storeChanged(m_connectionState, std::move(state));
    connectionStateDidSet(oldState);
    if (changed)
        emit connectionStateChanged();
}

// The reference leads to the connection's own member, so a later setUserId shows through it; copy
// the value to keep the old one.
const std::optional<QString> &MatrixSession::userId() const
{
    return m_connection->userId();
}

// The connection emits only when the value differs, so setting the same user twice in a row gives
// at most one userIdChanged.
void MatrixSession::setUserId(std::optional<QString> userId)
{
    m_connection->setUserId(std::move(userId));
}

MatrixSession::SetupPhase MatrixSession::setupPhase() const
{
    return m_setup->setupPhase();
}

void MatrixSession::setSetupPhase(SetupPhase phase)
{
    m_setup->setSetupPhase(phase);
}

bool MatrixSession::setupStalled() const
{
    return m_setup->setupStalled();
}

void MatrixSession::setSetupStalled(bool stalled)
{
    m_setup->setSetupStalled(stalled);
}

bool MatrixSession::isWorkspaceReady() const
{
    return m_roomDirectory->isWorkspaceReady();
}

void MatrixSession::setIsWorkspaceReady(bool ready)
{
    m_roomDirectory->setIsWorkspaceReady(ready);
}

const QList<RoomSummary> &MatrixSession::rooms() const
{
    return m_roomDirectory->rooms();
}

void MatrixSession::setRooms(QList<RoomSummary> rooms)
{
    m_roomDirectory->setRooms(std::move(rooms));
}

const std::optional<QString> &MatrixSession::activeRoomId() const
{
    return m_roomDirectory->activeRoomId();
}

void MatrixSession::setActiveRoomId(std::optional<QString> roomId)
{
    m_roomDirectory->setActiveRoomId(std::move(roomId));
}

const std::optional<QString> &MatrixSession::controlRoomId() const
{
    return m_roomDirectory->controlRoomId();
}

void MatrixSession::setControlRoomId(std::optional<QString> roomId)
{
    m_roomDirectory->setControlRoomId(std::move(roomId));
}

const std::optional<QString> &MatrixSession::lastCommandError() const
{
    return m_control->lastCommandError();
}

void MatrixSession::setLastCommandError(std::optional<QString> error)
{
    m_control->setLastCommandError(std::move(error));
}

const std::optional<QString> &MatrixSession::lastPluginUpdateStatus() const
{
    return m_control->lastPluginUpdateStatus();
}

void MatrixSession::setLastPluginUpdateStatus(std::optional<QString> status)
{
    m_control->setLastPluginUpdateStatus(std::move(status));
}

const DevicePairingState &MatrixSession::devicePairingState() const
{
    return m_control->pairing().state();
}

// The answer to this arrives under another name: the pairing's stateChanged is relayed as
// devicePairingStateChanged.
void MatrixSession::setDevicePairingState(DevicePairingState state)
{
    m_control->pairing().setState(std::move(state));
}

void MatrixSession::connectionStateDidSet(const ConnectionState &oldState)
{
    // A copy, so that a listener that sets the state again during the signal below does not alter
    // the value this call goes on to test.
    const ConnectionState state = m_connectionState;
    if (state == oldState)
        return;
    // Logged before the signal, so that whatever directly connected listeners log follows the
    // transition that caused it.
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
