#pragma once

#include "telemetry/AnalyticsEvent.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class GatewayConnection;
class RoomDirectory;
class TelemetryManager;
class TimelineIntake;

// What the sessions sidebar and the app menu do to sessions (one room each): rename and delete,
// asked of the plug-in through the control room; pins, kept locally and in the user's account
// data ("kestrel9.session.prefs"); mutes, kept locally and as per-room push rules; and, once the
// plug-in confirms a delete, forgetting the room locally, then leaving and forgetting it on the
// homeserver. Main thread only.
//
// A homeserver call fails when it throws or answers outside 200-299; each failure is reported
// and logged, and a failed push-rule write also undoes the local mute change. The one exception
// is a 404 to removing a push rule: the rule is gone, which is what was asked.
class SessionCommands : public QObject
{
    Q_OBJECT

public:
    // How commands reach the plug-in: sent, and, for a delete, noted as awaiting its result first.
    struct Channel {
        std::function<void(const QJsonObject &command)> sendCommand;
        std::function<void(const QString &roomId)> addPendingDelete;
    };

    // Where analytics go, asked for only when there is something to record.
    using Telemetry = std::function<TelemetryManager &()>;

    // Works on the rooms of `directory` and `timeline`, calls the homeserver through the client
    // of `connection`; analytics go to `telemetry`.
    SessionCommands(GatewayConnection &connection, RoomDirectory &directory, TimelineIntake &timeline,
                    Telemetry telemetry, Channel channel, QObject *parent = nullptr);

    // Asks the plug-in to rename the session; the name changes when the room's state says so.
    void renameSession(const QString &roomId, const QString &title);
    // Asks the plug-in to delete the session; the room stays listed until the plug-in confirms.
    void deleteSession(const QString &roomId);
    // Pins (to the front) or unpins the room locally and writes the pinned list to account data.
    void setPinned(const QString &roomId, bool pinned);
    // The local mute flag only; the sidebar then runs muteRoom or unmuteRoom.
    void setMuted(const QString &roomId, bool muted);
    // Writes the room's push rule (muting) or removes it (unmuting); on failure the local flag
    // goes back. Nothing happens without a gateway client. Never throws.
    QCoro::Task<> muteRoom(QString roomId);
    QCoro::Task<> unmuteRoom(QString roomId);
    // A confirmed delete: forgets the room locally, then leaves it and forgets it on the
    // homeserver (the forget also after a failed leave). Never throws.
    QCoro::Task<> leaveAndForgetRoom(QString roomId);
    // Forgets the room in the session (announced with roomDeleted) and moves the active room away
    // from it; the shortened pinned list is not written to account data.
    void removeRoomLocally(const QString &roomId);
    // Writes `roomIds` as the pinned list of the user's account data. Never throws.
    QCoro::Task<> persistPinnedRoomIds(QStringList roomIds);

signals:
    void roomDeleted(const QString &roomId);

private:
    // Writes or removes the room's push rule; `muted` is what the local flag was set to.
    QCoro::Task<> writePushRule(QString roomId, bool muted);
    // POSTs {} to the room's `action` ("leave", "forget"). Never throws.
    QCoro::Task<> postRoomAction(QString roomId, QString action);
    // Records `event` with the number of listed sessions.
    void trackWithSessionCount(AnalyticsEvent event);

    GatewayConnection &m_connection;
    RoomDirectory &m_directory;
    TimelineIntake &m_timeline;
    Telemetry m_telemetry;
    Channel m_channel;
};
