/*
 * Pushes sync frames through a fake gateway into a connected session and checks what comes out:
 * steps, log lines, stored positions, acknowledgements and released waiters.
 * connectRecordingSession builds the session with two recording subclasses, which write each call
 * they receive into one shared IntakeRecord. A test fills that record in after connecting and
 * before pushing its frame, to choose answers or to hold a coroutine at a gate. Most checks are
 * made once an acknowledgement has arrived, because the frame is handled asynchronously and its
 * results are not there when the push returns.
 */
#include "SessionTestFixture.h"

#include "gateway/GatewayClient.h"
#include "session/CryptoEngine.h"
#include "session/TimelineIntake.h"

#include "ScriptedCryptoMachine.h"
#include "TestGate.h"
#include "TestHome.h"

#include <QDateTime>

using namespace std::chrono_literals;

namespace {

// What the sync intake asked of the room work, in order, and how that work answers. The room
// work itself is built later; these stand-ins take its place.
struct IntakeRecord {
    // Emptied at the end of connectRecordingSession, so an expected list starts with the first
    // frame a test pushes.
    QStringList steps;
    QList<SyncRoom> rooms;                       // as processRoom received them
    // Each entry is a copy taken on entry to processRoom, before that room adds its own ids. Entry
    // 1 therefore shows what the journal and the first room left behind.
    QList<QSet<QString>> alreadyProcessed;       // the set processRoom received, per room
    // A key that is missing yields a null pointer, and the work then runs straight through.
    // "lateDecrypt" shares the map with the room ids because it can't be mistaken for one: the
    // rooms here start with "!".
    QHash<QString, std::shared_ptr<Gate>> held;  // processRoom of these rooms (or "lateDecrypt") waits
    // A room without an entry puts nothing in the frame's collapse table, which differs from an
    // entry holding default counts.
    QHash<QString, StatusCollapseStats> collapse; // what processRoom counts for a room
    QSet<QString> journal;                       // the processed-event journal's ids
    bool reachabilityChanged = false;
};

// Replaces the four overridden steps and inherits the rest, so seenEventIds() still answers from
// the real base class, fed through addSeenEventIds.
class RecordingTimeline : public TimelineIntake
{
public:
    // `parts` goes to the base class without a move, because m_syncGeneration is copied out of it
    // right afterwards.
    RecordingTimeline(Parts parts, IntakeRecord &record)
        : TimelineIntake(parts)
        , m_syncGeneration(parts.syncGeneration)
        , m_record(record)
    { }

    // A missing user id is recorded as "nil", so it can't pass for an empty one in the steps.
    QCoro::Task<QSet<QString>> loadProcessedIdJournalTask(std::optional<QString> userId) override
    {
        m_record.steps.append("journal " + userId.value_or("nil"));
        co_return m_record.journal;
    }

    // Records its input first and waits second, so a test can see the room entered while it is
    // still held. The collapse counts and event ids are added only after the gate opens. The
    // result says whether the frame's generation is still the current one, which is how a room
    // tells its caller that the connection changed underneath it.
    QCoro::Task<bool> processRoom(SyncRoom room, QSet<QString> &alreadyProcessed, quint64 generation,
                                  StatusCollapseTable &statusCollapse) override
    {
        m_record.steps.append("processRoom " + room.id);
        m_record.rooms.append(room);
        m_record.alreadyProcessed.append(alreadyProcessed);
        // The local shared_ptr keeps the gate alive across the suspension, even if the test clears
        // `held` in the meantime.
        if (const std::shared_ptr<Gate> gate = m_record.held.value(room.id))
            co_await GateAwaiter{gate.get()};
        if (m_record.collapse.contains(room.id))
            statusCollapse.insert(room.id, m_record.collapse.value(room.id));
        // Ids go into two places: the set passed by reference, which the next room of the frame
        // receives, and the session's seen ids, which outlast the frame. An event without an id
        // counts as the empty string in both.
        for (const SyncEvent &event : room.timeline) {
            alreadyProcessed.insert(event.eventId.value_or(QString()));
            addSeenEventIds({event.eventId.value_or(QString())});
        }
        // Read after the wait, not on entry: a generation raised while the gate was closed makes
        // this false.
        co_return generation == m_syncGeneration();
    }

