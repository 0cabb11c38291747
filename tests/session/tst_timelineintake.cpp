/*
 * Feeds hand-built rooms of a sync frame through the session's timeline intake and checks what
 * comes out: the open, close and event lines recorded in f.delivered, the log, the journal and the
 * key requests. Most tests build a room with the fixture, run it through f.process, then compare
 * those records in order. Tests that pass their own alreadyProcessed set and StatusCollapseTable
 * do so to inspect what the intake writes into them. The first and last tests call the chunking
 * and the JSON preparation directly, without a room. Log texts are compared literally, so
 * rewording a log line in the intake breaks tests here.
 */
#include "TimelineFixture.h"

#include "session/PreparedEventJSON.h"

#include "TestHome.h"
#include "WaitUntil.h"

#include <QtTest>

namespace {

// Numbering starts at 1, so numbered("$e", 3) yields $e1, $e2, $e3, and a count of 0 yields an
// empty list. The ids have to differ, because the intake delivers an id only once and repeats
// would upset the expected counts.
QList<SyncEvent> numbered(const QString &prefix, int count)
{
    QList<SyncEvent> events;
    for (int i = 1; i <= count; ++i)
        events.append(TimelineFixture::plain(prefix + QString::number(i)));
    return events;
}

// An event without an id becomes "nil" instead of being left out, so the list keeps the length and
// order of the events.
QStringList ids(const QList<SyncEvent> &events)
{
    QStringList list;
    for (const SyncEvent &event : events)
        list.append(event.eventId.value_or("nil"));
    return list;
}

} // namespace

// The timeline of one room of a sync frame on its way to the room models: chunks of 100 between
// boundary reports, held-back events and their key requests, collapsed status events, control
// events, the journal, and the stop on a new connection. A scripted engine whose keys the test
// hands out.
class TestTimelineIntake : public QObject
{
    Q_OBJECT

    TestHome home;
    TimelineFixture f;

private slots:
    // Qt Test runs init and cleanup around each test function, and again for each data row, so
    // rows of one test do not share a set-up.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void chunked_data()
    {
        QTest::addColumn<int>("events");
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("none") << 0 << 100 << QList<int>();
        QTest::newRow("one short chunk") << 7 << 100 << QList<int>{7};
        QTest::newRow("exactly one chunk") << 100 << 100 << QList<int>{100};
        QTest::newRow("the rest last") << 250 << 100 << QList<int>{100, 100, 50};
        QTest::newRow("size 0: everything at once") << 250 << 0 << QList<int>{250};
        // No events give no chunk at a positive size, but one empty chunk at size 0, where the
        // whole list is passed on as it is, even when empty.
        QTest::newRow("size 0 and no events: one empty chunk") << 0 << 0 << QList<int>{0};
    }

    void chunked()
    {
        QFETCH(int, events);
        QFETCH(int, size);
        QFETCH(QList<int>, sizes);
        const QList<SyncEvent> all = numbered("$e", events);
        const QList<QList<SyncEvent>> chunks = TimelineIntake::chunked(all, size);
        QList<int> got;
        QList<SyncEvent> joined;
        for (const QList<SyncEvent> &chunk : chunks) {
            got.append(chunk.size());
            joined.append(chunk);
        }
        QCOMPARE(got, sizes);
        // The sizes alone would not notice swapped or repeated events; joining the chunks again
        // shows that none is lost and the order holds.
        QCOMPARE(ids(joined), ids(all));
    }

