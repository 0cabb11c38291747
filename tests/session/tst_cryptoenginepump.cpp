/*
 * Drives CryptoEngine::pump and the constructor with a scripted machine, whose pending list,
 * failures and marks the tests set or read through f.script. A pass lists the pending requests,
 * sends them one by one and marks each as sent after its answer; passes repeat until a list is
 * empty, a step fails or the cap of 20 is reached. Several tests hold the gateway's answers to
 * freeze a pump in the middle of a send, look at the engine in that state, then answer so that it
 * can finish. The constructor tests cover error translation and the process-wide log sink.
 */
#include "core/TaskCancelled.h"
#include "session/EngineError.h"
#include "session/EngineMachine.h"

#include "CryptoEngineFixture.h"
#include "WaitUntil.h"

#include <QJsonObject>
#include <QtTest>

namespace {

const QString capLine = QStringLiteral("⚙️ CryptoEngine pump hit cap (20) — outgoing requests may remain");
const QString toDevicePrefix = QStringLiteral("PUT /_matrix/client/v3/sendToDevice/m.room.encrypted/");

QJsonObject toDevice(const QString &id)
{
    return ScriptedCryptoMachine::toDevice(id);
}

} // namespace

// The outgoing-request pump and the construction of CryptoEngine, on a scripted engine and the
// fake gateway.
class TestCryptoEnginePump : public QObject
{
    Q_OBJECT

    CryptoEngineFixture f;

    QStringList passLines() const { return f.log->startingWith(QStringLiteral("🔐 pump pass")); }

private slots:
    void initTestCase() { f.installReporter(); }
    void init() { QVERIFY(f.start()); }
    void cleanup() { f.stop(); }