    QCoro::Task<> reconcileCrypto(QString reason) override
    {
        m_record.steps.append("reconcileCrypto " + reason);
        // Without a co_return or co_await in its body this would be an ordinary function that
        // returns no task.
        co_return;
    }

    // Returns no verdict, unlike processRoom, so a generation raised during this wait has to be
    // noticed by the caller itself.
    QCoro::Task<> lateDecrypt() override
    {
        m_record.steps.append("lateDecrypt");
        if (const std::shared_ptr<Gate> gate = m_record.held.value("lateDecrypt"))
            co_await GateAwaiter{gate.get()};
    }

private:
    // Kept as a function rather than a number, so that each call gives the generation of that
    // moment.
    std::function<quint64()> m_syncGeneration;
    IntakeRecord &m_record;
};

// Overrides only the calls whose order the tests compare. The pinned and muted lists stay with the
// base class, and the room list test reads them back from there.
class RecordingRoomDirectory : public RoomDirectory
{
public:
    RecordingRoomDirectory(GatewayConnection &connection, CryptoStoreAccess &cryptoStore, IntakeRecord &record)
        : RoomDirectory(connection, cryptoStore)
        , m_record(record)
    { }

    void rebuildRooms() override { m_record.steps.append("rebuildRooms"); }
    void autoOpenRoom() override { m_record.steps.append("autoOpenRoom"); }
    void applyReadReceipts(const GatewaySync &sync) override
    {
        // The number of receipts is part of the step, so a frame with one receipt records
        // "applyReadReceipts 1" each time they are applied.
        m_record.steps.append("applyReadReceipts " + QString::number(sync.receipts.size()));
    }
    QCoro::Task<bool> refreshReachability(QString reason) override
    {
        m_record.steps.append("refreshReachability " + reason);
        // The answer is one of the inputs to the rebuild decision: with true, even an otherwise
        // empty frame of a ready session rebuilds the room list.
        co_return m_record.reachabilityChanged;
    }

private:
    IntakeRecord &m_record;
};

// Text that doesn't parse gives an empty object and no error, so a typo in a literal shows up only
// as a frame lacking that part.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A join event in which the user is both the sender and the state key. Two of these in a room's
// state make its log line say members=2.
QJsonObject member(const QString &userId)
{
    return {{"type", "m.room.member"}, {"state_key", userId}, {"sender", userId}, {"content", QJsonObject{{"membership", "join"}}}};
}

// The body repeats the event id, and the time is the same for all messages, so only the id tells
// two of them apart. The cast selects the 64-bit integer constructor of QJsonValue, whatever type
// the platform gives the literal.
QJsonObject message(const QString &eventId)
{
    return {{"type", "m.room.message"}, {"event_id", eventId}, {"sender", "@p:t"}, {"origin_server_ts", qint64(1700000000000)},
            {"content", QJsonObject{{"msgtype", "m.text"}, {"body", eventId}}}};
}

// Events keep the order of `eventIds`. "required_state" is written even when it is empty.
QJsonObject room(const QStringList &eventIds, const QJsonArray &state = {})
{
    QJsonArray timeline;
    for (const QString &eventId : eventIds)
        timeline.append(message(eventId));
    return {{"required_state", state}, {"timeline", timeline}};
}

// Leaves a key out altogether when there is nothing to put in it: no position means no "pos"
// member, not a null one, and an empty `rooms` gives a frame without "rooms".
QJsonObject syncFrame(const std::optional<QString> &pos, const QJsonObject &rooms = {}, const QJsonObject &extensions = {})
{
    QJsonObject frame{{"t", "sync"}};
    if (pos)
        frame.insert("pos", *pos);
    if (!rooms.isEmpty())
        frame.insert("rooms", rooms);
    if (!extensions.isEmpty())
        frame.insert("extensions", extensions);
    return frame;
}

} // namespace

// Sync frames taken in by the session: the engine first, each room in order through the room
// work, the post-frame work, then the saved and acknowledged positions and the waiters; strictly
// one frame at a time, and never for a connection that is no longer the session's. The real
// engine against the fake gateway; the room work is a recording stand-in.
class TestSyncFrameIntake : public QObject
{
    Q_OBJECT

