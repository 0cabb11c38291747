/*
 * Carries out what the user does to sessions by changing the local room state, sending commands to
 * the plug-in or calling the homeserver. Renames and deletes only send a command, and the local
 * lists stay as they are until an answer comes in by another route. Pins and mutes change the
 * directory at once, and the homeserver is told afterwards. Homeserver calls share one helper that
 * turns an unwanted status into an exception, which the calling coroutine catches, so failures end
 * in a report and not in the awaiting code. Coroutines that use the object after a wait check a
 * QPointer first, since it may have been destroyed meanwhile.
 */
#include "session/SessionCommands.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/PathSegment.h"
#include "core/TaskHandle.h"
#include "core/Text.h"
#include "gateway/GatewayClient.h"
#include "session/ControlChannel.h"
#include "session/GatewayConnection.h"
#include "session/RoomDirectory.h"
#include "session/TimelineIntake.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include <QJsonArray>
#include <QPointer>

namespace {

constexpr qint64 notFoundStatus = 404;

const QString clientApi = QStringLiteral("/_matrix/client/v3/");

QString pushRulePath(const QString &roomId)
{
    return clientApi + QStringLiteral("pushrules/global/room/") + pathSegment(roomId);
}

// One homeserver call made for the session itself. An answer outside 200-299 is a failure
// (AppError::httpStatus) unless it is `alsoDone`.
QCoro::Task<> callHomeserver(std::shared_ptr<GatewayClient> gateway, QString method, QString path,
                             std::optional<QJsonObject> body, std::optional<qint64> alsoDone = std::nullopt)
{
    QCoro::Task<GatewayRequesting::Response> request = gateway->request(method, path, body);
    const GatewayRequesting::Response response = co_await std::move(request);
    // With `alsoDone` empty the last comparison is true for any status, so everything outside the
    // range throws. With it set to 404, a 204 and a 404 both pass, while a 403 or a 500 throws.
    if ((response.status < 200 || response.status > 299) && response.status != alsoDone)
        throw AppError::httpStatus(response.status);
}

} // namespace

