#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The room state of one user as the room snapshot keeps it: enough to list the rooms and show the
// active chat at launch, before any socket exists. Stored as a compact JSON object whose keys are
// the field names; the sets are written sorted, so the same state always gives the same document.
struct StoredRoomSnapshot {
    // The only format this build writes and reads; any other counts as corrupt.
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    QStringList roomOrder;
    QHash<QString, QStringList> roomMembers;
    QHash<QString, QString> roomNames;
    QSet<QString> spaceRooms;
    QSet<QString> encryptedRooms;
    QHash<QString, QString> roomKinds;
    // In pin order, as held (not cleaned).
    QStringList pinnedRoomIds;
    QSet<QString> mutedRoomIds;
    std::optional<QString> activeRoomId;
    // Rooms the user deleted or left, so that a frame replayed after a restart does not bring them
    // back. Absent from documents written before it was kept, which read as none.
    QSet<QString> leftRoomIds;

    bool operator==(const StoredRoomSnapshot &) const = default;

    // UTF-8 JSON without indentation; "activeRoomId" is left out when there is no active room.
    QByteArray encoded() const;
    // None when the document cannot be read (not JSON, a key missing or of another type) or is
    // of another schema version. "activeRoomId" may be absent or null, "leftRoomIds" absent; unknown
    // keys are ignored.
    static std::optional<StoredRoomSnapshot> decode(const QByteArray &json);
};
