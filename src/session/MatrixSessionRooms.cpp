// The room list: snapshot restore, rebuild, reachability, automatic opening, setup evaluation,
// unread counts and control commands.

#include "session/MatrixSession.h"

#include "core/AppLog.h"

#include <algorithm>

bool MatrixSession::restoreRoomSnapshot(const QString &userId)
{
    Q_UNUSED(userId);
    // No room snapshot is saved yet, so there is none to bring back.
    return false;
}

void MatrixSession::rebuildRooms()
{
    // Rows come from the rooms that sync frames bring in; none are taken in yet.
}

void MatrixSession::autoOpenRoom()
{
    // Nothing asks for a room to be opened yet.
}

void MatrixSession::evaluateSetupPhase()
{
    // The later setup phases follow the room list, which is not built yet.
}

QCoro::Task<bool> MatrixSession::refreshReachability(QString reason)
{
    Q_UNUSED(reason);
    // No room has members yet, so none can be reachable.
    co_return false;
}

QCoro::Task<> MatrixSession::restoreCryptoState()
{
    // Without a restored snapshot there are no rooms or members to declare to the engine.
    co_return;
}

void MatrixSession::setUnreadCount(const QString &roomId, qint64 count, bool rebuild)
{
    const qint64 clamped = std::max<qint64>(count, 0);
    if (roomUnreadCounts.value(roomId, 0) == clamped && roomUnreadCounts.contains(roomId))
        return;
    roomUnreadCounts.insert(roomId, clamped);
    if (rebuild)
        rebuildRooms();
}

void MatrixSession::sendCommand(const QJsonObject &command)
{
    Q_UNUSED(command);
    if (!controlRoomId() || !crypto) {
        AppLog::info(QStringLiteral("⚙️ control command dropped — no control room / crypto yet"));
        setLastCommandError(QStringLiteral("Can't reach your plugin yet. Make sure it's running and synced, then try again."));
        return;
    }
    // The control room is found by the room-list rebuild, which does not run yet, so commands
    // never get this far.
}
