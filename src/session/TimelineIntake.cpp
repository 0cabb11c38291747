/*
 * Turns the room timelines of sync frames into signals for the room models. A room passes from
 * processRoom through processTimeline, which either delivers at once or queues a lane job that
 * fetches the gap first; both routes meet in deliverTimeline, and processChunk then filters,
 * decrypts, parses and emits. Events without a clear text are parked in m_undecrypted until
 * lateDecrypt gets one. The routes share m_seenEventIds, which may change at any suspension, so it
 * is consulted again after decryption. After suspending, code that still needs the object first
 * checks a QPointer to it.
 */
#include "session/TimelineIntake.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/CaughtError.h"
#include "core/TaskHandle.h"
#include "protocol/GatewaySync.h"
#include "session/CryptoEngine.h"
#include "session/CryptoStoreAccess.h"
#include "session/GatewayConnection.h"
#include "session/PreparedEventJSON.h"
#include "session/ProcessedIdJournal.h"
#include "session/RoomDirectory.h"
#include "session/RoomRequests.h"
#include "session/SyncPipeline.h"
#include "telemetry/NonFatalReporter.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace {

const QString encryptedType = QStringLiteral("m.room.encrypted");
const QString statusType = QStringLiteral("kestrel9.status");
const QString controlKind = QStringLiteral("control");

// The chunk's status event that is delivered: the greatest server time (none counts as 0), the
// earliest of equal times; -1 when the chunk has none.
qsizetype newestStatus(const QList<DecryptedRoomEvent> &batch, const QList<PreparedEventJSON> &prepared)
{
    // -1 also marks "none yet", so the first status is taken even with a time of 0. The strict
    // comparison then keeps the earlier of two equals: times 5, none, 9, 9 give index 2.
    qsizetype newest = -1;
    qint64 newestTs = 0;
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (prepared.at(i).clearType != statusType)
            continue;
        const qint64 ts = batch.at(i).outer.originServerTs.value_or(0);
        if (newest < 0 || ts > newestTs) {
            newest = i;
            newestTs = ts;
        }
    }
    return newest;
}

} // namespace

// The three objects are kept by reference and must outlive the intake. Both functions are called
// without a check for emptiness, so the caller has to supply them.
TimelineIntake::TimelineIntake(Parts parts, QObject *parent)
    : QObject(parent)
    , m_connection(parts.connection)
    , m_cryptoStore(parts.cryptoStore)
    , m_directory(parts.directory)
    , m_syncGeneration(std::move(parts.syncGeneration))
    , m_holdCurrentFrame(std::move(parts.holdCurrentFrame))
{ }

TimelineIntake::~TimelineIntake() = default;

// A strict order, as a sort needs: two rooms of equal rank give false both ways round. With an
// active room of 80 events and others of 12 and 3, the order is 80, 3, 12. Without an active room
// neither side matches and size alone decides.
bool TimelineIntake::roomProcessingOrder(const SyncRoom &first, const SyncRoom &second,
                                         const std::optional<QString> &activeRoomId)
{
    const bool firstActive = activeRoomId == first.id;
    const bool secondActive = activeRoomId == second.id;
    if (firstActive != secondActive)
        return firstActive;
    return first.timeline.size() < second.timeline.size();
}

QList<QList<SyncEvent>> TimelineIntake::chunked(const QList<SyncEvent> &events, qsizetype size)
{
    // A step of 0 or less would keep the loop below from ever reaching the end.
    if (size <= 0)
        return {events};
    QList<QList<SyncEvent>> chunks;
    // mid() cuts the last slice short by itself: 250 events with a size of 100 start at 0, 100 and
    // 200 and give 100, 100 and 50.
    for (qsizetype start = 0; start < events.size(); start += size)
        chunks.append(events.mid(start, size));
    return chunks;
}

QCoro::Task<QSet<QString>> TimelineIntake::loadProcessedIdJournalTask(std::optional<QString> userId)
{
    // The worker gets its own copy of the user id and nothing of the intake, so the read does not
    // depend on the object staying alive.
    QFuture<QSet<QString>> loading = QtConcurrent::run(QThreadPool::globalInstance(), [userId] {
        return ProcessedIdJournal::loadProcessedIdJournal(userId);
    });
    co_return co_await loading;
}