    TestHome home;
    // Qt Test runs all slots on one object, so this fixture and the record below are shared
    // between tests. init and cleanup renew the fixture; the record is renewed by
    // connectRecordingSession.
    SessionFixture f;
    IntakeRecord record;

    // A session on the recording room work, connected, with the gateway's "sync_start" in.
    bool connectRecordingSession()
    {
        record = IntakeRecord();
        f.session = f.newSession({
            .makeTimeline = [this](TimelineIntake::Parts parts) { return std::make_unique<RecordingTimeline>(parts, record); },
            .makeRoomDirectory = [this](GatewayConnection &connection, CryptoStoreAccess &cryptoStore) {
                return std::make_unique<RecordingRoomDirectory>(connection, cryptoStore, record);
            },
        });
        f.storeCredentials(f.credentials());
        if (!f.connectStored())
            return false;
        // Drops whatever connecting itself recorded or logged. The exact comparisons of steps and
        // log lines in the tests depend on both being empty here.
        record.steps.clear();
        f.log->clear();
        return true;
    }

    QList<QJsonObject> acks() const { return f.gateway->frames("sync_ack"); }

    // In the order the gateway received them. An acknowledgement without "pos" would appear as an
    // empty string rather than be left out.
    QStringList ackedPositions() const
    {
        QStringList positions;
        for (const QJsonObject &ack : acks())
            positions.append(ack.value("pos").toString());
        return positions;
    }

    // Pushes `frame` and waits for its acknowledgement (the `count`th in all).
    bool pushAndWaitForAck(const QJsonObject &frame, int count)
    {
        // The count covers the whole test, not this push: the second acknowledged frame needs 2,
        // since 1 is already met by the first. A failed send ends the check without waiting.
        return f.gateway->send(frame) && f.gateway->waitForFrames("sync_ack", count);
    }

    // Empty when nothing is stored under the key, which is how the tests check that a position was
    // never written.
    std::optional<QString> stored(const QString &key) const { return UserDefaults::standard().string(key); }

private slots:
    // A failure here makes Qt Test skip the test function, so no test runs on a half-built
    // fixture.
    void init() { QVERIFY(f.setUp()); }
    void cleanup() { f.tearDown(); }

