/*
 * Keeps the session's per-room state in memory, publishes the values observers follow, and carries
 * the state across restarts through a stored snapshot. A restore fills the empty containers,
 * rebuilds the list and opens a room; later saves are delayed, and the copy is taken only when the
 * write runs. The observable setters store first and signal afterwards, and only on a real change,
 * while activeRoomChange also repeats for the same room. Signing out of an identity takes two
 * steps: resetRooms drops the bookkeeping silently, and clearRoomList empties what observers see.
 */
#include "session/RoomDirectory.h"

#include "core/AppLog.h"
#include "core/LogWords.h"
#include "core/PathSegment.h"
#include "core/StoreChanged.h"
#include "core/Text.h"
#include "gateway/GatewayClient.h"
#include "protocol/GatewaySync.h"
#include "session/GatewayConnection.h"
#include "telemetry/NonFatalReporter.h"

#include <algorithm>

namespace {

// Room ids this long or longer (in user-perceived characters) are no room ids of the product.
constexpr int roomIdLengthLimit = 256;

} // namespace

RoomDirectory::RoomDirectory(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_cryptoStore(cryptoStore)
{ }

RoomDirectory::~RoomDirectory()
{
    if (m_roomSnapshotSaveTask)
        m_roomSnapshotSaveTask->cancel();
}

QStringList RoomDirectory::sanitizedRoomIds(const QStringList &roomIds)
{
    QStringList kept;
    for (const QString &roomId : roomIds) {
        // The first occurrence wins, so the ids "a", "", "b", "a" come out as "a", "b". The pin
        // ranks rely on there being no repeats.
        if (roomId.isEmpty() || kept.contains(roomId))
            continue;
        // Cutting to 255 characters changes only a longer id, so one of 255 characters is kept and
        // one of 256 is dropped.
        if (Text::firstCharacters(roomId, roomIdLengthLimit - 1) != roomId)
            continue;
        kept.append(roomId);
    }
    return kept;
}

void RoomDirectory::setRooms(QList<RoomSummary> rooms)
{
    // The new rows are in place before the signal, so a slot that calls rooms() reads them.
    if (storeChanged(m_rooms, std::move(rooms)))
        emit roomsChanged();
}

void RoomDirectory::setIsWorkspaceReady(bool ready)
{
    if (storeChanged(m_isWorkspaceReady, ready))
        emit isWorkspaceReadyChanged();
}

void RoomDirectory::setActiveRoomId(std::optional<QString> roomId)
{
    if (storeChanged(m_activeRoomId, std::move(roomId)))
        emit activeRoomIdChanged();
}

void RoomDirectory::setControlRoomId(std::optional<QString> roomId)
{
    if (storeChanged(m_controlRoomId, std::move(roomId)))
        emit controlRoomIdChanged();
}

void RoomDirectory::selectRoom(const QString &roomId)
{
    // Clearing the count comes first, so the rebuilt list already shows 0 when the room is
    // announced. The rebuild may replace m_rooms, so roomId must not refer to a string inside one
    // of its rows.
    setUnreadCount(roomId, 0, true);
    if (m_activeRoomId != roomId)
        setActiveRoomId(roomId);
    emit activeRoomChange(roomId);
}

void RoomDirectory::changeActiveRoom(const std::optional<QString> &roomId)
{
    // Unlike selectRoom this accepts no room at all, leaves the unread count alone and rebuilds
    // nothing.
    setActiveRoomId(roomId);
    emit activeRoomChange(roomId);
}

StoredRoomSnapshot RoomDirectory::makeStoredRoomSnapshot() const
{
    // Unread counts, reachability, tracked users and the invitation bookkeeping stay out of the
    // copy. After a restart, reachability is first assumed from the room order.
    StoredRoomSnapshot snapshot;
    snapshot.roomOrder = m_roomOrder;
    snapshot.roomMembers = m_roomMembers;
    snapshot.roomNames = m_roomNames;
    snapshot.spaceRooms = m_spaceRooms;
    snapshot.encryptedRooms = m_encryptedRooms;
    snapshot.roomKinds = m_roomKinds;
    snapshot.pinnedRoomIds = m_pinnedRoomIds;
    snapshot.mutedRoomIds = m_mutedRoomIds;
    snapshot.activeRoomId = m_activeRoomId;
    snapshot.leftRoomIds = m_leftRoomIds;
    return snapshot;
}

void RoomDirectory::scheduleRoomSnapshotSave()
{
    // The pending write takes whatever the state is when it runs.
    if (m_roomSnapshotSaveTask)
        return;
    // The handle doubles as the "save pending" mark. The wait function is copied into the task, so
    // setSnapshotSaveSleep affects later saves only.
    m_roomSnapshotSaveTask = TaskHandle::start(
        "RoomDirectory.saveSnapshot", [this, sleep = m_snapshotSaveSleep](CancelToken token) -> QCoro::Task<> {
            co_await sleep(roomSnapshotSaveDelay, token);
            // Cancelled as the directory goes away (nothing of it may be touched then) or as a
            // write now takes its place.
            if (token.isCancelled())
                co_return;
            // Dropped before the write: while a handle is stored, scheduleRoomSnapshotSave returns
            // early, and later changes would never be saved.
            m_roomSnapshotSaveTask.reset();
            writeRoomSnapshot();
        });
}

void RoomDirectory::saveRoomSnapshotNow()
{
    // Without the cancel, the waiting task would write a second time once its delay ran out.
    if (m_roomSnapshotSaveTask) {
        m_roomSnapshotSaveTask->cancel();
        m_roomSnapshotSaveTask.reset();
    }
    writeRoomSnapshot();
}

void RoomDirectory::writeRoomSnapshot()
{
    const std::optional<QString> userId = m_connection.userId();
    if (!userId)
        return;
    // An empty order deletes the stored snapshot, so a save after resetRooms, while the old user
    // is still signed in, erases that user's rooms from the store.
    if (m_roomOrder.isEmpty())
        m_snapshotStore.removeRoomSnapshot(*userId);
    else
        m_snapshotStore.saveRoomSnapshot(makeStoredRoomSnapshot(), *userId);
}

std::optional<QString> RoomDirectory::roomKind(const QString &roomId) const
{
    // A lookup by iterator keeps a kind declared as an empty string apart from no kind at all.
    const auto kind = m_roomKinds.constFind(roomId);
    if (kind == m_roomKinds.cend())
        return std::nullopt;
    return *kind;
}

void RoomDirectory::setUnreadCount(const QString &roomId, qint64 count, bool rebuild)
{
    const qint64 clamped = std::max<qint64>(count, 0);
    // A missing entry also reads as 0, hence the second test: the first 0 for a room is recorded
    // and may rebuild the list, and a repeated 0 does nothing. A count of -3 is stored as 0.
    if (m_roomUnreadCounts.value(roomId, 0) == clamped && m_roomUnreadCounts.contains(roomId))
        return;
    m_roomUnreadCounts.insert(roomId, clamped);
    if (rebuild)
        rebuildRooms();
}

bool RoomDirectory::restoreRoomSnapshot(const QString &userId)
{
    // Rooms in memory are newer than any snapshot of them.
    if (!m_roomOrder.isEmpty())
        return false;
    std::optional<StoredRoomSnapshot> snapshot = m_snapshotStore.loadRoomSnapshot(userId);
    if (!snapshot || snapshot->roomOrder.isEmpty())
        return false;

    m_roomOrder = snapshot->roomOrder;
    m_roomMembers = snapshot->roomMembers;
    m_roomNames = snapshot->roomNames;
    m_roomKinds = snapshot->roomKinds;
    m_spaceRooms = snapshot->spaceRooms;
    m_encryptedRooms = snapshot->encryptedRooms;
    m_mutedRoomIds = snapshot->mutedRoomIds;
    m_pinnedRoomIds = sanitizedRoomIds(snapshot->pinnedRoomIds);
    m_leftRoomIds = snapshot->leftRoomIds;
    // A stored active room that is no longer in the order is ignored, and whatever was active
    // before stays.
    if (snapshot->activeRoomId && m_roomOrder.contains(*snapshot->activeRoomId))
        setActiveRoomId(snapshot->activeRoomId);
    // Remembered to tell whether autoOpenRoom picked another room. With A restored and B waiting
    // to be opened and listed, B is announced there and A is not; with nothing waiting, A is
    // announced below.
    const std::optional<QString> activeRoomId = m_activeRoomId;
    // The control room is chosen again by the rebuild; the restored rooms count as reachable
    // until the engine has been asked.
    setControlRoomId(std::nullopt);
    m_reachableRoomsCache = QSet<QString>(m_roomOrder.cbegin(), m_roomOrder.cend());

    // Needs the reachability set above and a signed-in user on the connection: isRoomReady refuses
    // rooms without either, and they would be missing from the list.
    rebuildRooms();
    autoOpenRoom();
    // An automatic opening of another room has announced that one already.
    if (m_activeRoomId == activeRoomId)
        emit activeRoomChange(activeRoomId);
    if (onSnapshotRestored)
        onSnapshotRestored();
    AppLog::info(QStringLiteral("📋 restored room snapshot rooms=") + QString::number(m_roomOrder.size())
                 + QStringLiteral(" active=") + orNil(m_activeRoomId));
    return true;
}

void RoomDirectory::removeRoomSnapshot(const QString &userId)
{
    m_snapshotStore.removeRoomSnapshot(userId);
}

void RoomDirectory::applyReadReceipts(const GatewaySync &sync)
{
    const std::optional<QString> userId = m_connection.userId();
    for (const ReadReceipt &receipt : sync.receipts) {
        // With no known user, every receipt takes the path for other users. For the user's own,
        // the default of -1 makes a room without a count get an explicit 0.
        if (userId && receipt.userId == *userId) {
            // Read on this device or another of the user's: nothing there is unread any more.
            if (m_roomUnreadCounts.value(receipt.roomId, -1) != 0)
                m_roomUnreadCounts.insert(receipt.roomId, 0);
            AppLog::debug(QStringLiteral("👁️ own read receipt in ") + receipt.roomId + QStringLiteral(" up to ")
                          + receipt.eventId + QStringLiteral(" → unread=0"));
            continue;
        }
        AppLog::debug(QStringLiteral("👁️ read receipt from ") + receipt.userId + QStringLiteral(" up to ")
                      + receipt.eventId);
        emit readReceipt(receipt.roomId, receipt.eventId);
    }
}

QCoro::Task<> RoomDirectory::sendReadReceipt(QString roomId, QString eventId)
{
    // Held for the whole request: the session may drop its client meanwhile.
    const std::shared_ptr<GatewayClient> gateway = m_connection.gateway();
    if (!gateway)
        co_return;
    try {
        const QString path = QStringLiteral("/_matrix/client/v3/rooms/") + pathSegment(roomId)
            + QStringLiteral("/receipt/m.read.private/") + pathSegment(eventId);
        const GatewayRequesting::Response response =
            co_await gateway->request(QStringLiteral("POST"), path, QJsonObject());
        // Thrown so that a refused request ends in the same report as a failed one; a 302 counts
        // as a failure too.
        if (response.status < 200 || response.status > 299)
            throw AppError::httpStatus(response.status);
    } catch (...) {
        captureNonFatal(std::current_exception(), "MatrixSession.sendReadReceipt");
    }
}

void RoomDirectory::forgetRoom(const QString &roomId)
{
    // The id must be the caller's own string, since a reference into m_roomOrder would dangle
    // partway through. The visible row, the active room and the reachability entry are untouched
    // here.
    m_leftRoomIds.insert(roomId);
    m_joinedInviteAttempts.remove(roomId);
    m_declinedInvites.remove(roomId);
    // A wish left waiting would open the room by itself if it were ever listed again.
    if (m_autoOpenRoomId == roomId)
        m_autoOpenRoomId.reset();
    m_roomOrder.removeAll(roomId);
    m_roomMembers.remove(roomId);
    m_roomNames.remove(roomId);
    m_roomKinds.remove(roomId);
    m_roomUnreadCounts.remove(roomId);
    m_spaceRooms.remove(roomId);
    m_encryptedRooms.remove(roomId);
    m_pinnedRoomIds.removeAll(roomId);
    m_mutedRoomIds.remove(roomId);
    // The snapshot may hold the room even while the list never showed it (not reachable yet):
    // a restart must not bring it back.
    scheduleRoomSnapshotSave();
}

void RoomDirectory::resetRooms()
{
    // An empty order is also what lets restoreRoomSnapshot work for the next identity. Nothing is
    // signalled or saved here.
    m_roomOrder.clear();
    m_roomMembers.clear();
    m_roomNames.clear();
    m_spaceRooms.clear();
    m_encryptedRooms.clear();
    m_joinedInviteAttempts.clear();
    m_declinedInvites.clear();
    m_leftRoomIds.clear();
    m_trackedUsers.clear();
    m_roomKinds.clear();
    m_pinnedRoomIds.clear();
    m_mutedRoomIds.clear();
    m_autoOpenRoomId.reset();
    m_pendingAutoOpen = false;
}

void RoomDirectory::clearRoomList()
{
    // Goes through setRooms rather than publishRooms, so emptying the list schedules no snapshot
    // save. Clearing the control room lets the next rebuild choose one afresh.
    setRooms({});
    setActiveRoomId(std::nullopt);
    setControlRoomId(std::nullopt);
}
