#pragma once

#include "core/TaskHandle.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/BootClock.h"
#include "session/ConnectionState.h"
#include "session/DecryptedRoomEvent.h"
#include "session/DevicePairingState.h"
#include "session/OutboxItem.h"
#include "session/PresenceReporter.h"
#include "session/RoomSummary.h"
#include "session/SetupProgress.h"
#include "session/TimelineIntake.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppError;
class ControlChannel;
class CryptoEngine;
class CryptoStoreAccess;
class GatewayClient;
class GatewayConnection;
class ModelContext;
class Outbox;
class RoomDirectory;
class SessionCommands;
class SyncPipeline;
class TelemetryManager;

// The client's one connection to its Matrix rooms, and what the application and the view models
// talk to: eleven observable properties, the entry operations, and the signals through which it
// reports to its owner (the chat view model). One instance lives for the whole process, on the
// main thread.
//
// The session composes collaborators that each own their state and their signals, and hands
// each job to one of them (reachable through the accessors below for tests and the adapters):
//   GatewayConnection  the gateway client in use, the credentials, the signed-in user,
//                      re-authentication;
//   CryptoStoreAccess  the encryption engine and its store: open, drop, release, restore;
//   RoomDirectory      room state, the room list and its snapshot, the active and the control
//                      room, the workspace gate, unread counts, pins, mutes, read receipts;
//   SetupProgress      the setup phase, its timing and evaluation, the stall watchdog;
//   TimelineIntake     handled event ids, held-back decryptions, key requests, deliveries;
//   Outbox             messages waiting to be sent, and their event ids once sent;
//   SessionCommands    renaming, deleting, pinning and muting sessions;
//   ControlChannel     commands to the plug-in and their results, with the add-device pairing;
//   SyncPipeline       the one ordered consumer of sync frames and resets, positions, waiters;
//   PresenceReporter   the foreground flag ("ui_state") and the pusher.
// None of them knows the session: each takes the siblings it needs, and the session wires what
// one only has to tell another. Its properties read from the collaborators, and their change
// signals and reports are the collaborators' own, passed on. What stays here is the connection
// state and the operations that run across several collaborators: the connect pipeline, the
// reconnect loop, the per-identity reset, disconnect, sign-out and pairing.
//
// A store into an observable property announces itself only when the value really changes.
class MatrixSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(QString userId READ userIdText NOTIFY userIdChanged)
    Q_PROPERTY(SetupPhase setupPhase READ setupPhase NOTIFY setupPhaseChanged)
    Q_PROPERTY(bool setupStalled READ setupStalled NOTIFY setupStalledChanged)
    Q_PROPERTY(bool isWorkspaceReady READ isWorkspaceReady NOTIFY isWorkspaceReadyChanged)
    Q_PROPERTY(QList<RoomSummary> rooms READ rooms NOTIFY roomsChanged)
    Q_PROPERTY(QString activeRoomId READ activeRoomIdText NOTIFY activeRoomIdChanged)
    Q_PROPERTY(QString controlRoomId READ controlRoomIdText NOTIFY controlRoomIdChanged)
    Q_PROPERTY(QString lastCommandError READ lastCommandErrorText NOTIFY lastCommandErrorChanged)
    Q_PROPERTY(QString lastPluginUpdateStatus READ lastPluginUpdateStatusText NOTIFY lastPluginUpdateStatusChanged)
    Q_PROPERTY(DevicePairingState devicePairingState READ devicePairingState NOTIFY devicePairingStateChanged)

