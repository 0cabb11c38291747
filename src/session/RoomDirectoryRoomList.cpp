// The room list of RoomDirectory: which rooms are reachable and ready, the control room and the
// workspace gate, the sidebar's rows and their order, and the rooms opened without the user
// choosing them.

#include "session/RoomDirectory.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"

#include <QPointer>

#include <algorithm>

namespace {

const QString controlKind = QStringLiteral("control");

bool listsRoom(const QList<RoomSummary> &rows, const QString &roomId)
{
    return std::any_of(rows.cbegin(), rows.cend(), [&](const RoomSummary &row) { return row.id == roomId; });
}

} // namespace

QCoro::Task<bool> RoomDirectory::refreshReachability(QString reason)
{
    // Held across the suspension below, so the engine lives until the call returns even if the
    // store lets go of it.
    const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto();
    const std::optional<QString> userId = m_connection.userId();
    if (!engine || !userId)
        co_return false;
    // The directory may be destroyed while the engine works, so after the await this guard is
    // tested before any member is read.
    const QPointer<RoomDirectory> self(this);
    const QSet<QString> reachable = co_await engine->reachableRooms(m_roomMembers, *userId);
    if (!self || reachable == m_reachableRoomsCache)
        co_return false;
    AppLog::info(QStringLiteral("🔑 reachability changed reason=%1 old=%2 new=%3")
                     .arg(reason, QString::number(m_reachableRoomsCache.size()), QString::number(reachable.size())));
    // Only the set is replaced. The true result tells the caller that the rows and the gate may be
    // out of date until rebuildRooms runs.
    m_reachableRoomsCache = reachable;
    co_return true;
}

bool RoomDirectory::isRoomReady(const QString &roomId) const
{
    if (!m_connection.userId()) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 room-ready? %1 → false (no userId yet)").arg(roomId));
        return false;
    }
    // Answers from the cache alone, so it is as fresh as the last refreshReachability or restore.
    // A change of members does not alter it by itself.
    const bool reachable = m_reachableRoomsCache.contains(roomId);
    // The list rebuild asks this for room after room, so the text is built only when verbose
    // logging is on.
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🔑 room-ready? %1 reachable=%2 recipients=%3")
                          .arg(roomId, word(reachable), QString::number(m_roomMembers.value(roomId).size())));
    }
    return reachable;
}

QString RoomDirectory::fallbackRoomName(const QString &roomId)
{
    const QString withoutMark = roomId.startsWith(QLatin1Char('!')) ? roomId.mid(1) : roomId;
    // "!abc:server" loses its mark, splits into "abc" and "server", and yields "abc". An id such
    // as "!:" leaves no pieces and is returned whole, so a row does not end up with a blank name.
    const QStringList pieces = withoutMark.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? roomId : pieces.first();
}

void RoomDirectory::rebuildRooms()
{
    // The choice sticks: the first room in order with the control kind is taken, and it is looked
    // for again only after the id was set back to none.
    if (!m_controlRoomId) {
        const auto control = std::find_if(m_roomOrder.cbegin(), m_roomOrder.cend(),
                                          [this](const QString &id) { return m_roomKinds.value(id) == controlKind; });
        if (control != m_roomOrder.cend())
            setControlRoomId(*control);
    }
    const std::optional<QString> controlRoomId = m_controlRoomId;
    const bool wasReady = m_isWorkspaceReady;
    // No control room means not ready, so the gate can also close again when that room stops being
    // reachable.
    const bool ready = controlRoomId && isRoomReady(*controlRoomId);

    // The list goes out before the workspace-ready gate: whoever takes the gate opening as the
    // moment to note the sessions there are (the window's "session_created") finds them listed.
    publishRooms(controlRoomId, ready);

    setIsWorkspaceReady(ready);
    if (ready != wasReady) {
        const qsizetype controlMembers = controlRoomId ? m_roomMembers.value(*controlRoomId).size() : 0;
        AppLog::info(QStringLiteral("🪜 workspace-ready: %1 → %2 (control=%3 members=%4) — this is the gate for "
                                    "'Joining your workspace'")
                         .arg(word(wasReady), word(ready), orNil(controlRoomId), QString::number(controlMembers)));
    }
}

