#pragma once

#include "core/TaskHandle.h"
#include "session/RoomSummary.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class MatrixSession;
class ModelContext;
struct GatewaySync;
struct SyncRoom;

// Everything the session knows per room of the signed-in user: order, members, names, kinds,
// encryption, unread counts, reachability, pins and mutes, invitations being joined and rooms to
// open; the room-list rebuild that turns it into the sidebar's rows, and the room snapshot that
// brings it back at the next start. Main thread only.
class RoomDirectory
{
public:
    // What the state intake tells the timeline intake about a room it lets through.
    struct RoomFlags {
        bool isControl = false;
        bool isActive = false;
    };

    // Works on the observable room list, control room and gate of `session`, which owns it.
    explicit RoomDirectory(MatrixSession &session);
    virtual ~RoomDirectory();
    RoomDirectory(const RoomDirectory &) = delete;
    RoomDirectory &operator=(const RoomDirectory &) = delete;

    // An older form of the room snapshot, only ever removed; the suffix is empty without a user.
    static QString legacyRoomSnapshotKey(const std::optional<QString> &userId);

    // The ids in order without empty ones, ones of 256 characters or more and repeats.
    static QStringList sanitizedRoomIds(const QStringList &roomIds);

    // Room ids in the order first seen; orders the rows that are not pinned.
    const QStringList &roomOrder() const { return m_roomOrder; }
    void setRoomOrder(QStringList roomIds) { m_roomOrder = std::move(roomIds); }
    // Pinned rooms, most recently pinned first.
    const QStringList &pinnedRoomIds() const { return m_pinnedRoomIds; }
    void setPinnedRoomIds(QStringList roomIds) { m_pinnedRoomIds = std::move(roomIds); }
    const QSet<QString> &mutedRoomIds() const { return m_mutedRoomIds; }
    void setMutedRoomIds(QSet<QString> roomIds) { m_mutedRoomIds = std::move(roomIds); }
    // Invited rooms whose automatic join was started.
    const QSet<QString> &joinedInviteAttempts() const { return m_joinedInviteAttempts; }
    void addJoinedInviteAttempt(const QString &roomId) { m_joinedInviteAttempts.insert(roomId); }
    // A join that failed: a later frame that still shows the invitation tries again.
    void removeJoinedInviteAttempt(const QString &roomId) { m_joinedInviteAttempts.remove(roomId); }

    // What the frames said about each room (the state intake's bookkeeping).
    const QHash<QString, QStringList> &roomMembers() const { return m_roomMembers; }
    const QHash<QString, QString> &roomNames() const { return m_roomNames; }
    const QHash<QString, QString> &roomKinds() const { return m_roomKinds; }
    const QSet<QString> &spaceRooms() const { return m_spaceRooms; }
    const QSet<QString> &encryptedRooms() const { return m_encryptedRooms; }
    // Users whose devices the engine tracks.
    const QSet<QString> &trackedUsers() const { return m_trackedUsers; }
    // Rooms in which the engine knows a device of every other member.
    const QSet<QString> &reachableRoomsCache() const { return m_reachableRoomsCache; }

    // The room to open as soon as the list shows it (a tapped notification, a created session).
    const std::optional<QString> &autoOpenRoomId() const { return m_autoOpenRoomId; }
    void setAutoOpenRoomId(std::optional<QString> roomId) { m_autoOpenRoomId = std::move(roomId); }
    // The user asked for a new session whose room is not open yet.
    bool pendingAutoOpen() const { return m_pendingAutoOpen; }
    void setPendingAutoOpen(bool pending) { m_pendingAutoOpen = pending; }

    // The room state intake, first step of taking in one room of a sync frame: joins an
    // invitation from the user's own homeserver, records order, kind, name, space, encryption
    // and members, has the engine track new members and sets the unread count. None when the
    // room's processing ends here (an invitation, a space); otherwise what the timeline intake
    // needs to know. Suspends for the join and the engine calls; never throws.
    QCoro::Task<std::optional<RoomFlags>> applyRoomState(SyncRoom room);
    // `room` invites `userId`: it carries an invitation, or its required state holds the user's
    // own member event with membership "invite".
    static bool isPendingInvite(const SyncRoom &room, const std::optional<QString> &userId);
    // Who invited `userId` into `room`: the sender of the user's own member event with membership
    // "invite", looked for in the invitation's state, then in the required state.
    static std::optional<QString> inviterOf(const SyncRoom &room, const QString &userId);

