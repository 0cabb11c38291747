// The room state intake of RoomDirectory: what each room of a sync frame says about itself
// (invitation, order, kind, name, space, encryption, members, unread count) before its timeline
// is taken in.

#include "session/RoomDirectory.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/LogWords.h"
#include "core/TaskHandle.h"
#include "protocol/SyncRoom.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/RoomRequests.h"
#include "telemetry/NonFatalReporter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

const QString memberEventType = QStringLiteral("m.room.member");

// The "membership" of a member event's content; none when the event does not say.
std::optional<QString> membershipOf(const SyncEvent &event)
{
    const QJsonValue membership = QJsonDocument::fromJson(event.rawJSON.toUtf8())
                                      .object()
                                      .value(QLatin1String("content"))
                                      .toObject()
                                      .value(QLatin1String("membership"));
    if (!membership.isString())
        return std::nullopt;
    return membership.toString();
}

// The membership of the user's own latest member event in the room: the timeline's newest,
// else the required state's; none when the frame carries neither.
std::optional<QString> ownMembership(const SyncRoom &room, const QString &userId)
{
    for (const QList<SyncEvent> *events : {&room.timeline, &room.requiredState}) {
        for (auto event = events->crbegin(); event != events->crend(); ++event) {
            if (event->type == memberEventType && event->stateKey == userId)
                return membershipOf(*event);
        }
    }
    return std::nullopt;
}

// The user's own member event with membership "invite" among `events`.
const SyncEvent *ownInvite(const QList<SyncEvent> &events, const QString &userId)
{
    for (const SyncEvent &event : events) {
        if (event.type == memberEventType && event.stateKey == userId
            && membershipOf(event) == QLatin1String("invite"))
            return &event;
    }
    return nullptr;
}

// The server part of a user id ("@name:server" → "server"; a port stays with it). Room ids are
// never read this way: newer ones carry no server.
QString serverOf(const QString &userId)
{
    return userId.section(QLatin1Char(':'), 1);
}

// Awaits one engine call for `roomId`. A failure is reported under `site` and logged as
// "⚙️ <call> failed for <room>: <why>"; the result says whether the engine took the call.
QCoro::Task<bool> engineAccepted(QCoro::Task<> engineCall, SiteLabel site, QString call, QString roomId)
{
    std::exception_ptr failure;
    try {
        co_await std::move(engineCall);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    captureNonFatal(failure, site);
    AppLog::info(QStringLiteral("⚙️ ") + call + QStringLiteral(" failed for ") + roomId + QStringLiteral(": ")
                 + asAppError(failure).userMessage());
    co_return false;
}

} // namespace

bool RoomDirectory::isPendingInvite(const SyncRoom &room, const std::optional<QString> &userId)
{
    if (room.isInvite)
        return true;
    return userId && ownInvite(room.requiredState, *userId);
}

std::optional<QString> RoomDirectory::inviterOf(const SyncRoom &room, const QString &userId)
{
    const SyncEvent *invite = ownInvite(room.inviteState, userId);
    if (!invite)
        invite = ownInvite(room.requiredState, userId);
    if (!invite || !invite->sender || invite->sender->isEmpty())
        return std::nullopt;
    return invite->sender;
}

bool RoomDirectory::mayJoinInvite(const SyncRoom &room)
{
    // Joining hands the room the user's commands once it calls itself the control room, so only
    // someone of the user's own homeserver (where the plug-in's account lives) is followed.
    const std::optional<QString> &userId = m_connection.userId();
    const std::optional<QString> inviter = userId ? inviterOf(room, *userId) : std::nullopt;
    if (inviter && serverOf(*inviter) == serverOf(*userId))
        return true;
    if (m_declinedInvites.contains(room.id))
        return false;
    m_declinedInvites.insert(room.id);
    if (!inviter) {
        AppLog::info(QStringLiteral("📨 not joining invited room ") + room.id + QStringLiteral(" — inviter unknown"));
    } else {
        AppLog::info(QStringLiteral("📨 not joining invited room ") + room.id + QStringLiteral(" — invited by ")
                     + *inviter + QStringLiteral(", not of this account's homeserver"));
    }
    return false;
}

