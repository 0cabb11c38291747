#pragma once

#include "app/PairingTask.h"
#include "core/TaskHandle.h"

#include <optional>

class MatrixSession;

// Pairing through the process's MatrixSession.
class SessionPairingTask : public PairingTask
{
public:
    explicit SessionPairingTask(MatrixSession &session);

    void start(const QString &code) override;
    // Stops the session's work at once rather than when the sign-out that follows gets its turn:
    // until then a registrar answer could still be saved. The session drops everything that
    // belongs to a superseded connect, the redeemed credentials included.
    void cancel() override;

private:
    MatrixSession &m_session;
    std::optional<TaskHandle> m_task;
};
