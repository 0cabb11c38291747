#pragma once

#include "core/AppError.h"
#include "protocol/SyncEvent.h"
#include "core/TaskHandle.h"
#include "gateway/MatrixCredentialStore.h"
#include "platform/BootClock.h"
#include "session/ConnectionState.h"
#include "session/DecryptedRoomEvent.h"
#include "session/DevicePairingState.h"
#include "session/OutboxItem.h"
#include "session/RoomSummary.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApplicationActivity;
class CryptoEngine;
class GatewayClient;
class ModelContext;
class ScreenLockMonitor;
class TelemetryManager;

// The client's one connection to its Matrix rooms: it holds the gateway client and the encryption
// engine, the room list and everything known per room, the sync positions, the outbox, the setup
// progress, the add-device pairing and the presence inputs, and reports to its owner (the chat view
// model) through the on… callbacks. One instance lives for the whole process, on the main thread.
//
// The class is split over several files by concern: this state and its change handling
// (MatrixSession.cpp), presence and the pusher (MatrixSessionPresence.cpp), the entry operations
// the application calls (MatrixSessionEntry.cpp), the connection (MatrixSessionConnect.cpp), the
// encryption engine's opening and release (MatrixSessionCrypto.cpp), the sync stream
// (MatrixSessionSync.cpp), the room list (MatrixSessionRooms.cpp) and the room traffic
// (MatrixSessionOutbox.cpp and the files after it).
//
// Twelve properties are observable: a store announces itself only when the value really changes.
// Plain fields are read and written directly, on the main thread only.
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
    Q_PROPERTY(qint64 renameActiveRequestToken READ renameActiveRequestToken NOTIFY renameActiveRequestTokenChanged)