QCoro::Task<std::optional<RoomDirectory::RoomFlags>> RoomDirectory::applyRoomState(SyncRoom room)
{
    // Each suspension below may outlive the directory; nothing of it is touched once it has gone.
    const QPointer<RoomDirectory> self(this);
    const QString id = room.id;

    const bool invited = isPendingInvite(room, m_connection.userId());
    if (invited && !m_joinedInviteAttempts.contains(id)) {
        if (mayJoinInvite(room)) {
            m_joinedInviteAttempts.insert(id);
            // Invited again after leaving: the room may come back.
            m_leftRoomIds.remove(id);
            AppLog::info(QStringLiteral("📨 auto-joining invited room ") + id);
            // Started, not awaited: a join may take the homeserver long, and the frame goes on.
            // The joined room's events come in later frames.
            TaskHandle::start("MatrixSession.joinRoom",
                              [connection = QPointer<GatewayConnection>(&m_connection), self, id](CancelToken) {
                                  return RoomRequests::joinRoom(connection, self, id);
                              });
        }
        co_return std::nullopt;
    }
    if (!invited && takeLeave(room))
        co_return std::nullopt;

    if (!m_roomOrder.contains(id))
        m_roomOrder.append(id);
    if (room.roomKind)
        m_roomKinds.insert(id, *room.roomKind);
    if (room.name && !room.name->isEmpty())
        m_roomNames.insert(id, *room.name);
    if (room.isSpace) {
        m_spaceRooms.insert(id);
        co_return std::nullopt;
    }

    if (room.isEncrypted && !m_encryptedRooms.contains(id)) {
        if (const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto()) {
            // A room the engine refused stays out: the next frame that carries it tries again.
            QCoro::Task<bool> marking = engineAccepted(engine->markRoomEncrypted(id), "MatrixSession.markRoomEncrypted",
                                                       QStringLiteral("markRoomEncrypted"), id);
            const bool accepted = co_await std::move(marking);
            if (!self)
                co_return std::nullopt;
            if (accepted)
                m_encryptedRooms.insert(id);
        } else {
            // The engine learns it when its store is loaded.
            m_encryptedRooms.insert(id);
        }
    }

    co_await applyMembers(room);
    if (!self)
        co_return std::nullopt;

    const RoomFlags flags{m_roomKinds.value(id) == QLatin1String("control"), m_activeRoomId == id};
    setUnreadCount(id, flags.isActive ? 0 : room.notificationCount, false);
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🏠· process ") + id + QStringLiteral(" control=") + word(flags.isControl)
                      + QStringLiteral(" active=") + word(flags.isActive) + QStringLiteral(" timeline=")
                      + QString::number(room.timeline.size()));
    }
    co_return flags;
}

bool RoomDirectory::takeLeave(const SyncRoom &room)
{
    const std::optional<QString> &userId = m_connection.userId();
    const std::optional<QString> membership = userId ? ownMembership(room, *userId) : std::nullopt;
    const bool leftNow = membership == QLatin1String("leave") || membership == QLatin1String("ban");
    if (!leftNow && !m_leftRoomIds.contains(room.id))
        return false;
    if (m_roomOrder.contains(room.id)) {
        AppLog::info(QStringLiteral("🚪 left room ") + room.id + QStringLiteral(" — forgotten here"));
        if (onRoomLeft)
            onRoomLeft(room.id);
    }
    m_leftRoomIds.insert(room.id);
    return true;
}

QCoro::Task<> RoomDirectory::applyMembers(SyncRoom room)
{
    const QPointer<RoomDirectory> self(this);
    const QString id = room.id;

    // A frame may carry only the member events that changed since the last one (a homeserver's
    // sliding sync sends state as deltas): joins are added to the list and every other
    // membership leaves it, so members that did not change are kept.
    QStringList left;
    for (const SyncEvent &event : std::as_const(room.requiredState)) {
        if (event.type == memberEventType && event.stateKey && !event.stateKey->isEmpty()
            && membershipOf(event) != QLatin1String("join"))
            left.append(*event.stateKey);
    }
    if (room.members.isEmpty() && left.isEmpty())
        co_return;
    QStringList members = m_roomMembers.value(id);
    for (const QString &user : std::as_const(left))
        members.removeAll(user);
    QStringList newUsers;
    for (const QString &user : std::as_const(room.members)) {
        if (!members.contains(user))
            members.append(user);
        if (!m_trackedUsers.contains(user) && !newUsers.contains(user))
            newUsers.append(user);
    }
    m_roomMembers.insert(id, members);
    if (newUsers.isEmpty())
        co_return;

    if (const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto()) {
        QCoro::Task<bool> tracking = engineAccepted(engine->updateTrackedUsers(newUsers), "MatrixSession.updateTrackedUsers",
                                                    QStringLiteral("updateTrackedUsers"), id);
        const bool accepted = co_await std::move(tracking);
        if (!self || !accepted)
            co_return;
    }
    m_trackedUsers.unite(QSet<QString>(newUsers.cbegin(), newUsers.cend()));
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔑 tracking %1 new user(s) for key queries: %2")
                          .arg(QString::number(newUsers.size()), newUsers.join(QLatin1Char(','))));
    }
}
