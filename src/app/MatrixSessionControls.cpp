/*
 * Adapts the process's session to the session controls interface and keeps no state of its own.
 * Room commands go to the control channel's sessions part, the pending-create flag and the
 * clearing of errors to the channel itself, while the rename token and the last error are read
 * from the session.
 */
#include "app/MatrixSessionControls.h"

#include "session/ControlChannel.h"
#include "session/MatrixSession.h"

MatrixSessionControls::MatrixSessionControls(MatrixSession &session, QObject *parent)
    : SessionControls(parent)
    , m_session(session)
{
    // Signal is joined to signal, so a change in the session reaches listeners here directly, and
    // they read the new value through the getters below.
    connect(&session, &MatrixSession::renameActiveRequestTokenChanged, this,
            &SessionControls::renameActiveRequestTokenChanged);
    connect(&session, &MatrixSession::lastCommandErrorChanged, this, &SessionControls::lastCommandErrorChanged);
}

void MatrixSessionControls::renameSession(const QString &roomId, const QString &title)
{
    m_session.control().sessions().renameSession(roomId, title);
}

void MatrixSessionControls::deleteSession(const QString &roomId)
{
    m_session.control().sessions().deleteSession(roomId);
}

void MatrixSessionControls::setPinned(const QString &roomId, bool pinned)
{
    m_session.control().sessions().setPinned(roomId, pinned);
}

void MatrixSessionControls::setMuted(const QString &roomId, bool muted)
{
    m_session.control().sessions().setMuted(roomId, muted);
}

QCoro::Task<> MatrixSessionControls::muteRoom(QString roomId)
{
    // Hands back the channel's own task instead of awaiting it, so this method adds no coroutine
    // of its own; the by-value id is moved into that task's argument.
    return m_session.control().sessions().muteRoom(std::move(roomId));
}

QCoro::Task<> MatrixSessionControls::unmuteRoom(QString roomId)
{
    return m_session.control().sessions().unmuteRoom(std::move(roomId));
}

void MatrixSessionControls::requestRenameActiveSession()
{
    m_session.control().sessions().requestRenameActiveSession();
}

qint64 MatrixSessionControls::renameActiveRequestToken() const
{
    return m_session.renameActiveRequestToken();
}

std::optional<QString> MatrixSessionControls::lastCommandError() const
{
    return m_session.lastCommandError();
}

void MatrixSessionControls::clearCommandError()
{
    m_session.control().clearCommandError();
}

bool MatrixSessionControls::takePendingUserSessionCreate()
{
    // Taking uses the request up, so a caller should ask once for each new room.
    return m_session.control().takePendingUserSessionCreate();
}