    void aLongTimelineIsDeliveredInChunksOfAHundredGapFirst()
    {
        // 30 gap events ahead of these 220 make 250, which are cut into 100, 100 and 50. Chunking
        // the two parts separately would give other sizes, so the log lines below also prove that
        // they were joined first.
        SyncRoom room = f.room("!r", numbered("$t", 220));
        room.isLimited = true;
        room.prevBatch = QString("pb");
        f.timeline->gap = numbered("$g", 30);

        // The gap is fetched beside the frame; the room's timeline follows it there.
        QVERIFY(f.process(room));
        // The return of process does not mean the room is done here, so the test waits for the
        // third close before it looks at any result.
        QVERIFY(waitUntil([&] { return f.delivered.lines.count("close") == 3; }));
        QVERIFY(waitUntil([&] { return f.session->timeline().roomsFillingGaps() == 0; }));

        // The tl figure counts the room's own 220 events, without the 30 put ahead of them.
        QCOMPARE(f.log->startingWith("🕳️"),
                 QStringList{"🕳️ prepending 30 backfilled gap event(s) ahead of !r window (tl=220)"});
        QCOMPARE(f.log->startingWith("🧩"), (QStringList{"🧩 chunk room=!r 1/3 events=100", "🧩 chunk room=!r 2/3 events=100",
                                                          "🧩 chunk room=!r 3/3 events=50"}));
        QCOMPARE(f.delivered.lines.count("open"), 3);
        QCOMPARE(f.delivered.lines.count("close"), 3);
        QCOMPARE(f.delivered.lines.first(), "open");
        // Index 0 is the first open, 1 to 100 are the chunk's events, so its close is at 101 and
        // the next chunk opens at 102.
        QCOMPARE(f.delivered.lines.at(101), "close");
        QCOMPARE(f.delivered.lines.at(102), "open");
        QCOMPARE(f.delivered.lines.last(), "close");
        // The gap's events come first; every one of them is live.
        QStringList expected;
        for (const QString &id : ids(f.timeline->gap + room.timeline))
            expected.append("!r " + id + " live");
        QCOMPARE(f.delivered.delivered(), expected);
        QCOMPARE(f.journalLines().size(), 250);
        QCOMPARE(f.session->timeline().seenEventIds().size(), 250);
    }

    void aChunkOfHandledEventsStillOpensAndCloses()
    {
        // Both events are marked as handled beforehand. The chunk is still bracketed by its
        // boundary reports, but nothing is journalled, and the journal file is not even created.
        QSet<QString> alreadyProcessed{"$a", "$b"};
        StatusCollapseTable collapse;
        QVERIFY(f.process(f.room("!r", {f.plain("$a"), f.plain("$b")}), alreadyProcessed, collapse));
        QCOMPARE(f.delivered.lines, (QStringList{"open", "close"}));
        QVERIFY(f.journalLines().isEmpty());
        QVERIFY(!QFile::exists(ProcessedIdJournal::processedIdJournalURL(f.user)));

        // No events at all: not even a boundary.
        QVERIFY(f.process(f.room("!empty", {})));
        // The lines are not cleared in between, so the same two entries mean that the empty room
        // added none.
        QCOMPARE(f.delivered.lines, (QStringList{"open", "close"}));
    }

    void eventsAreDeliveredOnceWithTheirParsedJson()
    {
        // An event without an id can be neither recognised again nor journalled; the intake passes
        // over it, and it appears in neither list below.
        SyncEvent anonymous = f.plain("$x");
        anonymous.eventId.reset();
        const SyncEvent own = f.plain("$own", "m.room.message", 3, f.user);
        QVERIFY(f.process(f.room("!r", {f.plain("$a"), anonymous, own})));
        QCOMPARE(f.delivered.delivered(), (QStringList{"!r $a live", "!r $own live"}));

        const DecryptedRoomEvent &first = f.delivered.events.first();
        // For an event that came unencrypted the clear text is its own raw JSON, so readers of
        // clear need no special case for plain events.
        QCOMPARE(first.clear, std::optional<QString>(first.outer.rawJSON));
        QVERIFY(!first.isOwn);
        QVERIFY(first.preparedClear && first.preparedOuter);
        QCOMPARE(first.preparedClear->root.toObject().value("event_id").toString(), "$a");
        QVERIFY(f.delivered.events.last().isOwn);
        QCOMPARE(f.journalSet(), (QSet<QString>{"$a", "$own"}));

        // A later frame bringing them again shows nothing new.
        f.delivered.lines.clear();
        QVERIFY(f.process(f.room("!r", {f.plain("$a"), f.plain("$own")})));
        QCOMPARE(f.delivered.lines, (QStringList{"open", "close"}));
    }

