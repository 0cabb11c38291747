#include "TimelineFixture.h"

#include "protocol/GatewaySync.h"

#include "TaskOutcome.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QtTest>

namespace {

// A frame that brought the engine a to-device event (room keys travel that way).
GatewaySync withToDevice()
{
    GatewaySync sync;
    sync.toDevice.count = 1;
    return sync;
}

GatewaySync withDeviceChange()
{
    GatewaySync sync;
    sync.deviceLists.changed = {"@p:t"};
    return sync;
}

} // namespace

// Held-back events decrypted once their key has come, each delivered once whatever path it
// takes; and the send-out of the engine's requests after a frame. A scripted engine whose keys
// the test hands out.
class TestLateDecryption : public QObject
{
    Q_OBJECT

    TestHome home;
    TimelineFixture f;

    // Holds `$e` of "!r" back for the missing key of "S".
    bool holdOne(const QString &room = "!r")
    {
        f.useEngine();
        return f.process(f.room(room, {f.encrypted("$e", "S")})) && f.session->timeline().undecrypted().contains("$e");
    }

    void lateDecrypt() { awaitTask(f.session->timeline().lateDecrypt()); }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void aKeyArrivingLaterDeliversTheEventOnce_data()
    {
        QTest::addColumn<GatewaySync>("frame");
        QTest::newRow("to-device events") << withToDevice();
        QTest::newRow("device-list changes") << withDeviceChange();
    }

    void aKeyArrivingLaterDeliversTheEventOnce()
    {
        QFETCH(GatewaySync, frame);
        QVERIFY(holdOne());
        lateDecrypt(); // the first frame of the connection tries once: still no key
        QVERIFY(f.delivered.delivered().isEmpty());

        f.keys->add("S");
        f.session->timeline().noteEngineIntake(frame);
        f.delivered.lines.clear();
        lateDecrypt();
        QCOMPARE(f.log->startingWith("🔓 late"), QStringList{"🔓 late-decrypted $e in !r"});
        // Not live, and outside any frame boundary.
        QCOMPARE(f.delivered.lines, QStringList{"!r $e late"});
        const DecryptedRoomEvent &event = f.delivered.events.first();
        QCOMPARE(event.clear, std::optional<QString>(R"({"content":{"body":"clear $e"},"type":"m.room.message"})"));
        QCOMPARE(event.preparedClear->root.toObject().value("type").toString(), "m.room.message");
        QCOMPARE(event.preparedOuter->root.toObject().value("event_id").toString(), "$e");
        QVERIFY(!event.isOwn);
        QVERIFY(f.session->timeline().undecrypted().isEmpty());
        // Seen and journalled: neither a retry, a later frame nor a restart brings it again.
        QCOMPARE(f.journalLines(), QStringList{"$e"});
        f.session->timeline().noteEngineIntake(withToDevice());
        lateDecrypt();
        QVERIFY(f.process(f.room("!r", {f.encrypted("$e", "S")})));
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $e late"});
    }

    void anEventDeliveredByALaterFrameIsNeverRetried()
    {
        QVERIFY(holdOne());
        f.keys->add("S");
        QVERIFY(f.process(f.room("!r", {f.encrypted("$e", "S")})));
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $e live"});
        QVERIFY(f.session->timeline().undecrypted().isEmpty());

        f.session->timeline().noteEngineIntake(withToDevice());
        lateDecrypt();
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $e live"});
        QVERIFY(f.log->startingWith("🔓 late").isEmpty());
    }

    void heldEventsAreRetriedOnlyWhenKeysMayHaveCome()
    {
        QVERIFY(holdOne());
        lateDecrypt();
        const int decryptions = f.keys->decryptions;
        f.keys->add("S");

        // A heartbeat frame of the same connection: no retry.
        f.session->timeline().noteEngineIntake(GatewaySync());
        lateDecrypt();
        QCOMPARE(int(f.keys->decryptions), decryptions);
        QVERIFY(f.delivered.delivered().isEmpty());

        // The first frame after a new connection retries.
        f.session->syncPipeline().raiseSyncGeneration();
        lateDecrypt();
        QCOMPARE(f.delivered.delivered(), QStringList{"!r $e late"});
    }

    void aControlEventDecryptedLateGoesToTheControlChannel()
    {
        f.session->roomDirectory().setRoomKind("!c", "control");
        QVERIFY(holdOne("!c"));
        f.delivered.lines.clear();
        f.keys->add("S");
        f.session->timeline().noteEngineIntake(withToDevice());
        lateDecrypt();
        QCOMPARE(f.log->startingWith("🔓 late"), QStringList{"🔓 late-decrypted $e in !c"});
        QCOMPARE(f.timeline->controlEvents, QStringList{"!c $e m.room.message"});
        QVERIFY(f.delivered.lines.isEmpty());
        QCOMPARE(f.journalLines(), QStringList{"$e"});
    }

    void withoutAnEngineNothingIsRetried()
    {
        QVERIFY(holdOne());
        f.session->cryptoStore().setCrypto(nullptr);
        f.session->timeline().noteEngineIntake(withToDevice());
        const int decryptions = f.keys->decryptions;
        lateDecrypt();
        QCOMPARE(int(f.keys->decryptions), decryptions);
        QVERIFY(f.session->timeline().undecrypted().contains("$e"));
    }

    void reconcileCallsDuringARunAddOneMoreRun()
    {
        f.useEngine();
        f.script->add(ScriptedCryptoMachine::toDevice("td-1"));
        f.gateway->gate = std::make_shared<Gate>();
        auto running = finished(f.session->timeline().reconcileCrypto("post-sync"));
        QVERIFY(waitUntil([&] { return f.gateway->gate->waiting != nullptr; }));

        // Both return at once; the run going on runs once more for them.
        QVERIFY(awaitOutcome(finished(f.session->timeline().reconcileCrypto("a")), 1000).succeeded());
        QVERIFY(awaitOutcome(finished(f.session->timeline().reconcileCrypto("b")), 1000).succeeded());
        QCOMPARE(f.script->listCount(), 1);

        f.gateway->gate->open();
        QVERIFY(awaitOutcome(std::move(running)).succeeded());
        // The run: list, send, list (empty); then the one extra run: list (empty).
        QCOMPARE(f.script->listCount(), 3);
        QCOMPARE(f.script->markedIds(), QStringList{"td-1"});
        QVERIFY(!f.session->cryptoStore().crypto()->pumpInFlight());
    }

    void aFailedReconcileIsReportedAndLogged()
    {
        f.useEngine();
        f.script->listFailure = EngineError(EngineError::Status::Store, QStringLiteral("disk gone"));
        QVERIFY(awaitOutcome(finished(f.session->timeline().reconcileCrypto("post-sync"))).succeeded());
        const QStringList lines = f.log->startingWith("🔑 reconcile");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("🔑 reconcile (post-sync) failed: "), qPrintable(lines.first()));
        QStringList sites;
        for (const auto &report : f.crashReports->reports())
            sites.append(report.site());
        QVERIFY(sites.contains("MatrixSession.reconcileCrypto"));
        QVERIFY(!f.session->cryptoStore().crypto()->pumpInFlight());

        // Without an engine there is nothing to send and nothing to say.
        f.session->cryptoStore().setCrypto(nullptr);
        f.log->clear();
        QVERIFY(awaitOutcome(finished(f.session->timeline().reconcileCrypto("post-sync"))).succeeded());
        QVERIFY(f.log->startingWith("🔑").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLateDecryption)
#include "tst_latedecryption.moc"
