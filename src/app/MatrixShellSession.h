#pragma once

#include "app/ShellSession.h"

class MatrixSession;

// The shell's view of the process's MatrixSession, which stays owned by the chat view model.
class MatrixShellSession : public ShellSession
{
    Q_OBJECT

public:
    explicit MatrixShellSession(MatrixSession &session, QObject *parent = nullptr);

    SetupPhase setupPhase() const override;
    bool setupStalled() const override;
    void rearmSetupStallWatchdog() override;
    QCoro::Task<bool> handleBackgroundWake() override;
    // Logs the request and shows the room when it is listed; a room that a later sync frame lists
    // is not opened yet, the session has no pending-open slot for pushes.
    void openRoomFromPush(const QString &roomId) override;
    void setUnreadCount(const QString &roomId, qint64 count, bool rebuild) override;

private:
    MatrixSession &m_session;
};