// The connection, directory and timeline are held by reference, so they must outlive this object.
SessionCommands::SessionCommands(GatewayConnection &connection, RoomDirectory &directory, TimelineIntake &timeline,
                                 Telemetry telemetry, Channel channel, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_directory(directory)
    , m_timeline(timeline)
    , m_telemetry(std::move(telemetry))
    , m_channel(std::move(channel))
{ }

void SessionCommands::trackWithSessionCount(AnalyticsEvent event)
{
    // The count is that of the directory's list at this moment, so setPinned and setMuted rebuild
    // the rooms before they record anything.
    m_telemetry().track(event, {{QStringLiteral("session_count"), qint64(m_directory.rooms().size())}});
}

void SessionCommands::renameSession(const QString &roomId, const QString &title)
{
    m_channel.sendCommand(QJsonObject{{QStringLiteral("command"), QStringLiteral("session.rename")},
                                      {QStringLiteral("room_id"), roomId},
                                      {QStringLiteral("title"), Text::firstCharacters(title, ControlChannel::longestSessionTitle)}});
    trackWithSessionCount(AnalyticsEvent::SessionRenamed);
}

void SessionCommands::deleteSession(const QString &roomId)
{
    // Noted before the command goes out, so that a result coming back at once already finds the
    // room pending.
    m_channel.addPendingDelete(roomId);
    m_channel.sendCommand(QJsonObject{{QStringLiteral("command"), QStringLiteral("session.delete")},
                                      {QStringLiteral("room_id"), roomId}});
    trackWithSessionCount(AnalyticsEvent::SessionDeleted);
}

QCoro::Task<> SessionCommands::leaveAndForgetRoom(QString roomId)
{
    // Guards the second request: postRoomAction reads m_connection through `this`, which may have
    // gone while the leave was under way.
    const QPointer<SessionCommands> self(this);
    removeRoomLocally(roomId);
    QCoro::Task<> leave = postRoomAction(roomId, QStringLiteral("leave"));
    co_await std::move(leave);
    if (!self)
        co_return;
    // Also reached after a failed leave, because postRoomAction keeps its exceptions to itself.
    QCoro::Task<> forget = postRoomAction(roomId, QStringLiteral("forget"));
    co_await std::move(forget);
}

void SessionCommands::removeRoomLocally(const QString &roomId)
{
    RoomDirectory &directory = m_directory;
    directory.forgetRoom(roomId);
    m_timeline.forgetRoom(roomId);
    emit roomDeleted(roomId);
    // Must follow the two forgetRoom calls and precede the choice of the next room, which takes
    // the first entry of the rebuilt list.
    directory.rebuildRooms();
    // Another active room stays as it is. If A is active in A, B, C and gets deleted, the list
    // becomes B, C and B turns active; if A was the last room, no room is active.
    if (directory.activeRoomId() == roomId) {
        const QList<RoomSummary> &rooms = directory.rooms();
        const std::optional<QString> next = rooms.isEmpty() ? std::nullopt : std::optional(rooms.first().id);
        directory.changeActiveRoom(next);
    }
    // Once, with the room gone and the next one active, in place of the debounced save: the app may
    // be ended right after a delete, and a restart must not bring the room back.
    directory.saveRoomSnapshotNow();
}

// The arguments are taken by value because the coroutine outlives the caller's strings. Nothing
// after the wait touches `this`, so the request can finish, and a failure be reported, after the
// object has gone.
QCoro::Task<> SessionCommands::postRoomAction(QString roomId, QString action)
{
    const std::shared_ptr<GatewayClient> gateway = m_connection.gateway();
    if (!gateway)
        co_return;
    std::exception_ptr failure;
    try {
        QCoro::Task<> call = callHomeserver(gateway, QStringLiteral("POST"),
                                            clientApi + QStringLiteral("rooms/") + pathSegment(roomId)
                                                + QLatin1Char('/') + action,
                                            QJsonObject());
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The site is built from the action: "leave" gives "MatrixSession.leaveRoom".
    captureNonFatal(failure, [&action] { return QStringLiteral("MatrixSession.") + action + QStringLiteral("Room"); });
    AppLog::info(QStringLiteral("⚠️ room %1 failed for %2: %3").arg(action, roomId, errorText(failure)));
}

void SessionCommands::setPinned(const QString &roomId, bool pinned)
{
    RoomDirectory &directory = m_directory;
    QStringList roomIds = directory.pinnedRoomIds();
    // Removing first keeps the room from appearing twice and lets a repeated pin move it to the
    // front. From A, B, C, pinning C gives C, A, B, and unpinning B gives A, C.
    roomIds.removeAll(roomId);
    if (pinned)
        roomIds.prepend(roomId);
    directory.setPinnedRoomIds(RoomDirectory::sanitizedRoomIds(roomIds));
    directory.rebuildRooms();
    trackWithSessionCount(pinned ? AnalyticsEvent::SessionPinned : AnalyticsEvent::SessionUnpinned);

    // The list is read back from the directory, so what is written is the sanitized one. The task
    // holds a copy of it, and later pin changes do not alter a write already started.
    TaskHandle::start("MatrixSession.persistPinnedTask",
                      [self = QPointer<SessionCommands>(this), stored = directory.pinnedRoomIds()](CancelToken) -> QCoro::Task<> {
                          if (self)
                              co_await self->persistPinnedRoomIds(stored);
                      });
}

// Sends the complete list, not the single change, because a PUT replaces the stored content. A
// failure leaves the local pins as they are, unlike a failed mute. Without a user or a client it
// ends quietly.
QCoro::Task<> SessionCommands::persistPinnedRoomIds(QStringList roomIds)
{
    const std::optional<QString> userId = m_connection.userId();
    if (!userId)
        co_return;
    const std::shared_ptr<GatewayClient> gateway = m_connection.gateway();
    if (!gateway)
        co_return;
    std::exception_ptr failure;
    try {
        const QString path = clientApi + QStringLiteral("user/") + pathSegment(*userId)
            + QStringLiteral("/account_data/kestrel9.session.prefs");
        QCoro::Task<> call = callHomeserver(gateway, QStringLiteral("PUT"), path,
                                            QJsonObject{{QStringLiteral("pinned"), QJsonArray::fromStringList(roomIds)}});
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    captureNonFatal(failure, "MatrixSession.persistPinnedRoomIds");
    AppLog::info(QStringLiteral("⚠️ pin prefs persist failed: ") + errorText(failure));
}

// Setting the flag to the value it already has leaves the set unchanged, but still rebuilds the
// rooms and records an event.
void SessionCommands::setMuted(const QString &roomId, bool muted)
{
    RoomDirectory &directory = m_directory;
    QSet<QString> roomIds = directory.mutedRoomIds();
    if (muted)
        roomIds.insert(roomId);
    else
        roomIds.remove(roomId);
    directory.setMutedRoomIds(std::move(roomIds));
    directory.rebuildRooms();
    trackWithSessionCount(muted ? AnalyticsEvent::SessionMuted : AnalyticsEvent::SessionUnmuted);
}

QCoro::Task<> SessionCommands::muteRoom(QString roomId)
{
    return writePushRule(std::move(roomId), true);
}

QCoro::Task<> SessionCommands::unmuteRoom(QString roomId)
{
    return writePushRule(std::move(roomId), false);
}

// Expects the local flag to be set to `muted` already, since a failure restores the opposite
// value.
QCoro::Task<> SessionCommands::writePushRule(QString roomId, bool muted)
{
    const std::shared_ptr<GatewayClient> gateway = m_connection.gateway();
    if (!gateway)
        co_return;
    const QPointer<SessionCommands> self(this);
    std::exception_ptr failure;
    try {
        // Muting sends a rule with a body, and any answer outside the success range fails.
        // Unmuting sends no body and accepts the not-found status too.
        QCoro::Task<> call = muted
            ? callHomeserver(gateway, QStringLiteral("PUT"), pushRulePath(roomId),
                             QJsonObject{{QStringLiteral("actions"), QJsonArray{QStringLiteral("dont_notify")}}})
            : callHomeserver(gateway, QStringLiteral("DELETE"), pushRulePath(roomId), std::nullopt, notFoundStatus);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked after the wait because setMuted works on members; once the object has gone there is
    // no local flag to put back.
    if (!failure || !self)
        co_return;
    // A failed mute had `muted` true, so the flag returns to false; a failed unmute returns it to
    // true. This goes through setMuted, so the sidebar list is rebuilt too.
    setMuted(roomId, !muted);
    captureNonFatal(failure, muted ? "MatrixSession.muteRoom" : "MatrixSession.unmuteRoom");
}
