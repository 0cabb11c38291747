#pragma once

#include "session/DevicePairingState.h"
#include "session/MatrixSession.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The process's session as the application layer sees it beyond the chat view model: what the
// routing reads and hands on (the setup phase with its stall flag, the setup screen's retry, the
// two push entries, the unread count an activation clears, the redemption of a pairing code), what
// the sessions sidebar and the main window do to sessions (rename, delete, pins, mutes, the command
// error, the user-create flag), and the add-device sheet's device pairing. The application's
// implementation is MatrixShellSession over the process's MatrixSession. It is an interface because
// the application's tests run the chat view model over a scripted session, and this view has to
// be that same scripted session (FakeShellSession), never a second, real one beside it.
// Main thread only.
class ShellSession : public QObject
{
    Q_OBJECT

public:
    using SetupPhase = MatrixSession::SetupPhase;

    using QObject::QObject;
    ~ShellSession() override;

    // The instance the application's sheets act on; null before the application made it.
    static ShellSession *appInstance();
    static void setAppInstance(ShellSession *instance);

    // --- Setup and pushes ---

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

    // --- Pairing this computer with a code ---

    // The work behind a submitted pairing code: redeem it with the registrar, save the credentials
    // and connect, replacing any pairing still under way. Its outcome shows only through the
    // session's connection state.
    virtual void startPairing(const QString &code) = 0;
    // The user walked away from the pairing: a redemption or connect still under way stops, and a
    // result that arrives later saves and connects nothing. Nothing when no pairing runs.
    virtual void cancelPairing() = 0;

    // --- Sessions (rooms) ---

    // Asks the plug-in to rename the session (the session cuts the title to 255 characters).
    virtual void renameSession(const QString &roomId, const QString &title) = 0;
    // Asks the plug-in to delete the session; the row stays until the plug-in confirms.
    virtual void deleteSession(const QString &roomId) = 0;
    virtual void setPinned(const QString &roomId, bool pinned) = 0;
    // The local mute flag only; muteRoom and unmuteRoom then write the push rule and, when that
    // fails, set the flag back. Neither throws.
    virtual void setMuted(const QString &roomId, bool muted) = 0;
    virtual QCoro::Task<> muteRoom(QString roomId) = 0;
    virtual QCoro::Task<> unmuteRoom(QString roomId) = 0;
    // Why the last command could not reach the plug-in; none once cleared.
    virtual std::optional<QString> lastCommandError() const = 0;
    virtual void clearCommandError() = 0;
    // Whether the user asked for the next new session, cleared by reading it.
    virtual bool takePendingUserSessionCreate() = 0;

    // --- Adding another device ---

    // The pairing state the session holds (it outlives the add-device sheet).
    virtual DevicePairingState devicePairingState() const = 0;
    // Begins a fresh attempt; the session fails it at once, with its own message, while the
    // workspace is not ready.
    virtual void startDevicePairing() = 0;
    // The idle state: no pair id, no code, no message. Nothing is sent to the plug-in.
    virtual void resetDevicePairing() = 0;

signals:
    void setupPhaseChanged();
    void setupStalledChanged();
    void lastCommandErrorChanged();
    void devicePairingStateChanged();
};