// `alreadyProcessed` and `statusCollapse` are references held across suspensions: the caller must
// keep both alive until the returned task has ended. Without flags the result is still true, since
// there is merely no timeline to deliver and the frame may go on to its next room.
QCoro::Task<bool> TimelineIntake::processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                              StatusCollapseTable &statusCollapse)
{
    QCoro::Task<std::optional<RoomDirectory::RoomFlags>> state = m_directory.applyRoomState(room);
    const std::optional<RoomDirectory::RoomFlags> flags = co_await std::move(state);
    // An invitation or a space ends here; so does a frame whose session went meanwhile.
    if (!flags)
        co_return true;
    const bool current = co_await processTimeline(std::move(room), flags->isControl, alreadyProcessed, generation,
                                                  statusCollapse);
    co_return current;
}

QCoro::Task<bool> TimelineIntake::processTimeline(SyncRoom room, bool isControl, QSet<QString> &alreadyProcessed,
                                                  quint64 generation, StatusCollapseTable &statusCollapse)
{
    // A gap is fetched beside the stream; a room whose gap is being fetched keeps its later
    // timelines behind it, so that nothing of the room overtakes the gap.
    if (room.isLimited || m_lanes.isBusy(room.id, generation)) {
        // Copied first, because `room` is moved into the job in the same call that needs its id.
        const QString roomId = room.id;
        // The hold is taken here, while the frame is still being handled; asked for inside the job
        // it could come after the frame's turn, when there is none to get. The true result means
        // only that the timeline is queued, not delivered.
        m_lanes.append(roomId, generation,
                       [this, room = std::move(room), isControl, generation,
                        hold = m_holdCurrentFrame()] {
                           return fillGapThenDeliver(room, isControl, generation, hold);
                       });
        co_return true;
    }
    // The traits are read before the timeline is moved out of `room`.
    const RoomTraits traits = traitsOf(room, isControl);
    co_return co_await deliverTimeline(traits, std::move(room.timeline), alreadyProcessed, generation, statusCollapse);
}

QCoro::Task<> TimelineIntake::fillGapThenDeliver(SyncRoom room, bool isControl, quint64 generation,
                                                 std::shared_ptr<SyncPipeline::FrameHold> hold)
{
    Q_UNUSED(hold); // held until this ends: the frame's position waits for the delivery
    // Every suspension below may outlive the intake; nothing of it is touched once it has gone.
    const QPointer<TimelineIntake> self(this);
    // The order matters: `self` is tested first because the other two tests use members. A changed
    // generation or a room left meanwhile makes the waiting timeline void.
    const auto gone = [&] {
        return !self || m_syncGeneration() != generation
            || m_directory.hasLeft(room.id);
    };
    // The job may have waited in its lane behind others, so things can have changed before its
    // first step.
    if (gone())
        co_return;
    QList<SyncEvent> events;
    if (room.isLimited) {
        events = co_await backfillGap(room.id, room.prevBatch);
        if (gone())
            co_return;
        if (!events.isEmpty()) {
            AppLog::info(QStringLiteral("🕳️ prepending %1 backfilled gap event(s) ahead of %2 window (tl=%3)")
                             .arg(events.size())
                             .arg(room.id)
                             .arg(room.timeline.size()));
        }
    }
    // Gap events go in front, so the room gets its history in order. A gap of 120 and a window of
    // 30 become one list of 150, delivered as chunks of 100 and 50.
    events.append(room.timeline);
    const RoomTraits traits = traitsOf(room, isControl);
    // The frame's own set and table may be gone by the time a lane job runs, so it works on a copy
    // of the seen ids and counts its status events by itself.
    QSet<QString> alreadyProcessed = m_seenEventIds;
    StatusCollapseTable statusCollapse;
    const bool current =
        co_await deliverTimeline(traits, std::move(events), alreadyProcessed, generation, statusCollapse);
    if (current)
        logStatusCollapse(statusCollapse);
}

QCoro::Task<bool> TimelineIntake::deliverTimeline(RoomTraits room, QList<SyncEvent> events,
                                                  QSet<QString> &alreadyProcessed, quint64 generation,
                                                  StatusCollapseTable &statusCollapse)
{
    // Every suspension below may outlive the intake; nothing of it is touched once it has gone.
    const QPointer<TimelineIntake> self(this);
    const QList<QList<SyncEvent>> chunks = chunked(events, chunkSize);
    // Chunks run one after another, never side by side: each adds its ids to `alreadyProcessed`
    // before the next is filtered, which catches an id repeated across a chunk border.
    for (qsizetype k = 0; k < chunks.size(); ++k) {
        co_await processChunk(room, chunks.at(k), k + 1, chunks.size(), alreadyProcessed, statusCollapse);
        if (!self)
            co_return false;
        // Other work of the main thread gets its turn between two chunks.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Tested after each chunk, the last included: a chunk once begun is not cut short by a new
        // generation, and false can therefore follow a complete delivery.
        if (!self || m_syncGeneration() != generation)
            co_return false;
    }
    co_return true;
}