    void anEventTwiceInOneChunkIsDeliveredOnce_data()
    {
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("plain") << false;
        QTest::newRow("encrypted") << true;
    }

    void anEventTwiceInOneChunkIsDeliveredOnce()
    {
        QFETCH(bool, encrypted);
        f.useEngine();
        // With the key at hand the encrypted row gets past decryption, so the single delivery
        // comes from the duplicate check and not from a held-back event.
        f.keys->add("S");
        const SyncEvent dup = encrypted ? f.encrypted("$dup", "S") : f.plain("$dup");
        // A gap that ends with the event the timeline starts with puts both in one chunk.
        QVERIFY(f.process(f.room("!r", {f.plain("$a"), dup, dup, f.plain("$b")})));
        QCOMPARE(f.delivered.delivered(), (QStringList{"!r $a live", "!r $dup live", "!r $b live"}));
        QCOMPARE(f.journalLines().count("$dup"), 1);
    }

    void anEncryptedRoomShowsOnlyWhatCameEncrypted_data()
    {
        QTest::addColumn<bool>("knownEncrypted"); // else only this frame says so
        QTest::newRow("known encrypted") << true;
        QTest::newRow("encrypted by this frame's state") << false;
    }

    void anEncryptedRoomShowsOnlyWhatCameEncrypted()
    {
        QFETCH(bool, knownEncrypted);
        f.useEngine();
        f.keys->add("S");
        if (knownEncrypted)
            f.session->roomDirectory().addEncryptedRoom("!r");
        // Four plain events of different types, one that really came encrypted, and a plain state
        // event. The last has a state_key and is shown, since Matrix room state is sent
        // unencrypted even in encrypted rooms; a filter that refused everything plain would lose
        // the room's name.
        SyncRoom room = f.room("!r", {f.plain("$text"), f.plain("$status", "kestrel9.status", 5),
                                      f.plain("$card", "kestrel9.html_card"), f.plain("$other", "m.reaction"),
                                      f.encrypted("$sealed", "S"),
                                      f.event({{"type", "m.room.name"}, {"event_id", "$name"}, {"state_key", ""},
                                               {"sender", "@p:t"}, {"content", QJsonObject{{"name", "N"}}}})});
        // Exactly one source says the room is encrypted in each row: the directory or the frame.
        // Either must be enough by itself.
        room.isEncrypted = !knownEncrypted;

        QVERIFY(f.process(room));
        QCOMPARE(f.delivered.delivered(), (QStringList{"!r $sealed live", "!r $name live"}));
        // One line per event, naming the room and the type, never the content.
        QCOMPARE(f.log->startingWith("🚫"),
                 (QStringList{"🚫 unencrypted m.room.message in encrypted room !r — not shown",
                              "🚫 unencrypted kestrel9.status in encrypted room !r — not shown",
                              "🚫 unencrypted kestrel9.html_card in encrypted room !r — not shown",
                              "🚫 unencrypted m.reaction in encrypted room !r — not shown"}));
        // Handled for good: a frame bringing them again neither shows nor logs them.
        QCOMPARE(f.journalSet(), (QSet<QString>{"$text", "$status", "$card", "$other", "$sealed", "$name"}));
        f.log->clear();
        QVERIFY(f.process(room));
        QVERIFY(f.log->startingWith("🚫").isEmpty());
        QCOMPARE(f.delivered.delivered().size(), 2);

        // A room without encryption shows plain events as before.
        QVERIFY(f.process(f.room("!plain", {f.plain("$hi")})));
        QCOMPARE(f.delivered.delivered().last(), "!plain $hi live");
    }

