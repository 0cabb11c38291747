#pragma once

// Header-only: only tests that link the app library include it.

#include "app/ShellSession.h"

#include <QStringList>

// A scriptable stand-in for the shell's view of the session: the test sets the setup phase and
// stall flag (each reported like the session reports it) and reads the calls made in `calls`.
class FakeShellSession : public ShellSession
{
public:
    QStringList calls;
    bool wakeResult = true;

    SetupPhase setupPhase() const override { return m_phase; }
    bool setupStalled() const override { return m_stalled; }
    void rearmSetupStallWatchdog() override { calls.append(QStringLiteral("rearmSetupStallWatchdog")); }

    QCoro::Task<bool> handleBackgroundWake() override
    {
        calls.append(QStringLiteral("handleBackgroundWake"));
        co_return wakeResult;
    }

    void openRoomFromPush(const QString &roomId) override { calls.append(QStringLiteral("openRoomFromPush ") + roomId); }

    void setUnreadCount(const QString &roomId, qint64 count, bool rebuild) override
    {
        calls.append(QStringLiteral("setUnreadCount %1 %2%3").arg(roomId).arg(count).arg(rebuild ? " rebuild" : ""));
    }

    void setPhase(SetupPhase phase)
    {
        if (phase == m_phase)
            return;
        m_phase = phase;
        emit setupPhaseChanged();
    }

    void setStalled(bool stalled)
    {
        if (stalled == m_stalled)
            return;
        m_stalled = stalled;
        emit setupStalledChanged();
    }

private:
    SetupPhase m_phase = SetupPhase::Connecting;
    bool m_stalled = false;
};
