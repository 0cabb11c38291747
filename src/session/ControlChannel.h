#pragma once

#include "session/DecryptedRoomEvent.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class MatrixSession;

// The session's line to the plug-in: commands sent into the control room and, coming back, their
// results and the add-device pairing. It reports through the session's observable command error,
// plug-in update status and pairing state. Main thread only.
class ControlChannel
{
public:
    explicit ControlChannel(MatrixSession &session);
    virtual ~ControlChannel();
    ControlChannel(const ControlChannel &) = delete;
    ControlChannel &operator=(const ControlChannel &) = delete;

    // Sends a command to the plug-in through the control room, or drops it (with an error text)
    // when there is no control room or engine yet.
    virtual void sendCommand(const QJsonObject &command);

    // One event of the control room, decrypted where it came encrypted: a command result or a
    // pairing answer of the plug-in. Control events never reach the room models.
    virtual void handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event);

    // Asks the plug-in for a new chat session, titled when `title` is given and not empty. Waits
    // for the workspace: before it is ready only the error text changes.
    void requestNewSession(const std::optional<QString> &title);
    // The next new session was asked for by the user (the sidebar tells them from the plug-in's own).
    bool pendingUserSessionCreate() const { return m_pendingUserSessionCreate; }

    // Forgets what belongs to one identity: the deletions awaiting their result.
    void resetControl();

private:
    MatrixSession &m_session;
    bool m_pendingUserSessionCreate = false;
    // Rooms whose "session.delete" was sent and whose result is awaited.
    QStringList m_pendingDeleteRoomIds;
};