public:
    // How far the first setup has come; the raw value times 25 is the progress in percent.
    using SetupPhase = SetupProgress::SetupPhase;
    using RoomSummary = ::RoomSummary;
    using DevicePairingState = ::DevicePairingState;
    using OutboxItem = ::OutboxItem;
    using OutboxContent = ::OutboxContent;
    using PresenceSources = PresenceReporter::Sources;

    // What a session is built with besides its presence inputs; the defaults are the product's,
    // tests shorten the intervals and replace the clock and the telemetry.
    struct Options {
        // The clock of the setup timings.
        std::function<BootClock::time_point()> clock = &BootClock::now;
        // How long a setup may wait for the plug-in before it counts as stalled.
        BootClock::duration setupStallInterval = std::chrono::seconds(360);
        // How long a background wake waits for a sync frame.
        BootClock::duration backgroundWakeTimeout = std::chrono::seconds(25);
        // How long dropping an engine may take before its store is removed or reopened anyway.
        std::chrono::milliseconds engineReleaseTimeout{10'000};
        // How the reconnect loop waits out its back-off (on the boot clock); true when the whole
        // delay passed, false when cancelled. Tests record the delays instead of waiting.
        std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)> backoffSleep = &BootClock::sleep;
        // Where analytics events go; the process's TelemetryManager when none.
        TelemetryManager *telemetry = nullptr;
        // Runs on every gateway client the session builds, before it is used (tests shorten its
        // time-outs).
        std::function<void(GatewayClient &)> prepareGatewayClient = {};
        // Builders of the timeline intake and the room directory, the product's own when empty;
        // tests hand in stand-ins that record what the sync intake asks of them.
        std::function<std::unique_ptr<TimelineIntake>(TimelineIntake::Parts)> makeTimeline = {};
        std::function<std::unique_ptr<RoomDirectory>(GatewayConnection &, CryptoStoreAccess &)> makeRoomDirectory = {};
    };

    static std::optional<SetupPhase> setupPhaseFromRawValue(qint64 rawValue)
    {
        return SetupProgress::setupPhaseFromRawValue(rawValue);
    }
    static QString title(SetupPhase phase) { return SetupProgress::title(phase); }
    // Percent, 0 to 100.
    static double progress(SetupPhase phase) { return SetupProgress::progress(phase); }

    // Observes the screen lock of the desktop session and the application's active state.
    explicit MatrixSession(QObject *parent = nullptr);
    explicit MatrixSession(PresenceSources sources, QObject *parent = nullptr);
    MatrixSession(PresenceSources sources, Options options, QObject *parent = nullptr);
    // Work still pending ends: the watchdog and the time-outs are cancelled, and a caller still
    // waiting for a sync frame (a background wake) ends with AppError::cancelled.
    ~MatrixSession() override;

    // Observable properties. Optional texts are empty in their QML form when absent. All but the
    // connection state and the rename request are the collaborators': the session reads and
    // stores them there.
    const ConnectionState &connectionState() const { return m_connectionState; }
    void setConnectionState(ConnectionState state);
    const std::optional<QString> &userId() const;
    QString userIdText() const { return userId().value_or(QString()); }
    void setUserId(std::optional<QString> userId);
    SetupPhase setupPhase() const;
    void setSetupPhase(SetupPhase phase);
    bool setupStalled() const;
    void setSetupStalled(bool stalled);
    bool isWorkspaceReady() const;
    void setIsWorkspaceReady(bool ready);
    const QList<RoomSummary> &rooms() const;
    void setRooms(QList<RoomSummary> rooms);
    const std::optional<QString> &activeRoomId() const;
    QString activeRoomIdText() const { return activeRoomId().value_or(QString()); }
    void setActiveRoomId(std::optional<QString> roomId);
    const std::optional<QString> &controlRoomId() const;
    QString controlRoomIdText() const { return controlRoomId().value_or(QString()); }
    void setControlRoomId(std::optional<QString> roomId);
    const std::optional<QString> &lastCommandError() const;
    QString lastCommandErrorText() const { return lastCommandError().value_or(QString()); }
    void setLastCommandError(std::optional<QString> error);
    const std::optional<QString> &lastPluginUpdateStatus() const;
    QString lastPluginUpdateStatusText() const { return lastPluginUpdateStatus().value_or(QString()); }
    void setLastPluginUpdateStatus(std::optional<QString> status);
    const DevicePairingState &devicePairingState() const;
    void setDevicePairingState(DevicePairingState state);

    // The collaborators.
    GatewayConnection &connection() { return *m_connection; }
    CryptoStoreAccess &cryptoStore() { return *m_cryptoStore; }
    SyncPipeline &syncPipeline() { return *m_syncPipeline; }
    RoomDirectory &roomDirectory() { return *m_roomDirectory; }
    TimelineIntake &timeline() { return *m_timeline; }
    Outbox &outbox() { return *m_outbox; }
    SessionCommands &sessions() { return *m_sessions; }
    ControlChannel &control() { return *m_control; }
    PresenceReporter &presence() { return *m_presence; }
    SetupProgress &setup() { return *m_setup; }
    // Where the session's analytics events go.
    TelemetryManager &telemetryManager() const;

    // Entry operations: called by the view models and the shell on the main thread; none throws.

    // The offline restore: with stored credentials and nothing built yet, builds an unconnected
    // gateway client and opens the encryption engine, so the chat can show before any socket
    // exists. True when a signed-in user is known afterwards. The credentials and the store's key
    // are awaited from the secret store; a keyring that does not answer restores nothing and
    // touches nothing.
    QCoro::Task<bool> restoreFromDisk();
    // Connects with the stored credentials unless a connection is being made or stands. Without
    // credentials it ends disconnected; when the keyring holding the token does not answer it ends
    // failed with MatrixCredentialStore::keyringUnanswered, still paired, nothing deleted.
    QCoro::Task<> connectGateway();
    // Signs a new device in with a pairing code, replacing whatever this installation was.
    QCoro::Task<> redeemPairingCode(QString code);
    // Makes `roomId` the active room; the owner hears of it even when it already was.
    void selectRoom(const QString &roomId);
    // Asks the plug-in for a new chat session, titled when `title` is given and not empty.
    void requestNewSession(const std::optional<QString> &title = std::nullopt);
    // The setup screen's retry: restarts the stall watchdog while the setup waits for the plug-in.
    void rearmSetupStallWatchdog();
    // A push notification woke the application: connects when needed and waits for one sync
    // frame. False when the session is still not connected after a connect. Ends with
    // AppError::cancelled (and nothing else) when the session is destroyed while it waits.
    QCoro::Task<bool> handleBackgroundWake();
    // Disconnects and deletes the credentials, the encryption store and the user's saved
    // positions and room snapshot. Messages, the journal and the outbox stay.
    QCoro::Task<> signOut();
    // Closes the gateway client (code 1000), drops it and the engine, ends the reconnect loop,
    // forgets the identity's state and ends in disconnected. Removes nothing stored; starts no
    // reconnect.
    void disconnectGateway();
    // The store context of the room snapshot, handed over by the owner.
    void setModelContext(std::shared_ptr<ModelContext> context);

    // The connect pipeline: authenticates `credentials` at the gateway, opens or reuses the
    // encryption engine and starts the sync. Throws AppError; the callers set the state. A
    // failure after "connected" also hands the connection to the reconnect loop. Once a newer
    // connect, a reconnect attempt, a pairing or a sign-out has raised the sync generation, it
    // stops at its next step and throws AppError::cancelled, whatever went wrong: the newer work
    // decides about the state.
    QCoro::Task<> connectWithCredentials(MatrixCredentialStore::Stored credentials);
    // Forgets everything that belongs to one identity: rooms, pins, mutes, journal state, setup.
    void resetSessionState();
    // A new, unconnected gateway client for `credentials` at `url`, wired to the collaborators
    // (each held weakly: a client may outlive the session); the next foreground report goes out
    // on it whatever was reported before.
    std::shared_ptr<GatewayClient> makeGatewayClient(const MatrixCredentialStore::Stored &credentials, const QUrl &url);

