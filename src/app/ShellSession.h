#pragma once

#include "session/MatrixSession.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

// What the shell routes on and hands on of the session beyond the chat view model: the setup phase
// with its stall flag, the setup screen's retry, the two push entries and the unread count an
// activation clears. The application's implementation is MatrixShellSession over the process's
// MatrixSession; tests script a fake.
// Main thread only.
class ShellSession : public QObject
{
    Q_OBJECT

public:
    using SetupPhase = MatrixSession::SetupPhase;

    using QObject::QObject;
    ~ShellSession() override;

    virtual SetupPhase setupPhase() const = 0;
    virtual bool setupStalled() const = 0;
    // Restarts the stall watchdog while the setup waits for the plug-in; nothing otherwise.
    virtual void rearmSetupStallWatchdog() = 0;
    // A push woke the application: connect when needed, wait for one sync frame. True when connected.
    virtual QCoro::Task<bool> handleBackgroundWake() = 0;
    // A tapped notification names a room to show.
    virtual void openRoomFromPush(const QString &roomId) = 0;
    // Stores the room's unread count (never below 0); rebuilds the room list when asked and it changed.
    virtual void setUnreadCount(const QString &roomId, qint64 count, bool rebuild) = 0;

signals:
    void setupPhaseChanged();
    void setupStalledChanged();
};