public:
    // How far the first setup has come; the raw value times 25 is the progress in percent.
    enum class SetupPhase { Connecting = 0, Syncing = 1, WaitingForPlugin = 2, JoiningWorkspace = 3, Ready = 4 };
    Q_ENUM(SetupPhase)

    using RoomSummary = ::RoomSummary;
    using DevicePairingState = ::DevicePairingState;
    using OutboxItem = ::OutboxItem;
    using OutboxContent = ::OutboxContent;

    // An event that could not be decrypted yet, kept with its room for a later attempt.
    struct HeldEvent {
        QString roomId;
        SyncEvent outer;
    };

    // Where the presence inputs come from. Not owned; they must outlive the session.
    struct PresenceSources {
        ScreenLockMonitor *screenLock = nullptr;
        ApplicationActivity *application = nullptr;
    };

    // Keys in the standard user defaults. The application shell stores the push token under
    // pushDeviceTokenKey and then posts pushDeviceTokenDidChangeNotification on the default
    // notification center.
    static inline const QString pushDeviceTokenKey = QStringLiteral("kestrel9.PushDeviceToken");
    static inline const QString pushDeviceTokenDidChangeNotification = QStringLiteral("kestrel9.PushDeviceTokenDidChange");
    static inline const QString didCompleteFirstSetupKey = QStringLiteral("kestrel9.didCompleteFirstSetup");
    static QString syncPosKey(const QString &userId);
    static QString toDevicePosKey(const QString &userId);
    static QString liveSyncHeartbeatKey(const QString &userId);
    // An older form of the room snapshot, only ever removed; the suffix is empty without a user.
    static QString legacyRoomSnapshotKey(const std::optional<QString> &userId);

    static std::optional<SetupPhase> setupPhaseFromRawValue(qint64 rawValue);
    static QString title(SetupPhase phase);
    // Percent, 0 to 100.
    static double progress(SetupPhase phase);

    // Observes the screen lock of the desktop session and the application's active state.
    explicit MatrixSession(QObject *parent = nullptr);
    MatrixSession(PresenceSources sources, QObject *parent = nullptr);
    ~MatrixSession() override;

    // Observable properties. Optional texts are empty in their QML form when absent.
    const ConnectionState &connectionState() const { return m_connectionState; }
    void setConnectionState(ConnectionState state);
    const std::optional<QString> &userId() const { return m_userId; }
    QString userIdText() const { return m_userId.value_or(QString()); }
    void setUserId(std::optional<QString> userId);
    SetupPhase setupPhase() const { return m_setupPhase; }
    void setSetupPhase(SetupPhase phase);
    bool setupStalled() const { return m_setupStalled; }
    void setSetupStalled(bool stalled);
    bool isWorkspaceReady() const { return m_isWorkspaceReady; }
    void setIsWorkspaceReady(bool ready);
    const QList<RoomSummary> &rooms() const { return m_rooms; }
    void setRooms(QList<RoomSummary> rooms);
    const std::optional<QString> &activeRoomId() const { return m_activeRoomId; }
    QString activeRoomIdText() const { return m_activeRoomId.value_or(QString()); }
    void setActiveRoomId(std::optional<QString> roomId);
    const std::optional<QString> &controlRoomId() const { return m_controlRoomId; }
    QString controlRoomIdText() const { return m_controlRoomId.value_or(QString()); }
    void setControlRoomId(std::optional<QString> roomId);
    const std::optional<QString> &lastCommandError() const { return m_lastCommandError; }
    QString lastCommandErrorText() const { return m_lastCommandError.value_or(QString()); }
    void setLastCommandError(std::optional<QString> error);
    const std::optional<QString> &lastPluginUpdateStatus() const { return m_lastPluginUpdateStatus; }
    QString lastPluginUpdateStatusText() const { return m_lastPluginUpdateStatus.value_or(QString()); }
    void setLastPluginUpdateStatus(std::optional<QString> status);
    const DevicePairingState &devicePairingState() const { return m_devicePairingState; }
    void setDevicePairingState(DevicePairingState state);
    qint64 renameActiveRequestToken() const { return m_renameActiveRequestToken; }
    void setRenameActiveRequestToken(qint64 token);

    // Deletes the encryption engine's store folder ("matrix-crypto") with everything in it, and
    // the key that opens it. Failures, a missing folder included, are ignored. The engine on that
    // store must have been released first (releaseCryptoEngines).
    static void removeCryptoStore();

    // Entry operations: called by the view models and the shell on the main thread; none throws.

    // The offline restore: with stored credentials and nothing built yet, builds an unconnected
    // gateway client and opens the encryption engine, so the chat can show before any socket
    // exists. True when a signed-in user is known afterwards.
    bool restoreFromDisk();
    // Connects with the stored credentials unless a connection is being made or stands.
    QCoro::Task<> connect();
    // Signs a new device in with a pairing code, replacing whatever this installation was.
    QCoro::Task<> redeemPairingCode(QString code);
    // Makes `roomId` the active room; the owner hears of it even when it already was.
    void selectRoom(const QString &roomId);
    // Asks the plug-in for a new chat session, titled when `title` is given and not empty.
    void requestNewSession(const std::optional<QString> &title = std::nullopt);
    // The setup screen's retry: restarts the stall watchdog while the setup waits for the plug-in.
    void rearmSetupStallWatchdog();
    // A push notification woke the application: connects when needed and waits for one sync
    // frame. False when the session is still not connected after a connect.
    QCoro::Task<bool> handleBackgroundWake();
    // Disconnects and deletes the credentials, the encryption store and the user's saved
    // positions and room snapshot. Messages, the journal and the outbox stay.
    QCoro::Task<> signOut();

    // The connect pipeline: authenticates `credentials` at the gateway, opens or reuses the
    // encryption engine and starts the sync. Throws AppError; the callers set the state.
    QCoro::Task<> connectWithCredentials(MatrixCredentialStore::Stored credentials);
    // Forgets everything that belongs to one identity: rooms, pins, mutes, journal state, setup.
    void resetSessionState();
    // Deletes the stored room snapshot of `userId` (and its older user-defaults copy). Failures
    // are reported and logged.
    void removeRoomSnapshot(const QString &userId);
    // The gateway asked to authenticate again: the stored token goes out on the same socket.
    void handleReauthNeeded();
    // Closes the gateway client, drops it and the engine, forgets the identity's state and ends
    // in disconnected. Removes nothing stored.
    void disconnect();
    // The saved to-device position of `userId`.
    static std::optional<QString> loadToDevicePos(const QString &userId);

    // Suspends until the next completely handled sync frame or until `timeout` has passed on the
    // boot clock, whichever comes first.
    QCoro::Task<> waitForSync(BootClock::duration timeout);
    // Releases every caller waiting in waitForSync.
    void resumeSyncWaiters();

    // Room traffic the entry operations lean on.
    void setUnreadCount(const QString &roomId, qint64 count, bool rebuild);
    // Sends a command to the plug-in through the control room, or drops it (with an error text)
    // when there is no control room or engine yet.
    virtual void sendCommand(const QJsonObject &command);

    // Setup progress.
    void evaluateSetupPhase();
    // Restarts the countdown after which a setup still waiting for the plug-in counts as stalled.
    void armSetupStallWatchdog();

    // Room list and snapshot.
    bool restoreRoomSnapshot(const QString &userId);
    void rebuildRooms();
    void autoOpenRoom();
    // Recomputes the rooms reachable through the engine; true when that set changed.
    QCoro::Task<bool> refreshReachability(QString reason);
    // Declares the restored encrypted rooms and members to the engine.
    QCoro::Task<> restoreCryptoState();

    // The gateway client's stream. Each runs in a task of its own on the main thread.
    QCoro::Task<> handleSyncFrame(QJsonObject frame);
    void handleSyncReset(const QStringList &cursors);
    QCoro::Task<> handleGatewayClosed();

    // Tells the gateway ("ui_state") when the foreground flag (application active and screen
    // unlocked) differs from the one last reported on the current gateway client.
    void reportForegroundState();
    // Registers `pushToken` with the homeserver as an HTTP pusher through the gateway. Failures are
    // reported and logged here; nothing reaches the caller.
    QCoro::Task<> registerPusher(QString pushToken);
    // A new, unconnected gateway client for `credentials` at `url`, with the session's five
    // callbacks installed (each holding the session weakly); the next foreground report goes out
    // on it whatever was reported before.
    std::shared_ptr<GatewayClient> makeGatewayClient(const MatrixCredentialStore::Stored &credentials, const QUrl &url);
    // The gateway address of stored credentials as a URL; none when it does not parse or when
    // this build may not send the access token there.
    static std::optional<QUrl> parseGatewayURL(const QString &address);

    // Callbacks, installed by the owner right after creating the session; called synchronously on
    // the main thread in the middle of the operation that fires them; skipped when unset.
    std::function<void(const ConnectionState &state)> onConnectionStateChange;
    std::function<void(const std::optional<QString> &roomId)> onActiveRoomChange;
    std::function<void(const QString &roomId, const DecryptedRoomEvent &event, bool live)> onRoomEvent;
    // true opens a batch of deliveries, false closes it.
    std::function<void(bool opens)> onSyncFrameBoundary;
    std::function<void(const QString &localId, const QString &eventId)> onSentEventId;
    std::function<void(const QString &eventId)> onReadReceipt;
    std::function<void(const QString &roomId)> onRoomDeleted;
    // The gateway refused this client's version; the arguments are its supported window. The
    // application hands it to the version policy (a forced update); the default only logs it.
    std::function<void(const std::optional<QString> &minVersion, const std::optional<QString> &maxVersion)> onGatewayVersionGate =
        &MatrixSession::logGatewayVersionGate;
    static void logGatewayVersionGate(const std::optional<QString> &minVersion, const std::optional<QString> &maxVersion);

    // Where analytics events go; the process's TelemetryManager when unset.
    TelemetryManager *telemetry = nullptr;

    // Connection and identity.
    std::optional<MatrixCredentialStore::Stored> creds;
    std::optional<QString> mediaBaseURL;
    qint64 reconnectAttempts = 0;

    // Gateway client, encryption engine and store.
    std::shared_ptr<GatewayClient> gateway;
    std::shared_ptr<CryptoEngine> crypto;
    std::shared_ptr<ModelContext> modelContext;
    std::optional<TaskHandle> roomSnapshotSaveTask;

    // Sync positions, generation and processed events. Work begun under one generation stops when
    // it finds another; every connect, disconnect and reconnect attempt raises it.
    quint64 syncGeneration = 0;
    std::optional<QString> lastToDevicePos;
    bool processedIdsLoaded = false;
    QSet<QString> seenEventIds;
    // Each entry resumes one caller waiting for the next handled frame.
    QList<std::function<void()>> syncWaiters;
    qint64 backgroundNotifyCount = 0;

    // Rooms, keyed by room id.
    QStringList roomOrder;
    QHash<QString, QStringList> roomMembers;
    QHash<QString, QString> roomNames;
    QSet<QString> spaceRooms;
    QSet<QString> encryptedRooms;
    QHash<QString, QString> roomKinds;
    QHash<QString, qint64> roomUnreadCounts;
    QSet<QString> reachableRoomsCache;
    QSet<QString> joinedInviteAttempts;
    QSet<QString> trackedUsers;

    // Pins, mutes and deletions.
    QStringList pinnedRoomIds;
    QSet<QString> mutedRoomIds;
    QStringList pendingDeleteRoomIds;

    // Opening rooms.
    std::optional<QString> autoOpenRoomId;
    bool pendingAutoOpen = false;
    bool pendingUserSessionCreate = false;

    // Setup progress.
    std::optional<BootClock::time_point> setupPhaseChangedAt;
    std::optional<TaskHandle> setupStallTask;

    // Outbox and sends.
    QList<OutboxItem> outbox;
    QSet<QString> inFlightSends;

    // Decryption hold-back and key requests, by event id.
    QHash<QString, HeldEvent> undecrypted;
    QSet<QString> requestedKeyFor;

    // Presence.
    bool appActive = false;
    bool deviceUnlocked = true;
    // The foreground flag last sent on the current gateway client; none before the first.
    std::optional<bool> lastReportedForeground;
    QMetaObject::Connection pushTokenObserver;
    QMetaObject::Connection screenLockedObserver;
    QMetaObject::Connection screenUnlockedObserver;
    QMetaObject::Connection appDidBecomeActiveObserver;
    QMetaObject::Connection appDidResignActiveObserver;

    // The clock of the setup timings; tests replace it.
    std::function<BootClock::time_point()> clock = &BootClock::now;
    // How long a setup may wait for the plug-in before it counts as stalled; tests shorten it.
    BootClock::duration setupStallInterval = std::chrono::seconds(360);
    // How long a background wake waits for a sync frame; tests shorten it.
    BootClock::duration backgroundWakeTimeout = std::chrono::seconds(25);
    // How long dropping an engine may take before its store is removed or reopened anyway.
    std::chrono::milliseconds engineReleaseTimeout{10'000};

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
    void renameActiveRequestTokenChanged();

protected:
    // Starts a send for every queued message that can go now.
    virtual void flushOutbox();

private:
    void connectionStateDidSet(const ConnectionState &oldState);
    TelemetryManager &telemetryManager() const;

    // Authentication to sync start on `client`; the engine it opens is left in `openedEngine`.
    QCoro::Task<> runConnectPipeline(MatrixCredentialStore::Stored credentials, std::shared_ptr<GatewayClient> client,
                                     std::shared_ptr<std::shared_ptr<CryptoEngine>> openedEngine);
    // Sends the engine's requests, then "sync_start": resuming from the saved position when rooms
    // are in memory, else from scratch.
    QCoro::Task<> startSync(QString userId, bool restored, std::shared_ptr<GatewayClient> client,
                            std::shared_ptr<CryptoEngine> engine);
    // What a failed connect (or pairing) leaves behind: the state, the version gate, log lines.
    void handleConnectFailure(const AppError &error, bool pairing);

    // The encryption engine (MatrixSessionCrypto.cpp). Opening blocks the calling thread.
    std::shared_ptr<CryptoEngine> openCryptoEngine(const QString &userId, const QString &deviceId,
                                                   const std::shared_ptr<GatewayClient> &client);
    QCoro::Task<std::shared_ptr<CryptoEngine>> openFreshCryptoEngine(QString userId, QString deviceId,
                                                                     std::shared_ptr<GatewayClient> client);
    // Drops `crypto`; the engine is gone once every task that still holds it has let go.
    void dropCryptoEngine();
    // Waits until every dropped engine is gone (at most engineReleaseTimeout), so that its store
    // can be removed or opened again.
    QCoro::Task<> releaseCryptoEngines();

    void setupPhaseDidSet(SetupPhase oldPhase);

    void installPresenceObservers(PresenceSources sources);
    void screenDidLock();
    void screenDidUnlock();
    void applicationDidBecomeActive();
    void applicationDidResignActive();
    void pushTokenDidChange();

    ConnectionState m_connectionState = ConnectionState::disconnected();
    std::optional<QString> m_userId;
    SetupPhase m_setupPhase = SetupPhase::Connecting;
    bool m_setupStalled = false;
    bool m_isWorkspaceReady = false;
    QList<RoomSummary> m_rooms;
    std::optional<QString> m_activeRoomId;
    std::optional<QString> m_controlRoomId;
    std::optional<QString> m_lastCommandError;
    std::optional<QString> m_lastPluginUpdateStatus;
    DevicePairingState m_devicePairingState;
    qint64 m_renameActiveRequestToken = 0;

    // Engines dropped but possibly still held by a task that has not finished.
    QList<std::weak_ptr<CryptoEngine>> m_droppedEngines;
};
