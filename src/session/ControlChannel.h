#pragma once

#include "session/DecryptedRoomEvent.h"
#include "session/DevicePairing.h"
#include "session/SessionCommands.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class MatrixSession;

// The session's line to the plug-in: commands sent encrypted into the control room and, coming
// back, their results and the add-device pairing answers. It reports through the session's
// observable command error, plug-in update status and pairing state. Main thread only.
//
// A result carries no request id: it is matched to what was asked only by its command name (and,
// for deletes, by room id), so whoever can put a result into the control room can steer the
// client. Only the plug-in may: an event counts only when its sender is a member of the control
// room other than the user, and, in an encrypted control room, only when it arrived encrypted
// and decrypted (the server could otherwise inject plaintext "results").
class ControlChannel
{
public:
    // Session titles sent to the plug-in are cut to this many user-perceived characters.
    static constexpr int longestSessionTitle = 255;

    explicit ControlChannel(MatrixSession &session);
    virtual ~ControlChannel();
    ControlChannel(const ControlChannel &) = delete;
    ControlChannel &operator=(const ControlChannel &) = delete;

    // Renaming, deleting, pinning and muting sessions.
    SessionCommands &sessions() { return m_sessions; }
    // Adding another device.
    DevicePairing &pairing() { return m_pairing; }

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

    // Forgets what belongs to one identity: the deletions awaiting their result.
    void resetControl();

private:
    // The event may steer the client: see the class comment.
    bool isFromPlugin(const QString &roomId, const DecryptedRoomEvent &event) const;

    MatrixSession &m_session;
    SessionCommands m_sessions;
    DevicePairing m_pairing;
    bool m_pendingUserSessionCreate = false;
    QStringList m_pendingDeleteRoomIds;
};