signals:
    void connectionStateChanged();
    void userIdChanged();
    void setupPhaseChanged();
    void setupStalledChanged();
    void isWorkspaceReadyChanged();
    void roomsChanged();
    void activeRoomIdChanged();
    void controlRoomIdChanged();
    void lastCommandErrorChanged();
    void lastPluginUpdateStatusChanged();
    void devicePairingStateChanged();

    // What the owner hears, synchronously on the main thread in the middle of the operation that
    // emits it (the onConnectionStateChange, onActiveRoomChange, onRoomEvent, onSyncFrameBoundary,
    // onSentEventId, onReadReceipt, onRoomDeleted and onGatewayVersionGate callbacks of the design).
    // All but the first and the last are the collaborators' signals passed on.
    void connectionStateChange(const ConnectionState &state);
    void activeRoomChange(const std::optional<QString> &roomId);
    void roomEvent(const QString &roomId, const DecryptedRoomEvent &event, bool live);
    // true opens a batch of deliveries, false closes it.
    void syncFrameBoundary(bool opens);
    void sentEventId(const QString &roomId, const QString &localId, const QString &eventId);
    void readReceipt(const QString &roomId, const QString &eventId);
    void roomDeleted(const QString &roomId);
    // The gateway refused this client's version; the arguments are its supported window. The
    // application hands it to the version policy (a forced update); with nobody connected it is
    // only logged.
    void gatewayVersionGate(const std::optional<QString> &minVersion, const std::optional<QString> &maxVersion);