    void ofAChunksStatusEventsOnlyTheNewestIsDelivered()
    {
        QSet<QString> alreadyProcessed;
        StatusCollapseTable collapse;
        const QString status = "kestrel9.status";
        // Four status events compete, with one ordinary message between them. $s9a and $s9b tie at
        // 9 and the earlier one wins; $s5, $s9b and $s0 are dropped, which makes delivered 1 and
        // dropped 3. The message is untouched and keeps its place ahead of $s9a.
        QVERIFY(f.process(f.room("!r", {f.plain("$s5", status, 5), f.plain("$m"), f.plain("$s9a", status, 9),
                                        f.plain("$s9b", status, 9), f.plain("$s0", status)}),
                          alreadyProcessed, collapse));
        QCOMPARE(f.delivered.delivered(), (QStringList{"!r $m live", "!r $s9a live"}));
        QCOMPARE(collapse.value("!r").newestDeliveredTs, 9);
        QCOMPARE(collapse.value("!r").delivered, 1);
        QCOMPARE(collapse.value("!r").dropped, 3);
        // The dropped ones count as handled: journalled, never delivered later.
        QCOMPARE(f.journalSet(),
                 (QSet<QString>{"$s5", "$m", "$s9a", "$s9b", "$s0"}));
        // The caller's set takes in the dropped ids as well: 2 delivered and 3 dropped make 5.
        QCOMPARE(alreadyProcessed.size(), 5);
        // A chunk without status events leaves the table alone.
        QVERIFY(f.process(f.room("!other", {f.plain("$o")}), alreadyProcessed, collapse));
        QVERIFY(!collapse.contains("!other"));
    }

    void controlRoomEventsGoToTheControlChannelOnly()
    {
        f.session->roomDirectory().setRoomKind("!c", "control");
        f.useEngine();
        f.keys->add("S");
        // Neither the collapsing of status events nor the recording for room models applies to a
        // control room: $st is older than $st2, yet both reach the control channel. The encrypted
        // event is decrypted first and goes out under its inner type.
        QVERIFY(f.process(f.room("!c", {f.encrypted("$r", "S", "m.room.message"), f.plain("$st", "kestrel9.status", 4),
                                        f.plain("$st2", "kestrel9.status", 5)})));
        QCOMPARE(f.delivered.lines, (QStringList{"open", "close"}));
        QCOMPARE(f.timeline->controlEvents,
                 (QStringList{"!c $r m.room.message", "!c $st kestrel9.status", "!c $st2 kestrel9.status"}));
        QCOMPARE(f.log->startingWith("🎛️"), (QStringList{"🎛️ control event $r → parse command_result",
                                                          "🎛️ control event $st → parse command_result",
                                                          "🎛️ control event $st2 → parse command_result"}));
        QCOMPARE(f.journalSet(), (QSet<QString>{"$r", "$st", "$st2"}));
        QVERIFY(f.session->timeline().seenEventIds().contains("$r"));
    }

