#pragma once

#include "core/TaskHandle.h"
#include "rooms/RoomViewModel.h"
#include "session/ConnectionState.h"
#include "session/RoomListModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class ModelContext;
class QJSEngine;
class QQmlEngine;
class SessionApi;
class TelemetryManager;

// The chat's view model, one per process: it owns the session, mirrors its connection state and
// active room for the views, keeps one RoomViewModel per room (made on first need, owned here,
// never by QML) and routes the session's reports to them, counting each sync frame so that every
// room saves once at its close. It hands the store's context to the session and the rooms,
// connects and signs out for the user, and switches between sessions (rooms). Main thread only.
//
// QML sees one instance, the one the application registers with setQmlInstance().
class ChatViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(ConnectionState connectionState READ connectionState NOTIFY connectionStateChanged)
    // "" when no room is active.
    Q_PROPERTY(QString activeRoomId READ activeRoomIdText NOTIFY activeRoomIdChanged)
    // A new session can be asked for.
    Q_PROPERTY(bool isWorkspaceReady READ isWorkspaceReady NOTIFY isWorkspaceReadyChanged)
    // The sidebar's sessions, following the session's room list row by row.
    Q_PROPERTY(RoomListModel *roomList READ roomList CONSTANT)

public:
    using AnimationFreeRunner = RoomViewModel::AnimationFreeRunner;
    using RoomFactory = std::function<RoomViewModel *(const QString &roomId, SessionApi &session)>;

    struct Options {
        // Where analytics go; the process's TelemetryManager when none.
        TelemetryManager *telemetry = nullptr;
        // How a frame's saves run with the views' animations off; at once when empty.
        AnimationFreeRunner withoutAnimations;
        // Makes a room's view model; a plain RoomViewModel when empty.
        RoomFactory makeRoom;
    };

    // Takes the session over for the view model's whole life and follows its reports.
    explicit ChatViewModel(std::unique_ptr<SessionApi> session, QObject *parent = nullptr);
    ChatViewModel(std::unique_ptr<SessionApi> session, Options options, QObject *parent = nullptr);
    ~ChatViewModel() override;

    // The instance every QML engine gets; the application sets it once, before loading QML.
    static void setQmlInstance(ChatViewModel *instance);
    static ChatViewModel *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    const ConnectionState &connectionState() const { return m_connectionState; }
    // Silent when equal (same kind and, for failed, the same text). The shell writes it too.
    void setConnectionState(const ConnectionState &state);
    const std::optional<QString> &activeRoomId() const { return m_activeRoomId; }
    QString activeRoomIdText() const { return m_activeRoomId.value_or(QString()); }
    bool isWorkspaceReady() const;
    RoomListModel *roomList() { return &m_roomList; }
    SessionApi &matrixSession() const { return *m_session; }
    // Where the chat's analytics go (the views' included).
    TelemetryManager &telemetry() const;
    const std::shared_ptr<ModelContext> &modelContext() const { return m_modelContext; }
    // The room view models by room id.
    const std::map<QString, RoomViewModel *> &roomVMs() const { return m_roomVMs; }
    bool isSyncBatchOpen() const { return m_isSyncBatchOpen; }

    // The room's view model, made when missing: it gets the store context and loads its history
    // when a context is set, and joins a sync frame that is open.
    Q_INVOKABLE RoomViewModel *roomViewModel(const QString &roomId);
    // Makes the room the one the chat shows (its view model made when missing).
    void setActiveRoom(const std::optional<QString> &roomId);
    // Hands the store's context to the session and every room; a room loads its history the
    // first time it meets a context.
    void setModelContext(std::shared_ptr<ModelContext> context);
    // Attach and connect: hands the context on, restores the session from disk and, unless a
    // connection is being made or stands, marks the state connecting and connects in a task.
    void connectAccount(std::shared_ptr<ModelContext> context);
    // The settings sheet's Disconnect: records it, shows the state disconnected at once, stops
    // analytics naming the user and signs out in a task. Rooms and stored messages stay.
    Q_INVOKABLE void disconnectAccount();
    // Makes the room the session's active one.
    Q_INVOKABLE void switchSession(const QString &roomId);
    // The next (or previous) session of the sidebar's list, wrapping around.
    Q_INVOKABLE void cycleSession(bool forward);
    // Every room reloads from the store if another writer changed it (the application came back).
    Q_INVOKABLE void refreshRoomsFromStore();
    // The chat view's "New chat".
    Q_INVOKABLE void requestNewSession();

signals:
    void connectionStateChanged();
    void activeRoomIdChanged();
    void isWorkspaceReadyChanged();

private:
    void handleRoomEvent(const QString &roomId, const DecryptedRoomEvent &event, bool live);
    // Both reach the room they name only, when its model exists.
    void handleSentEventId(const QString &roomId, const QString &localId, const QString &eventId);
    void handleReadReceipt(const QString &roomId, const QString &eventId);
    void handleSyncFrameBoundary(bool opens);
    void handleRoomDeleted(const QString &roomId);
    // Every stored message of the room goes, also those outside any window, saved at once.
    void deleteStoredMessages(const QString &roomId);
    QList<RoomViewModel *> rooms() const;

    ConnectionState m_connectionState = ConnectionState::disconnected();
    std::optional<QString> m_activeRoomId;
    std::unique_ptr<SessionApi> m_session;
    RoomListModel m_roomList;
    std::shared_ptr<ModelContext> m_modelContext;
    std::map<QString, RoomViewModel *> m_roomVMs;
    bool m_isSyncBatchOpen = false;

    Options m_options;
    std::optional<TaskHandle> m_connectTask;
    std::optional<TaskHandle> m_signOutTask;
};