protected:
    // The connected state's flush of the outbox.
    virtual void flushOutbox();

private:
    void connectionStateDidSet(const ConnectionState &oldState);
    // Passes the collaborators' change signals and reports on as the session's own, and tells
    // each what another only has to be told.
    void wireCollaborators();

    // Authentication to sync start on `client` for the connect of `generation`; the engine it
    // opens is left in `openedEngine`.
    QCoro::Task<> runConnectPipeline(MatrixCredentialStore::Stored credentials, std::shared_ptr<GatewayClient> client,
                                     std::shared_ptr<std::shared_ptr<CryptoEngine>> openedEngine, quint64 generation);
    // Sends the engine's requests, then "sync_start": resuming from the saved position when rooms
    // are in memory, else from scratch.
    QCoro::Task<> startSync(QString userId, bool restored, std::shared_ptr<GatewayClient> client,
                            std::shared_ptr<CryptoEngine> engine, quint64 generation);
    // Throws AppError::cancelled when the sync generation is no longer `generation`.
    void throwIfSuperseded(quint64 generation) const;
    // What a failed connect (or pairing) leaves behind: the state, the version gate, log lines.
    void handleConnectFailure(const AppError &error, bool pairing);
    // The gateway client in use lost its socket: a connection that stood goes to reconnecting
    // and the reconnect loop starts, unless one is running already.
    void handleGatewayClosed();
    // The reconnect loop: waits out the back-off, then runs the connect pipeline on a fresh
    // client and engine, until connected, cancelled, or the state leaves reconnecting.
    QCoro::Task<> scheduleReconnect(CancelToken token);
    void cancelReconnect();

    ConnectionState m_connectionState = ConnectionState::disconnected();

    TelemetryManager *m_telemetry;
    BootClock::duration m_backgroundWakeTimeout;
    std::function<QCoro::Task<bool>(BootClock::duration, CancelToken)> m_backoffSleep;
    std::function<void(GatewayClient &)> m_prepareGatewayClient;

    // Declared in the order they depend on each other (each takes only siblings declared before
    // it); destroyed the other way round.
    std::unique_ptr<GatewayConnection> m_connection;
    std::unique_ptr<CryptoStoreAccess> m_cryptoStore;
    std::unique_ptr<RoomDirectory> m_roomDirectory;
    std::unique_ptr<SetupProgress> m_setup;
    std::unique_ptr<TimelineIntake> m_timeline;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<SessionCommands> m_sessions;
    std::unique_ptr<ControlChannel> m_control;
    std::unique_ptr<SyncPipeline> m_syncPipeline;
    std::unique_ptr<PresenceReporter> m_presence;
    // The offline restore's declaration of restored rooms to the engine.
    std::optional<TaskHandle> m_restoreCryptoTask;
    // The one reconnect loop; finished or cancelled when none runs.
    std::optional<TaskHandle> m_reconnectTask;
};
