/*
 * Gives the rest of the application its view of the session: setup state, pushes, room commands,
 * device pairing and workspace pairing. Nearly everything is forwarded at once, and changes come
 * back as signals joined to the session's own. The exception is workspace pairing, which runs as a
 * task whose handle is kept between startPairing() and cancelPairing().
 */
#include "app/MatrixShellSession.h"

#include "core/AppLog.h"
#include "session/ControlChannel.h"
#include "session/MatrixSession.h"
#include "session/RoomDirectory.h"

#include <QPointer>

#include <algorithm>

MatrixShellSession::MatrixShellSession(MatrixSession &session, QObject *parent) : ShellSession(parent), m_session(session)
{
    // These four signals carry the session's changes on to listeners of the base class, which then
    // read the values through the getters below.
    connect(&session, &MatrixSession::setupPhaseChanged, this, &ShellSession::setupPhaseChanged);
    connect(&session, &MatrixSession::setupStalledChanged, this, &ShellSession::setupStalledChanged);
    connect(&session, &MatrixSession::lastCommandErrorChanged, this, &ShellSession::lastCommandErrorChanged);
    connect(&session, &MatrixSession::devicePairingStateChanged, this, &ShellSession::devicePairingStateChanged);
}

ShellSession::SetupPhase MatrixShellSession::setupPhase() const
{
    return m_session.setupPhase();
}

bool MatrixShellSession::setupStalled() const
{
    return m_session.setupStalled();
}

void MatrixShellSession::rearmSetupStallWatchdog()
{
    m_session.rearmSetupStallWatchdog();
}

QCoro::Task<bool> MatrixShellSession::handleBackgroundWake()
{
    return m_session.handleBackgroundWake();
}

void MatrixShellSession::openRoomFromPush(const QString &roomId)
{
    const QList<RoomSummary> &rooms = m_session.rooms();
    // Looks for an exact id among the rooms listed at this moment; an empty list gives false, and
    // the request is then only logged.
    const bool loaded = std::any_of(rooms.begin(), rooms.end(), [&roomId](const RoomSummary &room) { return room.id == roomId; });
    AppLog::info(QStringLiteral("🎯 openRoomFromPush room=") + roomId + QStringLiteral(" loaded=")
                 + (loaded ? QStringLiteral("yes") : QStringLiteral("no")));
    if (loaded)
        m_session.selectRoom(roomId);
}

void MatrixShellSession::setUnreadCount(const QString &roomId, qint64 count, bool rebuild)
{
    // The rebuild choice is passed through unchanged, so the caller decides on it for each count.
    m_session.roomDirectory().setUnreadCount(roomId, count, rebuild);
}

void MatrixShellSession::startPairing(const QString &code)
{
    // The task may get its turn after the session is destroyed, so it holds the session weakly and
    // has its own copy of the code.
    const QPointer<MatrixSession> session(&m_session);
    // The handle is kept so that cancelPairing() can reach the task later.
    m_pairingTask = TaskHandle::start("kestrel9App.submitPairingCode", [session, code](CancelToken token) -> QCoro::Task<> {
        // A pairing abandoned before its task got its turn never begins.
        if (session && !token.isCancelled())
            co_await session->redeemPairingCode(code);
    });
}

void MatrixShellSession::cancelPairing()
{
    // With no pairing started, or one that has already finished, nothing is touched; a cancel that
    // comes too late therefore does not disconnect a gateway that is in use.
    if (!m_pairingTask || m_pairingTask->isFinished())
        return;
    // The cancelled token stops a task that has not begun yet, while the disconnect below deals
    // with one already inside redeemPairingCode(). Both are needed, as the token is checked here
    // only before the redeeming starts.
    m_pairingTask->cancel();
    // With the handle gone, a second cancel returns early and does not disconnect again.
    m_pairingTask.reset();
    m_session.disconnectGateway();
}

void MatrixShellSession::renameSession(const QString &roomId, const QString &title)
{
    m_session.sessions().renameSession(roomId, title);
}

void MatrixShellSession::deleteSession(const QString &roomId)
{
    m_session.sessions().deleteSession(roomId);
}

void MatrixShellSession::setPinned(const QString &roomId, bool pinned)
{
    m_session.sessions().setPinned(roomId, pinned);
}

void MatrixShellSession::setMuted(const QString &roomId, bool muted)
{
    m_session.sessions().setMuted(roomId, muted);
}

QCoro::Task<> MatrixShellSession::muteRoom(QString roomId)
{
    // The session's task is returned as it is, so the caller awaits the mute itself and not a
    // wrapper around it.
    return m_session.sessions().muteRoom(std::move(roomId));
}

QCoro::Task<> MatrixShellSession::unmuteRoom(QString roomId)
{
    return m_session.sessions().unmuteRoom(std::move(roomId));
}

std::optional<QString> MatrixShellSession::lastCommandError() const
{
    return m_session.lastCommandError();
}

void MatrixShellSession::clearCommandError()
{
    m_session.control().clearCommandError();
}

bool MatrixShellSession::takePendingUserSessionCreate()
{
    // The answer uses the request up: after a true, the next call gives false unless another
    // create was asked for in between.
    return m_session.control().takePendingUserSessionCreate();
}

DevicePairingState MatrixShellSession::devicePairingState() const
{
    return m_session.devicePairingState();
}

void MatrixShellSession::startDevicePairing()
{
    m_session.control().pairing().startDevicePairing();
}

void MatrixShellSession::resetDevicePairing()
{
    // Goes back to the default state by writing it to the session, whose change signal is the one
    // joined in the constructor.
    m_session.setDevicePairingState(DevicePairingState{});
}
