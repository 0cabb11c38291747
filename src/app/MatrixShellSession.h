#pragma once

#include "app/ShellSession.h"
#include "core/TaskHandle.h"

#include <optional>

class MatrixSession;

// The application's view of the process's MatrixSession, which stays owned by the chat view model.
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

    void startPairing(const QString &code) override;
    // Stops the session's work at once rather than when the sign-out that follows gets its turn:
    // until then a registrar answer could still be saved. The session drops everything that
    // belongs to a superseded connect, the redeemed credentials included.
    void cancelPairing() override;

    void renameSession(const QString &roomId, const QString &title) override;
    void deleteSession(const QString &roomId) override;
    void setPinned(const QString &roomId, bool pinned) override;
    void setMuted(const QString &roomId, bool muted) override;
    QCoro::Task<> muteRoom(QString roomId) override;
    QCoro::Task<> unmuteRoom(QString roomId) override;
    std::optional<QString> lastCommandError() const override;
    void clearCommandError() override;
    bool takePendingUserSessionCreate() override;

    DevicePairingState devicePairingState() const override;
    void startDevicePairing() override;
    void resetDevicePairing() override;

private:
    MatrixSession &m_session;
    std::optional<TaskHandle> m_pairingTask;
};
