// The sync stream: frames, resets and the loss of the gateway socket.

#include "session/MatrixSession.h"

QCoro::Task<> MatrixSession::handleSyncFrame(QJsonObject frame)
{
    Q_UNUSED(frame);
    // Frames are not taken in yet; the gateway keeps them until they are acknowledged.
    co_return;
}

void MatrixSession::handleSyncReset(const QStringList &cursors)
{
    Q_UNUSED(cursors);
    // Saved positions are not written yet, so a reset finds nothing to discard.
}

QCoro::Task<> MatrixSession::handleGatewayClosed()
{
    // There is no reconnect loop yet: a lost socket leaves the session as it is until the next connect.
    co_return;
}