    void overlappingPumpsFoldIntoOneMoreRun()
    {
        const auto engine = f.scriptedEngine();
        f.script->add(toDevice("A"));
        // Unanswered requests keep the pump suspended in its send until respond() is called, which
        // gives the test a stable point to look at.
        f.fake->holdRequests();

        QCoro::Task<> first = engine->pump();
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 1; }));
        QVERIFY(engine->pumpInFlight());

        // Both return at once, successfully, while the first run still waits for the gateway.
        QCoro::Task<> second = engine->pump();
        QVERIFY(second.isReady());
        // The second call only leaves this flag for the run in progress; the third finds it set
        // already, which is why two calls add one run and not two.
        QVERIFY(engine->pumpDirty());
        QCoro::Task<> third = engine->pump();
        QVERIFY(third.isReady());
        QVERIFY(awaitOutcome(finished(std::move(second))).succeeded());
        QVERIFY(awaitOutcome(finished(std::move(third))).succeeded());
        QCOMPARE(f.script->listCount(), 1);

        QVERIFY(f.fake->respond(f.fake->requests().first().id, 200));
        QVERIFY(awaitOutcome(finished(std::move(first))).succeeded());

        // The first run (A sent, then an empty list) and exactly one more run.
        QCOMPARE(passLines(), (QStringList{"🔐 pump pass 0: 1 outgoing request(s)", "🔐 pump pass 1: 0 outgoing request(s)",
                                           "🔐 pump pass 0: 0 outgoing request(s)"}));
        // Two listings come from the first run and one from the follow-up. A is marked only once,
        // since the follow-up no longer finds it pending.
        QCOMPARE(f.script->listCount(), 3);
        QCOMPARE(f.script->markedIds(), QStringList{"A"});
        QVERIFY(!engine->pumpInFlight());
        QVERIFY(!engine->pumpDirty());
    }

    void pumpWaitingForTheGatewayLetsOtherEngineCallsRun()
    {
        const auto engine = f.scriptedEngine();
        f.script->add(toDevice("A"));
        f.fake->holdRequests();
        QCoro::Task<> pump = engine->pump();
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 1; }));

        const auto listed = awaitOutcome(engine->outgoingRequests());
        QVERIFY2(listed.succeeded(), qPrintable(listed.errorRendering()));
        // A is still listed: a request leaves the list when it is marked as sent, not when it goes
        // out.
        QCOMPARE(listed.value->size(), 1);
        QVERIFY(engine->pumpInFlight());

        QVERIFY(f.fake->respond(f.fake->requests().first().id, 200));
        QVERIFY(awaitOutcome(finished(std::move(pump))).succeeded());
        // Every engine call ran on the one executor thread, never two at once.
        QCOMPARE(f.script->threads.size(), 1);
        QVERIFY(!f.script->threads.contains(QThread::currentThread()));
        QCOMPARE(f.script->mostCallsRunning.load(), 1);
    }

    void droppedEngineLivesUntilItsPumpEnds()
    {
        auto engine = f.scriptedEngine();
        const std::weak_ptr<CryptoEngine> watch = engine;
        f.script->add(toDevice("A"));
        f.fake->holdRequests();
        QCoro::Task<> pump = engine->pump();
        QVERIFY(waitUntil([&] { return f.fake->requests().size() == 1; }));

        // The session lets go of the engine (a reconnect, a sign-out) while the pump waits.
        engine.reset();
        // The suspended pump holds its own reference; otherwise the answer below would resume code
        // on a destroyed engine.
        QVERIFY(!watch.expired());
        QVERIFY(f.fake->respond(f.fake->requests().first().id, 200));
        const auto outcome = awaitOutcome(finished(std::move(pump)));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));
        QCOMPARE(f.script->markedIds(), QStringList{"A"});
        // The pump's reference ended with the pump; one kept anywhere else would leave the engine
        // alive here.
        QVERIFY(watch.expired());
    }

    void engineThatNeverSettlesStopsAtTheCap()
    {
        const auto engine = f.scriptedEngine();
        f.script->add(toDevice("req-0"));
        // Each mark adds a successor, so the list never runs empty: mid(4) of req-0 is 0, and
        // req-1 is appended.
        f.script->afterMark = [](ScriptedCryptoMachine::Script &script, const ScriptedCryptoMachine::Marked &marked) {
            script.pending.append(toDevice(QStringLiteral("req-%1").arg(marked.requestId.mid(4).toInt() + 1)));
        };
        f.fake->setFallbackRequestHandler([](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });

        const auto outcome = awaitOutcome(finished(engine->pump()));
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));

        QStringList expected;
        // Passes 0 to 19 send req-0 to req-19. Marking req-19 adds req-20, which is never listed,
        // as the run ends after 20 listings.
        for (int pass = 0; pass < 20; ++pass)
            expected.append(toDevicePrefix + QStringLiteral("req-%1").arg(pass));
        QCOMPARE(f.requestPaths(), expected);
        QCOMPARE(f.script->listCount(), 20);
        QCOMPARE(passLines().size(), 20);
        QCOMPARE(passLines().last(), QString("🔐 pump pass 19: 1 outgoing request(s)"));
        // Reaching the cap is logged, not thrown: the outcome above is a success. The pass lines
        // are not at INFO, so they don't show here.
        QCOMPARE(f.log->messages(AppLog::Level::Info), QStringList{capLine});
        QVERIFY(!engine->pumpInFlight());
    }

    void emptyListEndsTheRun_data()
    {
        QTest::addColumn<QByteArray>("verbose");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("verbose") << QByteArray("1") << QStringList{"🔐 pump pass 0: 0 outgoing request(s)"};
        QTest::newRow("quiet") << QByteArray("0") << QStringList{};
    }

    void emptyListEndsTheRun()
    {
        QFETCH(QByteArray, verbose);
        QFETCH(QStringList, lines);
        qputenv("KESTREL9_VERBOSE", verbose);
        const auto engine = f.scriptedEngine();
        QVERIFY(awaitOutcome(finished(engine->pump())).succeeded());
        // Takes the log unfiltered, so neither row tolerates a further line; in the quiet row even
        // the pass line must be gone.
        QCOMPARE(f.log->messages(), lines);
        QCOMPARE(f.script->listCount(), 1);
        QVERIFY(f.fake->requests().isEmpty());
    }

    void failedSendEndsThePassAndTheNextPumpListsAfresh()
    {
        const auto engine = f.scriptedEngine();
        f.script->add(toDevice("A"));
        f.script->add(toDevice("B"));
        f.script->add(toDevice("C"));
        int statusForB = 500;
        // statusForB is captured by reference, so setting it later changes the answer without a
        // new handler.
        f.fake->setFallbackRequestHandler([&statusForB](const FakeGatewayRequest &request) {
            return FakeGatewayReply::json(request.path.endsWith("/B") ? statusForB : 200, QJsonObject());
        });

        const auto failed = awaitOutcome(finished(engine->pump()));
        QCOMPARE(failed.errorRendering(), AppError::httpStatus(500).rendering());
        QVERIFY(!engine->pumpInFlight());
        // The 500 for B stops the pass before C goes out, but A, answered before it, stays marked.
        QCOMPARE(f.requestPaths(), (QStringList{toDevicePrefix + "A", toDevicePrefix + "B"}));
        QCOMPARE(f.script->markedIds(), QStringList{"A"});

        statusForB = 200;
        QVERIFY(awaitOutcome(finished(engine->pump())).succeeded());
        // The four requests are A and B from the failed pump, then B and C. A isn't repeated
        // because its mark survived the failure.
        QCOMPARE(f.requestPaths(), (QStringList{toDevicePrefix + "A", toDevicePrefix + "B", toDevicePrefix + "B",
                                                toDevicePrefix + "C"}));
        QCOMPARE(f.script->markedIds(), (QStringList{"A", "B", "C"}));
    }

    void engineFailuresAreReportedUnderTheCallsLabel_data()
    {
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QString>("site");
        QTest::newRow("listing") << true << "CryptoEngine.outgoingRequests";
        QTest::newRow("marking") << false << "CryptoEngine.markRequestAsSent";
    }

    void engineFailuresAreReportedUnderTheCallsLabel()
    {
        QFETCH(bool, listingFails);
        QFETCH(QString, site);
        const auto engine = f.scriptedEngine();
        const EngineError failure(EngineError::Status::ResponseParse, QStringLiteral("bad answer"));
        // Listing fails before anything is sent; marking fails after the gateway has accepted A,
        // so the two rows cover both sides of the send.
        if (listingFails)
            f.script->listFailure = failure;
        else
            f.script->markFailure = failure;
        f.script->add(toDevice("A"));
        f.fake->setFallbackRequestHandler([](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });

        const auto outcome = awaitOutcome(finished(engine->pump()));
        QVERIFY(outcome.error.has_value());
        QCOMPARE(outcome.error->kind(), AppError::Kind::Unexpected);
        QCOMPARE(outcome.error->underlying()->typeName, QString("EngineError"));
        QCOMPARE(outcome.error->underlying()->description, QString("bad answer"));
        const auto reports = f.crashReports->reports();
        // One failure gives one report, under the label of the call that failed, even though the
        // error also leaves through pump().
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().site(), site);
        QVERIFY(!engine->pumpInFlight());
        QVERIFY(f.script->markedIds().isEmpty());
    }

    void constructionFailures_data()
    {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("rendering");
        QTest::addColumn<QStringList>("sites");
        // A cancellation is not an engine failure, so it becomes an AppError but leaves no report.
        QTest::newRow("cancellation") << true << "cancelled" << QStringList{};
        QTest::newRow("engine error") << false << "unexpected(EngineError: \"disk full\")"
                                      << QStringList{"CryptoEngine.init.machine"};
    }

    void constructionFailures()
    {
        QFETCH(bool, cancelled);
        QFETCH(QString, rendering);
        QFETCH(QStringList, sites);
        try {
            // The last argument supplies the machine. It throws in both rows, so the constructor
            // has to throw as well and no engine comes to exist.
            CryptoEngine engine(FakeGateway::defaultUserId, FakeGateway::defaultDeviceId, f.home.path(), f.client,
                                [cancelled](const QString &, const QString &, const QString &) -> std::unique_ptr<CryptoMachine> {
                                    if (cancelled)
                                        throw TaskCancelled();
                                    throw EngineError(EngineError::Status::Store, QStringLiteral("disk full"));
                                });
            QFAIL("the engine opened");
        } catch (const AppError &error) {
            // Only AppError is caught, so this also proves that TaskCancelled and EngineError
            // don't leave the constructor unconverted.
            QCOMPARE(error.rendering(), rendering);
        }
        QStringList reported;
        for (const auto &report : f.crashReports->reports())
            reported.append(report.site());
        QCOMPARE(reported, sites);
        // The log sink went in before the engine was tried, and stays.
        QVERIFY(CryptoEngine::loggerInstalled());
    }

    void constructionInstallsTheEngineLogSink()
    {
        const auto first = f.scriptedEngine();
        QVERIFY(CryptoEngine::loggerInstalled());
        // A second engine opens as well, although the engine accepts only one sink per process...
        const auto second = f.scriptedEngine();
        // ...which is the one the first construction installed.
        try {
            // The sink belongs to the process and may date from a construction in an earlier test;
            // either way this direct call must be refused.
            EngineMachine::setLogger([](const QString &) {});
            QFAIL("a second sink was accepted");
        } catch (const EngineError &error) {
            QCOMPARE(error.status(), EngineError::Status::LoggerAlreadySet);
        }
    }
};

QTEST_GUILESS_MAIN(TestCryptoEnginePump)
#include "tst_cryptoenginepump.moc"