    // Ready for encrypted traffic: the user is known and the room reachable.
    bool isRoomReady(const QString &roomId) const;
    // Pinned rows first, in pin order, then the others in the order given.
    static QList<RoomSummary> orderRoomSummaries(const QList<RoomSummary> &rows, const QStringList &pinnedRoomIds);
    // A room's name when it has none of its own: the id without its "!" and server part.
    static QString fallbackRoomName(const QString &roomId);
    // A tapped notification for `roomId`: opens it now when listed, else once a frame lists it.
    void openRoomFromPush(const QString &roomId);
    // The room list changed: its snapshot is saved a moment later.
    virtual void scheduleRoomSnapshotSave();

    // Room state set without a sync frame.
    void setRoomMembers(const QString &roomId, QStringList userIds) { m_roomMembers.insert(roomId, std::move(userIds)); }
    void addEncryptedRoom(const QString &roomId) { m_encryptedRooms.insert(roomId); }

    // Forgets a deleted room: its place in the order, members, name, kind, unread count, space and
    // encryption marks, pin and mute. Writes nothing to the homeserver and rebuilds nothing.
    void forgetRoom(const QString &roomId);

    // The unread count of `roomId`; 0 for a room without one.
    qint64 unreadCount(const QString &roomId) const { return m_roomUnreadCounts.value(roomId, 0); }
    // Stores the count (never below 0), and rebuilds the room list when asked to and it changed.
    void setUnreadCount(const QString &roomId, qint64 count, bool rebuild);

    // The store context of the room snapshot; the owner hands it over.
    void setModelContext(std::shared_ptr<ModelContext> context) { m_modelContext = std::move(context); }
    // Brings back the stored room snapshot of `userId`; true when there was one.
    bool restoreRoomSnapshot(const QString &userId);
    // Deletes the stored room snapshot of `userId` (and its older user-defaults copy). Failures
    // are reported and logged.
    void removeRoomSnapshot(const QString &userId);

    virtual void rebuildRooms();
    virtual void autoOpenRoom();
    // Recomputes the rooms reachable through the engine; true when that set changed.
    virtual QCoro::Task<bool> refreshReachability(QString reason);
    // Takes in the read receipts of one sync frame.
    virtual void applyReadReceipts(const GatewaySync &sync);

    // Forgets the rooms of one identity: order, members, names, spaces, encryption, kinds, pins,
    // mutes, invitations being joined, tracked users and rooms to open. Unread counts and
    // reachability stay.
    void resetRooms();

private:
    QStringList m_roomOrder;
    QHash<QString, QStringList> m_roomMembers;
    QHash<QString, QString> m_roomNames;
    QSet<QString> m_spaceRooms;
    QSet<QString> m_encryptedRooms;
    QHash<QString, QString> m_roomKinds;
    QHash<QString, qint64> m_roomUnreadCounts;
    QSet<QString> m_reachableRoomsCache;
    QSet<QString> m_joinedInviteAttempts;
    QSet<QString> m_trackedUsers;

    QStringList m_pinnedRoomIds;
    QSet<QString> m_mutedRoomIds;

    std::optional<QString> m_autoOpenRoomId;
    bool m_pendingAutoOpen = false;

    std::shared_ptr<ModelContext> m_modelContext;
    std::optional<TaskHandle> m_roomSnapshotSaveTask;

    // Whether an invitation may be joined; one that may not is logged the first time it is seen.
    bool mayJoinInvite(const SyncRoom &room);
    // Takes in the frame's member events of `room` and has the engine track its new members.
    QCoro::Task<> applyMembers(SyncRoom room);

    MatrixSession &m_session;
    // Invitations left alone (their inviter unknown or on another homeserver), logged once each.
    QSet<QString> m_declinedInvites;
};
