#pragma once

#include "core/TaskHandle.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ModelContext;
struct GatewaySync;

// Everything the session knows per room of the signed-in user: order, members, names, kinds,
// encryption, unread counts, reachability, pins and mutes, invitations being joined and rooms to
// open; the room-list rebuild that turns it into the sidebar's rows, and the room snapshot that
// brings it back at the next start. Main thread only.
class RoomDirectory
{
public:
    RoomDirectory() = default;
    virtual ~RoomDirectory();
    RoomDirectory(const RoomDirectory &) = delete;
    RoomDirectory &operator=(const RoomDirectory &) = delete;

    // An older form of the room snapshot, only ever removed; the suffix is empty without a user.
    static QString legacyRoomSnapshotKey(const std::optional<QString> &userId);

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
};
