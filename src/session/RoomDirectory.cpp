#include "session/RoomDirectory.h"

#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/Text.h"
#include "platform/UserDefaults.h"
#include "protocol/GatewaySync.h"
#include "store/FetchDescriptor.h"
#include "store/MatrixRoomSnapshot.h"
#include "store/ModelContext.h"
#include "telemetry/NonFatalReporter.h"

#include <algorithm>

RoomDirectory::RoomDirectory(MatrixSession &session)
    : m_session(session)
{ }

RoomDirectory::~RoomDirectory() = default;

QString RoomDirectory::legacyRoomSnapshotKey(const std::optional<QString> &userId)
{
    return QStringLiteral("kestrel9.roomSnapshot.") + userId.value_or(QString());
}

QStringList RoomDirectory::sanitizedRoomIds(const QStringList &roomIds)
{
    constexpr int longestRoomId = 255;
    QStringList kept;
    QSet<QString> seen;
    for (const QString &roomId : roomIds) {
        if (roomId.isEmpty() || seen.contains(roomId))
            continue;
        // Cutting keeps whole characters, so only a longer id comes out changed.
        if (Text::firstCharacters(roomId, longestRoomId) != roomId)
            continue;
        seen.insert(roomId);
        kept.append(roomId);
    }
    return kept;
}

void RoomDirectory::setUnreadCount(const QString &roomId, qint64 count, bool rebuild)
{
    const qint64 clamped = std::max<qint64>(count, 0);
    if (m_roomUnreadCounts.value(roomId, 0) == clamped && m_roomUnreadCounts.contains(roomId))
        return;
    m_roomUnreadCounts.insert(roomId, clamped);
    if (rebuild)
        rebuildRooms();
}

bool RoomDirectory::restoreRoomSnapshot(const QString &userId)
{
    Q_UNUSED(userId);
    // No room snapshot is saved yet, so there is none to bring back.
    return false;
}

void RoomDirectory::removeRoomSnapshot(const QString &userId)
{
    UserDefaults::standard().remove(legacyRoomSnapshotKey(userId));
    if (!m_modelContext)
        return;
    try {
        const QList<std::shared_ptr<MatrixRoomSnapshot>> records = m_modelContext->fetch<MatrixRoomSnapshot>(
            FetchDescriptor()
                .whereEqual(QStringLiteral("userId"), userId)
                .sortBy(QStringLiteral("updatedAt"), FetchDescriptor::Order::reverse)
                .limit(2));
        if (records.isEmpty())
            return;
        for (const auto &record : records)
            m_modelContext->remove(record);
        m_modelContext->save();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        captureNonFatal(failure, "MatrixSession.removeRoomSnapshot");
        AppLog::info(QStringLiteral("⚠️ room snapshot remove failed for ") + userId + QStringLiteral(": ")
                     + errorText(failure));
    }
}

void RoomDirectory::applyReadReceipts(const GatewaySync &sync)
{
    Q_UNUSED(sync);
    // Will clear the unread count on the user's own receipts and report other users' to the owner.
}

void RoomDirectory::scheduleRoomSnapshotSave()
{
    // The room snapshot is not saved yet.
}

void RoomDirectory::forgetRoom(const QString &roomId)
{
    m_roomOrder.removeAll(roomId);
    m_roomMembers.remove(roomId);
    m_roomNames.remove(roomId);
    m_roomKinds.remove(roomId);
    m_roomUnreadCounts.remove(roomId);
    m_spaceRooms.remove(roomId);
    m_encryptedRooms.remove(roomId);
    m_pinnedRoomIds.removeAll(roomId);
    m_mutedRoomIds.remove(roomId);
}

void RoomDirectory::resetRooms()
{
    m_roomOrder.clear();
    m_roomMembers.clear();
    m_roomNames.clear();
    m_spaceRooms.clear();
    m_encryptedRooms.clear();
    m_joinedInviteAttempts.clear();
    m_declinedInvites.clear();
    m_trackedUsers.clear();
    m_roomKinds.clear();
    m_pinnedRoomIds.clear();
    m_mutedRoomIds.clear();
    m_autoOpenRoomId.reset();
    m_pendingAutoOpen = false;
}