    // The three rooms have 3, 1 and 2 events, and the longest is the active one. Sorting by length
    // alone would put !big:t last, so its place at the front can only come from being active.
    void aFrameGoesThroughEveryStepAndIsAcknowledgedOnce()
    {
        QVERIFY(connectRecordingSession());
        f.session->setActiveRoomId(QString("!big:t"));
        // Only the entry with counts is expected in the log, as delivered=1 dropped=2. The default
        // entry for !big:t must produce no line.
        record.collapse.insert("!small:t", StatusCollapseStats{1700000000000, 1, 2});
        record.collapse.insert("!big:t", StatusCollapseStats{});
        // The heartbeat is stored in seconds as a double, so the millisecond clock is divided by
        // 1000. Reading it before the push and after the acknowledgement brackets the moment of
        // the write.
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

        const QJsonObject rooms{
            {"!small:t", room({"$s1"}, {QJsonObject{{"type", "m.room.encryption"}, {"state_key", ""},
                                                    {"content", QJsonObject{{"algorithm", "m.megolm.v1.aes-sha2"}}}},
                                        member(f.user), member("@p:t")})},
            {"!big:t", room({"$b1", "$b2", "$b3"})},
            {"!mid:t", room({"$m1", "$m2"})},
        };
        // One to-device event gives to_device=1 in the sync log line, and the single receipt on
        // $b3 gives the count in both applyReadReceipts steps.
        const QJsonObject extensions{
            {"to_device", QJsonObject{{"events", QJsonArray{QJsonObject{{"type", "m.dummy"}, {"sender", "@p:t"},
                                                                        {"content", QJsonObject()}}}}}},
            {"receipts", object(R"({"rooms":{"!big:t":{"content":{"$b3":{"m.read":{"@p:t":{"ts":1}}}}}}})")},
        };
        // The to-device position is a member of the frame itself, next to "pos", and not part of
        // the extensions.
        QJsonObject frame = syncFrame(QString("P5"), rooms, extensions);
        frame.insert("to_device_pos", "T3");
        QVERIFY(pushAndWaitForAck(frame, 1));
        const double after = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;

        // Compares the whole list, so a second acknowledgement or an additional member would fail
        // as well.
        QCOMPARE(acks(), (QList<QJsonObject>{QJsonObject{{"t", "sync_ack"}, {"pos", "P5"}, {"to_device_pos", "T3"}}}));
        QCOMPARE(stored(SyncPipeline::syncPosKey(f.user)), std::optional<QString>("P5"));
        QCOMPARE(stored(SyncPipeline::toDevicePosKey(f.user)), std::optional<QString>("T3"));
        QCOMPARE(f.session->syncPipeline().lastToDevicePos(), std::optional<QString>("T3"));
        const double heartbeat = UserDefaults::standard().value(SyncPipeline::liveSyncHeartbeatKey(f.user)).toDouble();
        // The millisecond of slack on either side allows for rounding in the conversion to
        // seconds.
        QVERIFY2(heartbeat >= before - 0.001 && heartbeat <= after + 0.001, qPrintable(QString::number(heartbeat, 'f')));

        QCOMPARE(f.log->startingWith("🔄 sync"), QStringList{"🔄 sync pos=P5 rooms=3 to_device=1"});
        // In the frame's order (the rooms by id, as the frame's object holds them).
        QCOMPARE(f.log->startingWith("🏠"),
                 (QStringList{"🏠 room !big:t kind=nil space=false invite=false enc=false members=0 tl=3",
                              "🏠 room !mid:t kind=nil space=false invite=false enc=false members=0 tl=2",
                              "🏠 room !small:t kind=nil space=false invite=false enc=true members=2 tl=1"}));
        QCOMPARE(f.log->startingWith("🌪️"), QStringList{"🌪️ status collapsed room=!small:t delivered=1 dropped=2"});
        // The active room first, its receipts at once; then the short rooms before the long.
        QCOMPARE(record.steps, (QStringList{"journal " + f.user, "processRoom !big:t", "applyReadReceipts 1",
                                            "processRoom !small:t", "processRoom !mid:t", "reconcileCrypto post-sync",
                                            "applyReadReceipts 1", "lateDecrypt", "refreshReachability post-sync",
                                            "rebuildRooms", "autoOpenRoom"}));
        // One set for the whole frame: each room sees what the rooms before it handled.
        QCOMPARE(record.alreadyProcessed.at(1), (QSet<QString>{"$b1", "$b2", "$b3"}));
        // The third room handled is !mid:t, so the set has the ids of !big:t and !small:t but not
        // yet $m1 and $m2.
        QCOMPARE(record.alreadyProcessed.at(2), (QSet<QString>{"$b1", "$b2", "$b3", "$s1"}));
        // The refused intake test finds a report for the engine's failure; an empty list here
        // means the engine took this frame's to-device event without one.
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    // The journal is filled in after connecting and still counts, because it is read with the
    // first frame and not during the connect.
    void theJournalIsLoadedOnceAndItsIdsAreSkipped()
    {
        QVERIFY(connectRecordingSession());
        record.journal = {"$old", "$older"};
        // $old is in the journal and $new is not, hence one event to skip.
        QVERIFY(pushAndWaitForAck(syncFrame(QString("P1"), {{"!r:t", room({"$old", "$new"})}}), 1));
        QCOMPARE(f.log->startingWith("🗂️"), QStringList{"🗂️ processed-id journal loaded n=2"});
        QCOMPARE(f.log->startingWith("⏩"), QStringList{"⏩ resume: 1 already-processed event(s) will be skipped"});
        // Holds the journal alone: the copy was taken before the room added $new.
        QCOMPARE(record.alreadyProcessed.first(), (QSet<QString>{"$old", "$older"}));

        // Later frames go on from what the session handled; the journal is not read again.
        QVERIFY(pushAndWaitForAck(syncFrame(QString("P2"), {{"!r:t", room({"$new", "$newer"})}}), 2));
        QCOMPARE(record.steps.count("journal " + f.user), 1);
        // The log is not cleared between the frames, so both lines are there. The second is for
        // $new, which the first frame handled and the journal never held.
        QCOMPARE(f.log->startingWith("⏩"), (QStringList{"⏩ resume: 1 already-processed event(s) will be skipped",
                                                          "⏩ resume: 1 already-processed event(s) will be skipped"}));
        // No frame carried $older, so it can only have come from the journal.
        QVERIFY(f.session->timeline().seenEventIds().contains("$older"));
    }

    void aFrameWithoutPositionStillReleasesTheWaiters()
    {
        QVERIFY(connectRecordingSession());
        // Registered before the frame is sent, or the frame could pass before anyone waits. With
        // an hour as the limit, a quick end must come from the frame and not from the time-out.
        auto wait = finished(f.session->syncPipeline().waitForSync(1h));

        QVERIFY(f.gateway->send(syncFrame(std::nullopt, {{"!r:t", room({"$e"})}})));
        const TaskOutcome<bool> outcome = awaitOutcome(std::move(wait));
        QVERIFY(outcome.succeeded());
        QVERIFY(record.steps.contains("rebuildRooms"));
        QCOMPARE(f.log->startingWith("🔄 sync"), QStringList{"🔄 sync pos=nil rooms=1 to_device=0"});

        // The next frame's acknowledgement is the first: the one without a position had none.
        QVERIFY(pushAndWaitForAck(syncFrame(QString("P6")), 1));
        QCOMPARE(ackedPositions(), QStringList{"P6"});
        QVERIFY(!stored(SyncPipeline::toDevicePosKey(f.user)));
    }

    void aRefusedEngineIntakeKeepsTheToDevicePosition()
    {
        // Has to be stored before connecting: the next check shows that the connected session
        // already holds T1.
        UserDefaults::standard().setValue(SyncPipeline::toDevicePosKey(f.user), "T1");
        QVERIFY(connectRecordingSession());
        QCOMPARE(f.session->syncPipeline().lastToDevicePos(), std::optional<QString>("T1"));
        // An engine that refuses every frame's keys, sending through the session's client.
        auto script = std::make_shared<ScriptedCryptoMachine::Script>();
        // Swapped in after the connect, so only the pushed frame meets this engine. The script is
        // left empty, which makes receiveSyncChanges fail with "not scripted". The lambda holds
        // the script by shared_ptr, so it lives as long as the factory does.
        f.session->cryptoStore().setCrypto(std::make_shared<CryptoEngine>(
            f.user, f.device, SessionFixture::cryptoStorePath(), f.session->connection().gateway(),
            [script](const QString &, const QString &, const QString &) {
                return std::make_unique<ScriptedCryptoMachine>(script);
            }));

        QJsonObject frame = syncFrame(QString("P5"), {{"!r:t", room({"$e"})}});
        frame.insert("to_device_pos", "T3");
        QVERIFY(pushAndWaitForAck(frame, 1));

        const QStringList failed = f.log->startingWith("⚙️ crypto.receiveSyncChanges failed: ");
        QCOMPARE(failed, QStringList{"⚙️ crypto.receiveSyncChanges failed: crypto(\"receiveSyncChanges: not scripted\")"});
        QVERIFY(f.reportSites().contains("MatrixSession.receiveSyncChanges"));
        // The rooms and the rest of the frame went on; the sync position moved, the to-device one did not.
        QVERIFY(record.steps.contains("processRoom !r:t") && record.steps.contains("autoOpenRoom"));
        // The acknowledgement has no to_device_pos at all; the older T1 is not sent in its place.
        // Neither the stored nor the held value moves to T3, so the session never claims keys its
        // engine did not take.
        QCOMPARE(acks(), (QList<QJsonObject>{QJsonObject{{"t", "sync_ack"}, {"pos", "P5"}}}));
        QCOMPARE(stored(SyncPipeline::syncPosKey(f.user)), std::optional<QString>("P5"));
        QCOMPARE(stored(SyncPipeline::toDevicePosKey(f.user)), std::optional<QString>("T1"));
        QCOMPARE(f.session->syncPipeline().lastToDevicePos(), std::optional<QString>("T1"));
    }

    void withoutAnEngineTheToDevicePositionIsTakenAsIs()
    {
        QVERIFY(connectRecordingSession());
        // With no engine there is nothing that could refuse the to-device part, so T2 is both
        // stored and acknowledged.
        f.session->cryptoStore().dropCryptoEngine();
        QJsonObject frame = syncFrame(QString("P2"));
        frame.insert("to_device_pos", "T2");
        QVERIFY(pushAndWaitForAck(frame, 1));
        QCOMPARE(acks().last().value("to_device_pos").toString(), "T2");
        QCOMPARE(stored(SyncPipeline::toDevicePosKey(f.user)), std::optional<QString>("T2"));

        // The same position again is acknowledged but not written again.
        UserDefaults::standard().remove(SyncPipeline::toDevicePosKey(f.user));
        // Changes only "pos" and leaves to_device_pos at T2. The stored T2 was removed just
        // before, so a repeated write would be visible as the key coming back.
        frame.insert("pos", "P3");
        QVERIFY(pushAndWaitForAck(frame, 2));
        QCOMPARE(acks().last(), (QJsonObject{{"t", "sync_ack"}, {"pos", "P3"}, {"to_device_pos", "T2"}}));
        QVERIFY(!stored(SyncPipeline::toDevicePosKey(f.user)));
    }

    // The first row is the baseline that skips the rebuild: ready, control room known,
    // reachability unchanged and nothing in the frame that alters the list. The other rows change
    // one thing each, to show which of them bring the rebuild back.
    void theRoomListIsRebuiltUnlessAReadyHeartbeat_data()
    {
        QTest::addColumn<QJsonObject>("extensions");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("controlRoom");
        QTest::addColumn<bool>("reachabilityChanged");
        QTest::addColumn<bool>("verbose");
        QTest::addColumn<bool>("rebuilt");

        const QJsonObject none;
        QTest::newRow("ready heartbeat") << none << true << true << false << true << false;
        // The rebuild is skipped here too; only its log line is missing.
        QTest::newRow("ready heartbeat, verbose off") << none << true << true << false << false << false;
        QTest::newRow("not ready") << none << false << true << false << true << true;
        QTest::newRow("no control room") << none << true << false << false << true << true;
        QTest::newRow("reachability changed") << none << true << true << true << true << true;
        // Device lists and key counts alone leave a frame a heartbeat.
        QTest::newRow("device lists only")
            << object(R"({"e2ee":{"device_lists":{"changed":["@p:t"]},"device_one_time_keys_count":{"signed_curve25519":50}}})")
            << true << true << false << true << false;
        // The pinned rooms are deliberately not in alphabetical order, so the later comparison
        // would notice if they were sorted.
        QTest::newRow("a pinned list")
            << object(R"({"account_data":{"global":[{"type":"kestrel9.session.prefs","content":{"pinned":["!b:t","!a:t"]}}]}})")
            << true << true << false << true << true;
        // Adjacent raw strings are joined into one literal, so the JSON is only complete across
        // both lines.
        QTest::newRow("a muted list")
            << object(R"({"account_data":{"global":[{"type":"m.push_rules","content":{"global":{"room":[)"
                      R"({"rule_id":"!m:t","enabled":true,"actions":["dont_notify"]}]}}}]}})")
            << true << true << false << true << true;
        QTest::newRow("one receipt") << object(R"({"receipts":{"rooms":{"!a:t":{"content":{"$e":{"m.read":{"@p:t":{"ts":1}}}}}}}})")
                                     << true << true << false << true << true;
    }

    void theRoomListIsRebuiltUnlessAReadyHeartbeat()
    {
        QFETCH(QJsonObject, extensions);
        QFETCH(bool, ready);
        QFETCH(bool, controlRoom);
        QFETCH(bool, reachabilityChanged);
        QFETCH(bool, verbose);
        QFETCH(bool, rebuilt);

        QVERIFY(connectRecordingSession());
        // Gives the session a pinned list to lose: in rows whose frame has no list of its own,
        // "!kept:t" must still be there at the end.
        f.session->roomDirectory().setPinnedRoomIds({"!kept:t"});
        if (ready)
            f.session->setSetupPhase(MatrixSession::SetupPhase::Ready);
        if (controlRoom)
            f.session->setControlRoomId(QString("!control:t"));
        record.reachabilityChanged = reachabilityChanged;
        // Set before the push, because the frame is handled while pushAndWaitForAck waits. It is
        // removed again after that, since the environment belongs to the whole process and would
        // affect later rows.
        if (!verbose)
            qputenv("KESTREL9_VERBOSE", "0");
        auto wait = finished(f.session->syncPipeline().waitForSync(1h));

        QVERIFY(pushAndWaitForAck(syncFrame(QString("P9"), {}, extensions), 1));
        qunsetenv("KESTREL9_VERBOSE");

        QCOMPARE(record.steps.contains("rebuildRooms"), rebuilt);
        // The log line needs both conditions: a rebuild that was skipped and verbose logging. The
        // comparison below also fails if the line appears when it shouldn't.
        const bool skipLine = !rebuilt && verbose;
        QCOMPARE(f.log->contains("📋 rebuild skipped (heartbeat frame)"), skipLine);
        // Everything else of the frame happens either way.
        QVERIFY(record.steps.contains("autoOpenRoom"));
        QCOMPARE(ackedPositions(), QStringList{"P9"});
        QCOMPARE(stored(SyncPipeline::syncPosKey(f.user)), std::optional<QString>("P9"));
        QVERIFY(UserDefaults::standard().contains(SyncPipeline::liveSyncHeartbeatKey(f.user)));
        QVERIFY(awaitOutcome(std::move(wait)).succeeded());
        // A list the frame carries replaces the one held, in its order; a frame without one leaves it.
        const QString tag = QTest::currentDataTag();
        // The expected lists depend on the row's name, so renaming "a pinned list" or "a muted
        // list" in the data function means changing it here as well.
        QCOMPARE(f.session->roomDirectory().pinnedRoomIds(),
                 (tag == "a pinned list" ? QStringList{"!b:t", "!a:t"} : QStringList{"!kept:t"}));
        QCOMPARE(f.session->roomDirectory().mutedRoomIds(),
                 (tag == "a muted list" ? QSet<QString>{"!m:t"} : QSet<QString>()));
    }

    void aFrameWithAnUnreadableNumberStillReachesItsRooms()
    {
        // Sent as raw text, because a QJsonObject stores a double and could not carry 1e400 to the
        // gateway.
        QVERIFY(connectRecordingSession());
        // The number does not fit a double: it reads as null, and the rest of the frame stays.
        QVERIFY(f.gateway->sendText(R"({"t":"sync","pos":"p1","rooms":{"!r:s":{"timeline":[)"
                                    R"({"type":"m.room.message","event_id":"$a","content":{"n":1e400}},)"
                                    R"({"type":"m.room.message","event_id":"$b","content":{"body":"hi"}}]}}})"));
        QVERIFY(f.gateway->waitForFrames("sync_ack"));

        QCOMPARE(record.rooms.size(), 1);
        const SyncRoom &room = record.rooms.first();
        QCOMPARE(room.id, "!r:s");
        QCOMPARE(room.timeline.size(), 2);
        QCOMPARE(room.timeline[0].eventId, std::optional<QString>("$a"));
        // The raw JSON of the event shows the null too, while the event keeps its id and its place
        // before $b.
        QVERIFY(room.timeline[0].rawJSON.contains(R"("n":null)"));
        QCOMPARE(room.timeline[1].eventId, std::optional<QString>("$b"));
        QCOMPARE(ackedPositions(), QStringList{"p1"});
    }

    // `heldAt` is a key of IntakeRecord::held, so it must match the room id in the frame or the
    // name used by lateDecrypt. The two rows cover the two ways of noticing the change:
    // processRoom returns false, whereas lateDecrypt returns nothing.
    void aFrameOfAnEarlierConnectionNeverStoresOrAcknowledges_data()
    {
        QTest::addColumn<QString>("heldAt");
        QTest::newRow("while its room is taken in") << "!r:t";
        QTest::newRow("in the work after its rooms") << "lateDecrypt";
    }

    void aFrameOfAnEarlierConnectionNeverStoresOrAcknowledges()
    {
        QFETCH(QString, heldAt);
        QVERIFY(connectRecordingSession());
        auto gate = std::make_shared<Gate>();
        record.held.insert(heldAt, gate);
        auto wait = finished(f.session->syncPipeline().waitForSync(1h));

        QVERIFY(f.gateway->send(syncFrame(QString("P7"), {{"!r:t", room({"$e"})}})));
        // The generation may be raised only once the frame is suspended at the gate. Raised
        // sooner, it could find the frame not yet begun, and the test would miss the case it is
        // for.
        QVERIFY(waitUntil([&] { return gate->waiting != nullptr; }));
        f.session->syncPipeline().raiseSyncGeneration();
        gate->open();

        QVERIFY(waitUntil([&] { return f.log->contains("🛑 frame aborted (stale generation) pos=P7"); }));
        QVERIFY(!stored(SyncPipeline::syncPosKey(f.user)));
        // The abandoned frame must leave the waiter in place, since it promised a complete sync
        // that did not happen.
        QCOMPARE(f.session->syncPipeline().syncWaiterCount(), 1);
        QVERIFY(!record.steps.contains("autoOpenRoom"));

        // The next frame, of the connection now current, is the first one acknowledged and
        // releases the waiter.
        record.held.clear();
        QVERIFY(pushAndWaitForAck(syncFrame(QString("P8")), 1));
        QCOMPARE(ackedPositions(), QStringList{"P8"});
        QVERIFY(awaitOutcome(std::move(wait)).succeeded());
    }

    // Holding the first frame gives the later two the chance to overtake it: they carry no rooms
    // and would finish at once if frames were handled side by side.
    void framesPushedBackToBackAreHandledInArrivalOrder()
    {
        QVERIFY(connectRecordingSession());
        auto gate = std::make_shared<Gate>();
        record.held.insert("!slow:t", gate);

        // The first frame is held in its room while the next two arrive; they wait their turn.
        QVERIFY(f.gateway->send(syncFrame(QString("P1"), {{"!slow:t", room({"$e"})}})));
        QVERIFY(f.gateway->send(syncFrame(QString("P2"))));
        QVERIFY(f.gateway->send(syncFrame(QString("P3"))));
        QVERIFY(waitUntil([&] { return gate->waiting != nullptr; }));
        // The client's position reaches P3 on arrival, while nothing is acknowledged yet. This
        // proves that all three frames are in before the gate opens; otherwise the order could be
        // right merely because P2 and P3 came late.
        QVERIFY(waitUntil([&] { return f.session->connection().gateway()->syncPos() == QString("P3"); }));
        QVERIFY(acks().isEmpty());

        gate->open();
        QVERIFY(f.gateway->waitForFrames("sync_ack", 3));
        QCOMPARE(ackedPositions(), (QStringList{"P1", "P2", "P3"}));
        QCOMPARE(stored(SyncPipeline::syncPosKey(f.user)), std::optional<QString>("P3"));
        QCOMPARE(f.log->startingWith("🔄 sync"),
                 (QStringList{"🔄 sync pos=P1 rooms=1 to_device=0", "🔄 sync pos=P2 rooms=0 to_device=0",
                              "🔄 sync pos=P3 rooms=0 to_device=0"}));
    }

    void aWaitForSyncEndsWithTheNextCompleteFrame()
    {
        QVERIFY(connectRecordingSession());
        // The background wake's wait: 25 s, ended well before by the frame.
        auto wait = finished(f.session->syncPipeline().waitForSync(25s));
        // The waiter is counted as soon as waitForSync has been called, before the event loop
        // runs, so a frame sent next can't miss it.
        QCOMPARE(f.session->syncPipeline().syncWaiterCount(), 1);
        QVERIFY(pushAndWaitForAck(syncFrame(QString("P1")), 1));
        QVERIFY(awaitOutcome(std::move(wait)).succeeded());
        // The time-out ends on its own shortly after the waiter is released, so this polls instead
        // of comparing at once. A count that stayed at 1 would mean the 25 s timer was still
        // running.
        QVERIFY(waitUntil([&] { return f.session->syncPipeline().runningSyncTimeouts() == 0; }));
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The moc include that follows
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSyncFrameIntake)
#include "tst_syncframeintake.moc"
