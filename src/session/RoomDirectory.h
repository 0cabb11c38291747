#pragma once

#include "core/TaskHandle.h"
#include "platform/BootClock.h"
#include "session/RoomSnapshotStore.h"
#include "session/RoomSummary.h"
#include "session/StoredRoomSnapshot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CryptoStoreAccess;
class GatewayConnection;
class ModelContext;
struct GatewaySync;
struct SyncRoom;

// Everything the session knows per room of the signed-in user: order, members, names, kinds,
// encryption, unread counts, reachability, pins and mutes, invitations being joined and rooms to
// open; the room-list rebuild that turns it into the sidebar's rows (with the control room and the
// workspace-ready gate), the active room, and the room snapshot that brings it back at the next
// start. Main thread only.
//
// A store into an observable value announces itself only when the value really changes.
class RoomDirectory : public QObject
{
    Q_OBJECT

public:
    // How long a change of the room list waits before the snapshot is written; later changes
    // within that time are covered by the same write.
    static constexpr std::chrono::seconds roomSnapshotSaveDelay{1};
    // Waits `delay` on the boot clock; false when cancelled. Tests hold or skip the wait.
    using Sleep = std::function<QCoro::Task<bool>(BootClock::duration delay, CancelToken token)>;

    // What the state intake tells the timeline intake about a room it lets through.
    struct RoomFlags {
        bool isControl = false;
        bool isActive = false;
    };

    // Reads the signed-in user and the gateway client of `connection` and the engine of
    // `cryptoStore`.
    RoomDirectory(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, QObject *parent = nullptr);
    // A pending snapshot save is dropped.
    ~RoomDirectory() override;
    RoomDirectory(const RoomDirectory &) = delete;
    RoomDirectory &operator=(const RoomDirectory &) = delete;

    // An older form of the room snapshot, only ever removed; the suffix is empty without a user.
    static QString legacyRoomSnapshotKey(const std::optional<QString> &userId)
    {
        return RoomSnapshotStore::legacyRoomSnapshotKey(userId);
    }

    // The ids in order without empty ones, ones of 256 characters or more and repeats.
    static QStringList sanitizedRoomIds(const QStringList &roomIds);

    // Told, not asked: a restored snapshot changed the room list (the setup phase follows it); a
    // room the frames say the user left is to be forgotten as a deleted one is.
    std::function<void()> onSnapshotRestored;
    std::function<void(const QString &roomId)> onRoomLeft;

    // Observable: the sidebar's rows, the workspace-ready gate, the active and the control room.
    const QList<RoomSummary> &rooms() const { return m_rooms; }
    void setRooms(QList<RoomSummary> rooms);
    bool isWorkspaceReady() const { return m_isWorkspaceReady; }
    void setIsWorkspaceReady(bool ready);
    const std::optional<QString> &activeRoomId() const { return m_activeRoomId; }
    void setActiveRoomId(std::optional<QString> roomId);
    const std::optional<QString> &controlRoomId() const { return m_controlRoomId; }
    void setControlRoomId(std::optional<QString> roomId);
    // Makes `roomId` active with its unread count cleared; activeRoomChange is emitted even when
    // it already was.
    void selectRoom(const QString &roomId);
    // Makes `roomId` (or none) active and announces it with activeRoomChange.
    void changeActiveRoom(const std::optional<QString> &roomId);

    // Room ids in the order first seen; orders the rows that are not pinned.
    const QStringList &roomOrder() const { return m_roomOrder; }
    void setRoomOrder(QStringList roomIds) { m_roomOrder = std::move(roomIds); }
    // Pinned rooms, most recently pinned first.
    const QStringList &pinnedRoomIds() const { return m_pinnedRoomIds; }
    void setPinnedRoomIds(QStringList roomIds) { m_pinnedRoomIds = std::move(roomIds); }
    const QSet<QString> &mutedRoomIds() const { return m_mutedRoomIds; }
    void setMutedRoomIds(QSet<QString> roomIds) { m_mutedRoomIds = std::move(roomIds); }
    // The kind a room declared ("control" marks the control room); none when it declared none.
    std::optional<QString> roomKind(const QString &roomId) const;
    void setRoomKind(const QString &roomId, const QString &kind) { m_roomKinds.insert(roomId, kind); }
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
    void addTrackedUsers(const QSet<QString> &users) { m_trackedUsers.unite(users); }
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

    // Pinned rows first, in pin order, then the others in the order given.
    static QList<RoomSummary> orderRoomSummaries(const QList<RoomSummary> &rows, const QStringList &pinnedRoomIds);
    // A room's name when it has none of its own: the id without its "!" and server part.
    static QString fallbackRoomName(const QString &roomId);
    // A tapped notification for `roomId`: opens it now when listed, else once a frame lists it.
    void openRoomFromPush(const QString &roomId);

    // Room state set without a sync frame.
    void setRoomMembers(const QString &roomId, QStringList userIds) { m_roomMembers.insert(roomId, std::move(userIds)); }
    void addEncryptedRoom(const QString &roomId) { m_encryptedRooms.insert(roomId); }