TimelineIntake::RoomTraits TimelineIntake::traitsOf(const SyncRoom &room, bool isControl) const
{
    // This frame's state may say so before the engine has taken the room as encrypted.
    return {room.id, isControl, room.isEncrypted || m_directory.encryptedRooms().contains(room.id)};
}

bool TimelineIntake::isUnsealed(const RoomTraits &room, const SyncEvent &event) const
{
    // State events are let through because Matrix sends them in clear even in encrypted rooms.
    return room.isEncrypted && event.type != encryptedType && !event.stateKey;
}

QCoro::Task<> TimelineIntake::processChunk(RoomTraits room, QList<SyncEvent> chunk, qsizetype index, qsizetype count,
                                           QSet<QString> &alreadyProcessed, StatusCollapseTable &statusCollapse)
{
    const QPointer<TimelineIntake> self(this);
    const QString &roomId = room.roomId;
    const bool isControl = room.isControl;
    if (AppLog::isVerbose()) {
        AppLog::debug(QStringLiteral("🧩 chunk room=%1 %2/%3 events=%4").arg(roomId).arg(index).arg(count).arg(
            chunk.size()));
    }

    // `encrypted` holds the raw JSON of the encrypted events in `fresh`, in the same order; the
    // pairing with the clear texts further down rests on that.
    QList<SyncEvent> fresh;
    QStringList encrypted;
    // An id the chunk holds twice (a gap that ends where the timeline starts) counts once.
    QSet<QString> chunkIds;
    for (const SyncEvent &event : std::as_const(chunk)) {
        if (event.eventId && (alreadyProcessed.contains(*event.eventId) || chunkIds.contains(*event.eventId)))
            continue;
        if (event.eventId)
            chunkIds.insert(*event.eventId);
        fresh.append(event);
        if (event.type == encryptedType)
            encrypted.append(event.rawJSON);
    }

    // The whole chunk in one call on the engine's executor; an engine that is missing decrypts
    // nothing.
    QList<std::optional<QString>> clearTexts;
    if (const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto(); engine && !encrypted.isEmpty()) {
        clearTexts = co_await engine->decryptEvents(encrypted, roomId);
        if (!self)
            co_return;
    }

    QSet<QString> handled;
    QList<DecryptedRoomEvent> batch;
    // Counts encrypted events only. For fresh events A (encrypted), B (plain), C (encrypted), A
    // takes clear text 0 and C takes 1.
    qsizetype encryptedIndex = 0;
    for (const SyncEvent &event : std::as_const(fresh)) {
        const bool isEncrypted = event.type == encryptedType;
        // The index moves on before the id check below, so an encrypted event without an id still
        // uses up its slot. value() yields nothing past the end, so with no engine every encrypted
        // event counts as not decrypted.
        const std::optional<QString> decrypted = isEncrypted ? clearTexts.value(encryptedIndex++) : std::nullopt;
        if (!event.eventId)
            continue;
        const QString &eventId = *event.eventId;
        // Another frame may have delivered it while this chunk was being decrypted.
        if (m_seenEventIds.contains(eventId)) {
            // Listed as handled although not delivered here, so that the frame's set learns of it
            // and any held copy is dropped at the end.
            handled.insert(eventId);
            continue;
        }
        if (isEncrypted && !decrypted) {
            // Left out of `handled` on purpose: the id stays out of the seen set and the journal,
            // so a later frame or a late retry can still deliver the event.
            holdBack(roomId, event);
            continue;
        }
        // Plain words in an encrypted room could be anyone's (a gateway's, a homeserver's),
        // never the agent's.
        if (isUnsealed(room, event)) {
            AppLog::info(
                QStringLiteral("🚫 unencrypted %1 in encrypted room %2 — not shown").arg(event.type, roomId));
            // Refused for good: the id goes into the journal like a delivered one, and the event
            // is not looked at again.
            handled.insert(eventId);
            continue;
        }
        if (isEncrypted && AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔓 decrypted %1 in %2").arg(eventId, roomId));
        // A plain event is its own clear text, so the parsing below treats both kinds alike.
        batch.append(DecryptedRoomEvent{event, isEncrypted ? decrypted : event.rawJSON, isOwn(event), {}, {}});
    }

    QList<PreparedEventJSON::Texts> texts;
    texts.reserve(batch.size());
    for (const DecryptedRoomEvent &event : std::as_const(batch))
        texts.append({event.clear, event.outer.rawJSON});
    const QList<PreparedEventJSON> prepared = co_await PreparedEventJSON::prepareEventJSON(std::move(texts));
    if (!self)
        co_return;
    // Chosen per chunk, not per timeline: a timeline of three chunks with status events in each
    // delivers three of them.
    const qsizetype newest = newestStatus(batch, prepared);

    // Nothing suspends between the two boundary reports, so batches of different rooms cannot
    // interleave. An empty batch is reported as well.
    emit syncFrameBoundary(true);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        DecryptedRoomEvent &event = batch[i];
        const QString eventId = *event.outer.eventId;
        // Marked before the signals go out and before the status collapse, so a dropped older
        // status counts as handled too and does not return with a later frame.
        m_seenEventIds.insert(eventId);
        handled.insert(eventId);
        event.preparedClear = prepared.at(i).clear;
        event.preparedOuter = prepared.at(i).outer;
        if (isControl) {
            if (AppLog::isVerbose())
                AppLog::debug(QStringLiteral("🎛️ control event %1 → parse command_result").arg(eventId));
            handleControlEvent(roomId, event);
            continue;
        }
        if (prepared.at(i).clearType == statusType) {
            StatusCollapseStats &stats = statusCollapse[roomId];
            if (i != newest) {
                ++stats.dropped;
                continue;
            }
            // The table may span several chunks of a room, so the greatest time so far is kept.
            stats.newestDeliveredTs = std::max(stats.newestDeliveredTs, event.outer.originServerTs.value_or(0));
            ++stats.delivered;
        }
        emit roomEvent(roomId, event, true);
    }
    emit syncFrameBoundary(false);

    alreadyProcessed.unite(handled);
    m_seenEventIds.unite(handled);
    // What was delivered now is no longer waiting for its key: a late retry must not bring it again.
    for (const QString &eventId : std::as_const(handled))
        m_undecrypted.remove(eventId);
    ProcessedIdJournal::appendProcessedIds(handled.values(), m_connection.userId());
}