    void anUndecryptableEventIsHeldAndItsKeyAskedForOnce()
    {
        f.useEngine();
        f.keys->add("S2");
        // Only S2 is known, so $a has to wait while $b, which comes after it, is delivered at
        // once. One missing key does not hold up the rest of the chunk.
        QVERIFY(f.process(f.room("!r", {f.encrypted("$a", "S1"), f.encrypted("$b", "S2")})));
        QCOMPARE(f.log->startingWith("🔒"), QStringList{"🔒 decrypt failed $a in !r — requesting key"});
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $b live"});
        QCOMPARE(f.delivered.events.first().clear,
                 std::optional<QString>(R"({"content":{"body":"clear $b"},"type":"m.room.message"})"));
        QVERIFY(waitUntil([&] { return f.keys->requests().size() == 1; }));
        QVERIFY(f.session->timeline().undecrypted().contains("$a"));
        // A held event must stay out of the journal: a journalled id counts as handled, and the
        // event would then be skipped when it comes again.
        QCOMPARE(f.journalLines(), QStringList{"$b"});

        // It comes again in the next frame: logged again, but the key is not asked for twice.
        QVERIFY(f.process(f.room("!r", {f.encrypted("$a", "S1")})));
        QCOMPARE(f.log->startingWith("🔒").size(), 2);
        QCoreApplication::processEvents();
        // Requests go out asynchronously, so a wrong second one needs time to show up; comparing
        // at once would pass too early.
        QTest::qWait(50);
        QCOMPARE(f.keys->requests(), QStringList{"S1"});
        QCOMPARE(f.session->timeline().requestedKeyFor(), QSet<QString>{"$a"});
        QVERIFY(f.gateway->paths.first().startsWith("PUT /_matrix/client/v3/sendToDevice/m.room_key_request/"));
    }

    void anEventDeliveredWhileItsChunkWasDecryptedIsSkipped()
    {
        f.useEngine();
        f.keys->add("S");
        // The engine now stops inside the decryption until release is signalled, which gives the
        // test a moment at which the chunk is half done.
        f.keys->hold = true;
        QSet<QString> alreadyProcessed;
        StatusCollapseTable collapse;
        // The task is kept and not awaited yet, because waiting here would block on the held
        // engine. The set and the table must outlive it, so they are locals of this function and
        // the task is awaited before the end.
        QCoro::Task<bool> running = f.session->timeline().processRoom(
            f.room("!r", {f.encrypted("$a", "S"), f.encrypted("$b", "S"), f.encrypted("$c", "S")}), alreadyProcessed,
            f.session->syncPipeline().syncGeneration(), collapse);
        // The engine has the chunk; meanwhile another frame delivers the first event.
        QVERIFY(f.keys->entered.tryAcquire(1, 10000));
        f.session->timeline().addSeenEventIds({"$a"});
        f.keys->release.release();

        QVERIFY(awaitTask(std::move(running)));
        QCOMPARE(f.delivered.delivered(), (QStringList{"!r $b live", "!r $c live"}));
        // Dropping $a after decryption must not shift the results: if clear texts were matched by
        // position in the shortened list, $b would carry the text of $a.
        QVERIFY(f.delivered.events.at(0).clear->contains("clear $b"));
        QVERIFY(f.delivered.events.at(1).clear->contains("clear $c"));
        QCOMPARE(alreadyProcessed, (QSet<QString>{"$a", "$b", "$c"}));
    }

    void withoutAnEngineEncryptedEventsAreHeldAndPlainOnesDelivered()
    {
        QVERIFY(f.process(f.room("!r", {f.encrypted("$a", "S"), f.plain("$p")})));
        QCOMPARE(f.log->startingWith("🔒"), QStringList{"🔒 decrypt failed $a in !r — requesting key"});
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $p live"});
        // The event is marked as asked for although no request reaches the gateway, as the last
        // check shows after a short wait.
        QCOMPARE(f.session->timeline().requestedKeyFor(), QSet<QString>{"$a"});
        QTest::qWait(20);
        QVERIFY(f.gateway->paths.isEmpty());
    }

    void aNewConnectionStopsTheRoomAfterTheCurrentChunk()
    {
        // The first delivery happens while chunk 1 of 3 is being handed out.
        QObject::connect(f.session.get(), &MatrixSession::roomEvent, f.session.get(), [this] {
            if (f.delivered.events.size() == 1)
                f.session->syncPipeline().raiseSyncGeneration();
        });
        // The generation is raised during the first chunk, but that chunk is finished: 100 events
        // delivered, journalled and closed. The check comes between chunks, so the other 150 are
        // left alone and process returns false.
        QVERIFY(!f.process(f.room("!r", numbered("$e", 250))));
        QCOMPARE(f.delivered.delivered().size(), 100);
        QCOMPARE(f.delivered.lines.count("close"), 1);
        QCOMPARE(f.journalLines().size(), 100);
        QCOMPARE(f.log->startingWith("🧩").size(), 1);
    }

