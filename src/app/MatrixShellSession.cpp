#include "app/MatrixShellSession.h"

#include "core/AppLog.h"
#include "session/RoomDirectory.h"

#include <algorithm>

MatrixShellSession::MatrixShellSession(MatrixSession &session, QObject *parent) : ShellSession(parent), m_session(session)
{
    connect(&session, &MatrixSession::setupPhaseChanged, this, &ShellSession::setupPhaseChanged);
    connect(&session, &MatrixSession::setupStalledChanged, this, &ShellSession::setupStalledChanged);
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
    const bool loaded = std::any_of(rooms.begin(), rooms.end(), [&roomId](const RoomSummary &room) { return room.id == roomId; });
    AppLog::info(QStringLiteral("🎯 openRoomFromPush room=") + roomId + QStringLiteral(" loaded=")
                 + (loaded ? QStringLiteral("yes") : QStringLiteral("no")));
    if (loaded)
        m_session.selectRoom(roomId);
}

void MatrixShellSession::setUnreadCount(const QString &roomId, qint64 count, bool rebuild)
{
    m_session.roomDirectory().setUnreadCount(roomId, count, rebuild);
}
