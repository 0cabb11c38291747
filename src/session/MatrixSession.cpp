#include "session/MatrixSession.h"

#include "core/AppLog.h"
#include "gateway/GatewayClient.h"
#include "platform/ApplicationActivity.h"
#include "platform/NotificationCenter.h"
#include "platform/ScreenLockMonitor.h"
#include "core/LogWords.h"

#include <chrono>

namespace {

// Stores `value` into `field`; true when that changed what the field holds.
template<typename T>
bool store(T &field, T value)
{
    const bool changed = !(field == value);
    field = std::move(value);
    return changed;
}

} // namespace

QString MatrixSession::syncPosKey(const QString &userId)
{
    return QStringLiteral("kestrel9.syncPos.") + userId;
}

QString MatrixSession::toDevicePosKey(const QString &userId)
{
    return QStringLiteral("kestrel9.toDevicePos.") + userId;
}

QString MatrixSession::liveSyncHeartbeatKey(const QString &userId)
{
    return QStringLiteral("kestrel9.liveSyncHeartbeat.") + userId;
}

QString MatrixSession::legacyRoomSnapshotKey(const std::optional<QString> &userId)
{
    return QStringLiteral("kestrel9.roomSnapshot.") + userId.value_or(QString());
}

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
{
}

MatrixSession::MatrixSession(PresenceSources sources, QObject *parent)
    : QObject(parent)
{
    pushTokenObserver = NotificationCenter::defaultCenter().addObserver(
        pushDeviceTokenDidChangeNotification, this, [this](const NotificationCenter::Notification &) { pushTokenDidChange(); },
        Qt::QueuedConnection);
    installPresenceObservers(sources);
}

MatrixSession::~MatrixSession() = default;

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
    setupPhaseDidSet(oldPhase);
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
    if (store(m_devicePairingState, std::move(state)))
        emit devicePairingStateChanged();
}

void MatrixSession::setRenameActiveRequestToken(qint64 token)
{
    if (store(m_renameActiveRequestToken, token))
        emit renameActiveRequestTokenChanged();
}

void MatrixSession::connectionStateDidSet(const ConnectionState &oldState)
{
    const ConnectionState state = m_connectionState;
    if (state == oldState)
        return;
    AppLog::info(QStringLiteral("🔌 connection: ") + oldState.description() + QStringLiteral(" → ") + state.description());
    if (onConnectionStateChange)
        onConnectionStateChange(state);
    if (state.is(ConnectionState::Kind::Connected))
        flushOutbox();
}

void MatrixSession::setupPhaseDidSet(SetupPhase oldPhase)
{
    const SetupPhase phase = m_setupPhase;
    if (phase == oldPhase)
        return;
    const BootClock::time_point now = clock();
    const double secondsInPrevious =
        setupPhaseChangedAt ? std::chrono::duration<double>(now - *setupPhaseChangedAt).count() : 0.0;
    AppLog::info(QStringLiteral("🪜 setup step: ") + title(oldPhase) + QStringLiteral(" → ") + title(phase) + QStringLiteral(" (")
                 + QString::number(secondsInPrevious, 'f', 1) + QStringLiteral("s in prev) progress=")
                 + QString::number(progress(phase), 'f', 0) + QStringLiteral("% conn=") + m_connectionState.description()
                 + QStringLiteral(" wsReady=") + word(m_isWorkspaceReady) + QStringLiteral(" control=")
                 + orNil(m_controlRoomId) + QStringLiteral(" rooms=") + QString::number(m_rooms.size())
                 + QStringLiteral(" invites=") + QString::number(joinedInviteAttempts.size()));
    setupPhaseChangedAt = now;
}
