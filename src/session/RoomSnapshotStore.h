#pragma once

#include "session/StoredRoomSnapshot.h"

#include <QString>

#include <memory>
#include <optional>

class ModelContext;

// Where the room snapshot of each user is kept: one MatrixRoomSnapshot record per user in the
// on-device store, written and read through the context the owner hands over. Reading drops
// duplicate records, deletes a record that no longer reads, and moves an older copy kept in the
// user defaults into the store once. No failure reaches the caller: each is reported and logged,
// and the session goes on without a snapshot. Main thread only.
class RoomSnapshotStore
{
public:
    // The user-defaults key of the older copy; only read and removed. The suffix is empty
    // without a user.
    static QString legacyRoomSnapshotKey(const std::optional<QString> &userId);

    void setModelContext(std::shared_ptr<ModelContext> context) { m_modelContext = std::move(context); }

    // Writes `snapshot` as the one record of `userId`.
    void saveRoomSnapshot(const StoredRoomSnapshot &snapshot, const QString &userId);
    // The snapshot of `userId`, from the store or else from the older copy; none when there is
    // neither or it does not read.
    std::optional<StoredRoomSnapshot> loadRoomSnapshot(const QString &userId);
    // Deletes the records of `userId` and the older copy.
    void removeRoomSnapshot(const QString &userId);

private:
    std::optional<StoredRoomSnapshot> migrateLegacyRoomSnapshot(const QString &userId);

    std::shared_ptr<ModelContext> m_modelContext;
};
