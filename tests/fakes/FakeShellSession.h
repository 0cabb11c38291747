#pragma once

// Header-only: only tests that link the app library include it.

#include "app/ShellSession.h"

#include "TestGate.h"

#include <QStringList>

#include <memory>

// A scriptable stand-in for the application's view of the session. Every call is written to
// `calls`, e.g. "renameSession !a| x " with the title between "|" and the end; the pairing and
// session commands also go to `journal`, which a test shares with its fake SessionApi to see them
// in order with the chat's calls. The test sets the setup phase and stall flag, the command error,
// the user-create flag and the device pairing state, each reported like the session reports it
// (only on a change). A device pairing start moves to starting, a reset to idle, as the session's
// do once the workspace is ready. muteRoom and unmuteRoom wait for `pushRuleGate` when one is set,
// then, when `pushRuleFails`, set the local flag back as the session does after a failed write.
class FakeShellSession : public ShellSession
{
public:
    QStringList calls;
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    bool wakeResult = true;
    std::shared_ptr<Gate> pushRuleGate;
    bool pushRuleFails = false;
    bool pendingUserSessionCreate = false;

    // --- Setup and pushes ---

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

    // --- Pairing this computer ---

    void startPairing(const QString &code) override { record(QStringLiteral("pairing start ") + code); }
    void cancelPairing() override { record(QStringLiteral("pairing cancel")); }

    // --- Sessions ---

    void renameSession(const QString &roomId, const QString &title) override
    {
        record(QStringLiteral("renameSession ") + roomId + QLatin1Char('|') + title);
    }
    void deleteSession(const QString &roomId) override { record(QStringLiteral("deleteSession ") + roomId); }
    void setPinned(const QString &roomId, bool pinned) override
    {
        record(QStringLiteral("setPinned ") + roomId + (pinned ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
    void setMuted(const QString &roomId, bool muted) override
    {
        record(QStringLiteral("setMuted ") + roomId + (muted ? QStringLiteral(" true") : QStringLiteral(" false")));
    }
    QCoro::Task<> muteRoom(QString roomId) override { return writePushRule(std::move(roomId), true); }
    QCoro::Task<> unmuteRoom(QString roomId) override { return writePushRule(std::move(roomId), false); }

    std::optional<QString> lastCommandError() const override { return m_error; }
    void clearCommandError() override
    {
        record(QStringLiteral("clearCommandError"));
        setCommandError(std::nullopt);
    }

    bool takePendingUserSessionCreate() override { return std::exchange(pendingUserSessionCreate, false); }

    // --- Adding another device ---

    DevicePairingState devicePairingState() const override { return m_pairingState; }

    void startDevicePairing() override
    {
        calls.append(QStringLiteral("startDevicePairing"));
        setPairingState(DevicePairingState{DevicePairingState::Phase::Starting, {}, {}, {}});
    }

    void resetDevicePairing() override
    {
        calls.append(QStringLiteral("resetDevicePairing"));
        setPairingState(DevicePairingState{});
    }

    // --- Scripting ---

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

    void setCommandError(std::optional<QString> error)
    {
        if (error == m_error)
            return;
        m_error = std::move(error);
        emit lastCommandErrorChanged();
    }

    void setPairingState(const DevicePairingState &state)
    {
        if (state == m_pairingState)
            return;
        m_pairingState = state;
        emit devicePairingStateChanged();
    }

private:
    QCoro::Task<> writePushRule(QString roomId, bool muted)
    {
        record((muted ? QStringLiteral("muteRoom ") : QStringLiteral("unmuteRoom ")) + roomId);
        if (pushRuleGate)
            co_await GateAwaiter{pushRuleGate.get()};
        if (pushRuleFails)
            setMuted(roomId, !muted);
    }

    void record(const QString &call)
    {
        calls.append(call);
        journal->append(call);
    }

    SetupPhase m_phase = SetupPhase::Connecting;
    bool m_stalled = false;
    std::optional<QString> m_error;
    DevicePairingState m_pairingState;
};