void TimelineIntake::holdBack(const QString &roomId, const SyncEvent &event)
{
    const QString &eventId = *event.eventId;
    AppLog::info(QStringLiteral("🔒 decrypt failed %1 in %2 — requesting key").arg(eventId, roomId));
    // A repeated id replaces the held copy. The key request is remembered separately and outlives
    // the hold, so the same event coming again does not ask twice; only resetTimeline clears that
    // memory.
    m_undecrypted.insert(eventId, HeldEvent{roomId, event});
    if (m_requestedKeyFor.contains(eventId))
        return;
    m_requestedKeyFor.insert(eventId);
    // Not awaited, so the chunk goes on without the answer. The task gets copies and a guarded
    // pointer because it may outlast the intake.
    TaskHandle::start("MatrixSession.requestRoomKeyTask",
                      [self = QPointer<TimelineIntake>(this), eventJson = event.rawJSON,
                       roomId](CancelToken) { return requestRoomKeyTask(self, eventJson, roomId); });
}

QCoro::Task<> TimelineIntake::requestRoomKeyTask(QPointer<TimelineIntake> timeline, QString eventJson, QString roomId)
{
    if (!timeline)
        co_return;
    // The shared pointer keeps this engine alive through the request, even if the store moves to
    // another one meanwhile.
    const std::shared_ptr<CryptoEngine> engine = timeline->m_cryptoStore.crypto();
    if (!engine)
        co_return;
    try {
        co_await engine->requestRoomKey(std::move(eventJson), std::move(roomId));
    } catch (...) {
        // The engine reports its own failures; the event stays held and is retried as keys come.
    }
}

void TimelineIntake::noteEngineIntake(const GatewaySync &sync)
{
    // Only ever sets the flag; clearing is left to lateDecrypt and resetTimeline, so a frame
    // without keys does not cancel an earlier frame's news.
    if (sync.toDevice.count > 0 || !sync.deviceLists.changed.isEmpty() || !sync.deviceLists.left.isEmpty())
        m_keysMayHaveArrived = true;
}

