#pragma once

#include "session/DecryptedRoomEvent.h"
#include "session/DevicePairing.h"
#include "session/SessionCommands.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class CryptoStoreAccess;
class GatewayConnection;
class RoomDirectory;

// The session's line to the plug-in: commands sent encrypted into the control room and, coming
// back, their results and the add-device pairing answers. It reports through its observable
// command error and plug-in update status, and through the state of its pairing. Main thread
// only.
//
// A result carries no request id: it is matched to what was asked only by its command name (and,
// for deletes, by room id), so whoever can put a result into the control room can steer the
// client. Only the plug-in may: an event counts only when its sender is a member of the control
// room other than the user, and, in an encrypted control room, only when it arrived encrypted
// and decrypted (the server could otherwise inject plaintext "results").
class ControlChannel : public QObject
{
    Q_OBJECT

public:
    // Session titles sent to the plug-in are cut to this many user-perceived characters.
    static constexpr int longestSessionTitle = 255;

    // Sends with the engine of `cryptoStore` into the control room of `directory`, and takes
    // results only from its members other than the user of `connection`. A confirmed delete goes
    // to `sessions`; `telemetry` takes the pairing's analytics.
    ControlChannel(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, RoomDirectory &directory,
                   SessionCommands &sessions, DevicePairing::Telemetry telemetry, QObject *parent = nullptr);
    ~ControlChannel() override;

    // Adding another device.
    DevicePairing &pairing() { return m_pairing; }

    // The last failure of a command, until the user dismisses it.
    const std::optional<QString> &lastCommandError() const { return m_lastCommandError; }
    void setLastCommandError(std::optional<QString> error);
    // What the last plug-in update check or update said.
    const std::optional<QString> &lastPluginUpdateStatus() const { return m_lastPluginUpdateStatus; }
    void setLastPluginUpdateStatus(std::optional<QString> status);

    // Sends a command ({"command": name, …}) to the plug-in through the control room and returns
    // at once; a failed send sets the command error. Dropped, with the error text, while there is
    // no control room or engine. Never retried or queued.
    virtual void sendCommand(const QJsonObject &command);

    // Asks the plug-in for a new chat session, titled when `title` is given and not empty. Waits
    // for the workspace: before it is ready only the error text changes.
    void requestNewSession(const std::optional<QString> &title);
    // The next new session was asked for by the user (the sidebar tells them from the plug-in's own).
    bool pendingUserSessionCreate() const { return m_pendingUserSessionCreate; }
    // Reads the flag and clears it: the first session to appear after the request is the user's.
    bool takePendingUserSessionCreate() { return std::exchange(m_pendingUserSessionCreate, false); }

    // One event of the control room `roomId`, instead of its delivery to the room models: a
    // pairing answer or a command result from the plug-in is applied, anything else is ignored
    // without a log line.
    virtual void handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event);
    // Applies the content of a "kestrel9.command_result" that is not a pairing answer.
    void applyCommandResult(const QJsonObject &content);
    // The room a "session.delete" result refers to, taken out of the pending deletes: its
    // "room_id", or, without one, the only room whose delete is pending. None when that is
    // ambiguous (several pending) or nothing is pending.
    std::optional<QString> takePendingDeleteRoomId(const QJsonObject &content);
    // The user dismissed the error banner.
    void clearCommandError();

    // Rooms whose "session.delete" was sent (or dropped) and whose result is awaited, oldest first.
    const QStringList &pendingDeleteRoomIds() const { return m_pendingDeleteRoomIds; }
    void addPendingDelete(const QString &roomId) { m_pendingDeleteRoomIds.append(roomId); }

    // Forgets what belongs to one identity: the deletions awaiting their result and the pairing.
    void resetControl();

signals:
    void lastCommandErrorChanged();
    void lastPluginUpdateStatusChanged();

private:
    // The event may steer the client: see the class comment.
    bool isFromPlugin(const QString &roomId, const DecryptedRoomEvent &event) const;

    GatewayConnection &m_connection;
    CryptoStoreAccess &m_cryptoStore;
    RoomDirectory &m_directory;
    SessionCommands &m_sessions;
    DevicePairing m_pairing;
    std::optional<QString> m_lastCommandError;
    std::optional<QString> m_lastPluginUpdateStatus;
    bool m_pendingUserSessionCreate = false;
    QStringList m_pendingDeleteRoomIds;
};
