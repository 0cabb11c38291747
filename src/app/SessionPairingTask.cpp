/*
 * Runs one pairing attempt as a task on the session and can abandon it midway. The task holds a
 * guarded pointer because it may get its turn after the session is gone.
 */
#include "app/SessionPairingTask.h"

#include "session/MatrixSession.h"

#include <QPointer>

SessionPairingTask::SessionPairingTask(MatrixSession &session) : m_session(session) {}

void SessionPairingTask::start(const QString &code)
{
    const QPointer<MatrixSession> session(&m_session);
    m_task = TaskHandle::start("kestrel9App.submitPairingCode", [session, code](CancelToken token) -> QCoro::Task<> {
        // A pairing abandoned before its task got its turn never begins.
        if (session && !token.isCancelled())
            co_await session->redeemPairingCode(code);
    });
}

void SessionPairingTask::cancel()
{
    // A finished pairing is left alone, so a late cancel does not disconnect the session it set
    // up.
    if (!m_task || m_task->isFinished())
        return;
    m_task->cancel();
    m_task.reset();
    m_session.disconnectGateway();
}