QCoro::Task<> TimelineIntake::lateDecrypt()
{
    const quint64 generation = m_syncGeneration();
    // After a try in generation 4, further calls return here until keys may have come; the first
    // call in generation 5 passes regardless.
    if (!m_keysMayHaveArrived && m_lateDecryptGeneration == generation)
        co_return;
    // Cleared before the first suspension, so keys noted while the retry runs set it again and
    // lead to another round.
    m_keysMayHaveArrived = false;
    m_lateDecryptGeneration = generation;

    const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto();
    if (m_undecrypted.isEmpty() || !engine)
        co_return;
    const QPointer<TimelineIntake> self(this);
    // Events held back while the retry runs wait for the next one.
    const QHash<QString, HeldEvent> held = m_undecrypted;
    // Walks the copy, because the loop removes entries from m_undecrypted and other work may
    // change it during a suspension. The id references stay valid as long as the copy does.
    for (auto entry = held.cbegin(); entry != held.cend(); ++entry) {
        const QString &eventId = entry.key();
        if (m_seenEventIds.contains(eventId) || m_directory.hasLeft(entry->roomId)) {
            m_undecrypted.remove(eventId);
            continue;
        }
        std::optional<QString> clear;
        try {
            clear = co_await engine->decrypt(entry->outer.rawJSON, entry->roomId);
        } catch (...) {
            // Still no key: the event stays held, quietly.
        }
        if (!self)
            co_return;
        // Gone meanwhile: delivered by a frame, its room left, or the identity was reset.
        if (!clear || !m_undecrypted.contains(eventId) || m_seenEventIds.contains(eventId))
            continue;
        // From here to the signal nothing suspends: the event is taken off the held list and
        // marked seen before anyone else can deliver it.
        m_undecrypted.remove(eventId);
        AppLog::info(QStringLiteral("🔓 late-decrypted %1 in %2").arg(eventId, entry->roomId));
        m_seenEventIds.insert(eventId);
        ProcessedIdJournal::appendProcessedIds({eventId}, m_connection.userId());

        DecryptedRoomEvent event{entry->outer, clear, isOwn(entry->outer), {}, {}};
        const PreparedEventJSON prepared = PreparedEventJSON::prepareOneEventJSON(clear, entry->outer.rawJSON);
        event.preparedClear = prepared.clear;
        event.preparedOuter = prepared.outer;
        // The held event does not record whether its room is a control room, so the directory is
        // asked at delivery.
        if (isControlRoom(entry->roomId))
            handleControlEvent(entry->roomId, event);
        else
            emit roomEvent(entry->roomId, event, false);
    }
}

QCoro::Task<> TimelineIntake::reconcileCrypto(QString reason)
{
    const std::shared_ptr<CryptoEngine> engine = m_cryptoStore.crypto();
    if (!engine)
        co_return;
    // Nothing after the pump touches a member, so no guard on the object is needed. A cancellation
    // is at most a debug line; other failures are reported and logged, and none reaches the
    // caller.
    std::exception_ptr failure;
    try {
        co_await engine->pump();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (isCancellation(failure)) {
        if (AppLog::isVerbose())
            AppLog::debug(QStringLiteral("🔑 reconcile (%1) cancelled").arg(reason));
        co_return;
    }
    const AppError error = asAppError(failure);
    captureNonFatal(error, "MatrixSession.reconcileCrypto");
    AppLog::info(QStringLiteral("🔑 reconcile (%1) failed: %2").arg(reason, error.userMessage()));
}

QCoro::Task<QList<SyncEvent>> TimelineIntake::backfillGap(QString roomId, std::optional<QString> prevBatch)
{
    QCoro::Task<QList<SyncEvent>> backfill = RoomRequests::backfillGap(this, m_connection.gateway(), std::move(roomId),
                                                                       std::move(prevBatch));
    co_return co_await std::move(backfill);
}

void TimelineIntake::handleControlEvent(const QString &roomId, const DecryptedRoomEvent &event)
{
    emit controlEvent(roomId, event);
}

bool TimelineIntake::isOwn(const SyncEvent &event) const
{
    return event.sender == m_connection.userId();
}

bool TimelineIntake::isControlRoom(const QString &roomId) const
{
    return m_directory.roomKind(roomId) == controlKind;
}

// Clearing the last-retry generation lets the next lateDecrypt run even on the same connection. A
// retry already under way finds its events no longer held and delivers none of them.
void TimelineIntake::resetTimeline()
{
    m_seenEventIds.clear();
    m_processedIdsLoaded = false;
    m_requestedKeyFor.clear();
    m_undecrypted.clear();
    m_keysMayHaveArrived = false;
    m_lateDecryptGeneration.reset();
    m_lanes.clear();
}

void TimelineIntake::forgetRoom(const QString &roomId)
{
    // Seen ids and key requests are kept without their room and stay as they are. A late retry
    // waiting on one of these events finds it gone and skips it.
    m_undecrypted.removeIf([&](QHash<QString, HeldEvent>::iterator held) { return held->roomId == roomId; });
    m_lanes.drop(roomId);
}