    void prepareEventJSON_data()
    {
        QTest::addColumn<std::optional<QString>>("clear");
        QTest::addColumn<QString>("outer");
        QTest::addColumn<bool>("hasClear");
        QTest::addColumn<bool>("hasOuter");
        QTest::addColumn<std::optional<QString>>("clearType");
        const QString outer = R"({"type":"m.room.encrypted","event_id":"$e"})";
        const std::optional<QString> none;
        QTest::newRow("no clear text") << none << outer << false << true << none;
        QTest::newRow("string type") << std::optional<QString>(R"({"type":"m.room.message","content":{}})") << outer
                                     << true << true << std::optional<QString>("m.room.message");
        QTest::newRow("numeric type") << std::optional<QString>(R"({"type":5})") << outer << true << true << none;
        QTest::newRow("type only inside content")
            << std::optional<QString>(R"({"content":{"type":"x"}})") << outer << true << true << none;
        QTest::newRow("array") << std::optional<QString>(R"([{"type":"x"}])") << outer << true << true << none;
        // Valid JSON is not enough: only an object or an array counts as a clear root, so a bare
        // string or number is treated like broken text.
        QTest::newRow("bare string") << std::optional<QString>(R"("text")") << outer << false << true << none;
        QTest::newRow("bare number") << std::optional<QString>("42") << outer << false << true << none;
        QTest::newRow("broken clear") << std::optional<QString>(R"({"type":)") << outer << false << true << none;
        // The two texts are parsed independently; a broken outer one costs neither the clear root
        // nor its type.
        QTest::newRow("broken outer") << std::optional<QString>(R"({"type":"t"})") << QString("{") << true << false
                                      << std::optional<QString>("t");
    }

    void prepareEventJSON()
    {
        QFETCH(std::optional<QString>, clear);
        QFETCH(QString, outer);
        QFETCH(bool, hasClear);
        QFETCH(bool, hasOuter);
        QFETCH(std::optional<QString>, clearType);

        // The pair sits between two good ones: the list keeps its length and order.
        const PreparedEventJSON::Texts good{std::optional<QString>(R"({"type":"a"})"), R"({"n":1})"};
        // A broken text must leave its own entry with empty parts instead of being removed, or the
        // results would no longer line up with the events.
        const QList<PreparedEventJSON> batch =
            awaitTask(PreparedEventJSON::prepareEventJSON({good, {clear, outer}, good}));
        QCOMPARE(batch.size(), 3);
        QCOMPARE(batch.first().clearType, std::optional<QString>("a"));
        QCOMPARE(batch.last().clearType, std::optional<QString>("a"));
        const PreparedEventJSON &prepared = batch.at(1);
        QCOMPARE(prepared.clear.has_value(), hasClear);
        QCOMPARE(prepared.outer.has_value(), hasOuter);
        QCOMPARE(prepared.clearType, clearType);
        // Only this row has an array root, and rows without a clear part must not dereference it,
        // hence the test on the row's name.
        if (QTest::currentDataTag() == QLatin1String("array"))
            QVERIFY(prepared.clear->root.isArray());

        // The one-event form gives the same.
        const PreparedEventJSON one = PreparedEventJSON::prepareOneEventJSON(clear, outer);
        QCOMPARE(one.clear.has_value(), hasClear);
        QCOMPARE(one.outer.has_value(), hasOuter);
        QCOMPARE(one.clearType, clearType);
    }

    void anEmptyListPreparesToNothing() { QVERIFY(awaitTask(PreparedEventJSON::prepareEventJSON({})).isEmpty()); }
};

QTEST_GUILESS_MAIN(TestTimelineIntake)
#include "tst_timelineintake.moc"