    // Forgets a room the user deleted or left: its place in the order, members, name, kind,
    // unread count, space and encryption marks, pin, mute and invitation, and counts it as left
    // (see hasLeft). The snapshot is written again; nothing goes to the homeserver and nothing is
    // rebuilt.
    void forgetRoom(const QString &roomId);
    // The user deleted or left the room: the state intake takes nothing more of it in (its own
    // leave included) until it is invited again.
    bool hasLeft(const QString &roomId) const { return m_leftRoomIds.contains(roomId); }

    // The unread count of `roomId`; 0 for a room without one.
    qint64 unreadCount(const QString &roomId) const { return m_roomUnreadCounts.value(roomId, 0); }
    // Stores the count (never below 0), and rebuilds the room list when asked to and it changed.
    void setUnreadCount(const QString &roomId, qint64 count, bool rebuild);

    // The store context of the room snapshot; the owner hands it over.
    void setModelContext(std::shared_ptr<ModelContext> context) { m_snapshotStore.setModelContext(std::move(context)); }
    // Replaces the wait of the snapshot save (the boot clock's sleep).
    void setSnapshotSaveSleep(Sleep sleep) { m_snapshotSaveSleep = std::move(sleep); }
    // The room state as the snapshot keeps it.
    StoredRoomSnapshot makeStoredRoomSnapshot() const;
    // Writes the snapshot one second from now, unless a write is pending already: the list
    // changed. A list emptied meanwhile removes the snapshot instead.
    virtual void scheduleRoomSnapshotSave();
    bool roomSnapshotSavePending() const { return m_roomSnapshotSaveTask.has_value(); }
    // Writes the snapshot now, in place of any pending write.
    void saveRoomSnapshotNow();
    // Brings back the stored room snapshot of `userId` while no room is in memory, so the room
    // list and the active chat show before the first sync frame; true when one was applied.
    bool restoreRoomSnapshot(const QString &userId);
    // Deletes the stored room snapshot of `userId` (and its older user-defaults copy). Failures
    // are reported and logged.
    void removeRoomSnapshot(const QString &userId);

    // Derives the control room, the sidebar's list and the workspace-ready gate, in that order of
    // publication: the list is out before the gate opens.
    virtual void rebuildRooms();
    virtual void autoOpenRoom();
    // Recomputes the rooms reachable through the engine; true when that set changed.
    virtual QCoro::Task<bool> refreshReachability(QString reason);
    // Ready for encrypted traffic: the user is known and the room reachable.
    virtual bool isRoomReady(const QString &roomId) const;
    // Takes in the read receipts of one sync frame: the user's own clears the room's unread
    // count (shown with the next rebuild); another user's is reported to the owner.
    virtual void applyReadReceipts(const GatewaySync &sync);
    // Posts the private read receipt for `eventId` in `roomId`. Never throws: a failure, an error
    // status included, is reported; nothing without a gateway client.
    QCoro::Task<> sendReadReceipt(QString roomId, QString eventId);

    // Forgets the rooms of one identity: order, members, names, spaces, encryption, kinds, pins,
    // mutes, invitations being joined, rooms left, tracked users and rooms to open. Unread counts
    // and reachability stay. The observable list, active and control room are emptied by
    // clearRoomList.
    void resetRooms();
    void clearRoomList();

signals:
    void roomsChanged();
    void isWorkspaceReadyChanged();
    void activeRoomIdChanged();
    void controlRoomIdChanged();
    // The active room as the owner hears it: on every selection, even of the room already active.
    void activeRoomChange(const std::optional<QString> &roomId);
    // Another user's read receipt.
    void readReceipt(const QString &roomId, const QString &eventId);

private:
    // Saves the snapshot of the signed-in user, or removes it when no room is left.
    void writeRoomSnapshot();
    // Sets the sidebar's rows when they changed (logged, and the snapshot saved soon).
    void publishRooms(const std::optional<QString> &controlRoomId, bool workspaceReady);

    GatewayConnection &m_connection;
    CryptoStoreAccess &m_cryptoStore;
    QList<RoomSummary> m_rooms;
    bool m_isWorkspaceReady = false;
    std::optional<QString> m_activeRoomId;
    std::optional<QString> m_controlRoomId;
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

    RoomSnapshotStore m_snapshotStore;
    Sleep m_snapshotSaveSleep = &BootClock::sleep;
    std::optional<TaskHandle> m_roomSnapshotSaveTask;

    // Whether an invitation may be joined; one that may not is logged the first time it is seen.
    bool mayJoinInvite(const SyncRoom &room);
    // Takes in the frame's member events of `room` and has the engine track its new members.
    QCoro::Task<> applyMembers(SyncRoom room);
    // The frame says the user has left `room` (or was banned from it), or the user deleted or
    // left it before; a room still known is forgotten as a deleted one is.
    bool takeLeave(const SyncRoom &room);

    // Invitations left alone (their inviter unknown or on another homeserver), logged once each.
    QSet<QString> m_declinedInvites;
    // Rooms the user deleted or left.
    QSet<QString> m_leftRoomIds;
};