void RoomDirectory::publishRooms(const std::optional<QString> &controlRoomId, bool workspaceReady)
{
    const QSet<QString> pinned(m_pinnedRoomIds.cbegin(), m_pinnedRoomIds.cend());
    QList<RoomSummary> rows;
    for (const QString &id : std::as_const(m_roomOrder)) {
        // Leaves out every room of the control kind, not just the chosen one, along with spaces
        // and rooms not yet reachable.
        if (m_spaceRooms.contains(id) || m_roomKinds.value(id) == controlKind || !isRoomReady(id))
            continue;
        // The fallback applies only when no name is stored; a stored name is used as it is, even
        // if empty.
        const auto name = m_roomNames.constFind(id);
        rows.append(RoomSummary{id, name != m_roomNames.cend() ? *name : fallbackRoomName(id), unreadCount(id),
                                pinned.contains(id), m_mutedRoomIds.contains(id)});
    }
    rows = orderRoomSummaries(rows, m_pinnedRoomIds);
    // An unchanged list ends here without a signal or a save. State that shows in no row, such as
    // members, therefore does not reach the snapshot through this path.
    if (rows == m_rooms)
        return;
    // Counted before the rows are moved away.
    const qsizetype sessions = rows.size();
    setRooms(std::move(rows));
    AppLog::info(QStringLiteral("📋 rebuilt: ordered=%1 sessions=%2 spaces=%3 control=%4 wsReady=%5")
                     .arg(QString::number(m_roomOrder.size()), QString::number(sessions),
                          QString::number(m_spaceRooms.size()), orNil(controlRoomId), word(workspaceReady)));
    scheduleRoomSnapshotSave();
}

QList<RoomSummary> RoomDirectory::orderRoomSummaries(const QList<RoomSummary> &rows, const QStringList &pinnedRoomIds)
{
    const QStringList ranked = sanitizedRoomIds(pinnedRoomIds);
    QList<RoomSummary> ordered = rows;
    // Stable: rows of equal rank (the unpinned ones) keep the order they came in.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const RoomSummary &first, const RoomSummary &second) {
        const qsizetype firstRank = ranked.indexOf(first.id);
        const qsizetype secondRank = ranked.indexOf(second.id);
        // Rank -1 means not pinned. Two unpinned rows compare as equal both ways, as the sort
        // requires. Rows a, b, c, d with pins d, b have ranks -1, 1, -1, 0 and come out as d, b,
        // a, c.
        if (firstRank < 0 || secondRank < 0)
            return firstRank >= 0 && secondRank < 0;
        return firstRank < secondRank;
    });
    return ordered;
}

void RoomDirectory::autoOpenRoom()
{
    const QList<RoomSummary> &rows = m_rooms;
    // A requested room takes precedence over the one already active. While it is not listed the
    // wish stays, and the code below may open the top room in the meantime.
    if (m_autoOpenRoomId && listsRoom(rows, *m_autoOpenRoomId)) {
        // Taken out before selecting, so that code reacting to the selection does not find the
        // wish still waiting.
        const QString roomId = *std::exchange(m_autoOpenRoomId, std::nullopt);
        m_pendingAutoOpen = false;
        selectRoom(roomId);
        return;
    }
    // An active room is kept even when the list does not show it.
    if (m_activeRoomId || rows.isEmpty())
        return;
    // A copy: opening the room rebuilds the list the row lives in.
    const QString topRoomId = rows.first().id;
    selectRoom(topRoomId);
}

void RoomDirectory::openRoomFromPush(const QString &roomId)
{
    if (roomId.isEmpty())
        return;
    AppLog::info(QStringLiteral("🎯 openRoomFromPush room=%1 loaded=%2")
                     .arg(roomId, listsRoom(m_rooms, roomId) ? QStringLiteral("yes") : QStringLiteral("no")));
    // Replaces an earlier wish, so of two taps on rooms not yet listed, only the later one opens
    // its room.
    m_autoOpenRoomId = roomId;
    autoOpenRoom();
}
