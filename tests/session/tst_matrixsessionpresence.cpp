/*
 * Runs a real MatrixSession against a fake gateway and checks two things it sends: "ui_state"
 * frames that say whether the application is in the foreground, and the request that registers a
 * push token. The foreground flag comes from two fakes, the screen lock and the application's
 * activity. Presence changes run as queued tasks, so a test drains the posted events before it
 * looks, and settle() adds a marker frame to know that earlier frames have arrived. Pusher
 * outcomes are read from the request the fake received, the log lines and the crash reports. The
 * gateway, the fakes, the session and the log are rebuilt for each test, while the crash recorder
 * is shared and only cleared.
 */
#include "session/MatrixSession.h"
#include "session/GatewayConnection.h"

#include "telemetry/NonFatalReporter.h"
#include "gateway/GatewayClient.h"
#include "gateway/MatrixEnvironment.h"
#include "core/BundleInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "AwaitTask.h"
#include "FakeApplicationActivity.h"
#include "FakeGateway.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "RecordingCrashReporting.h"
#include "TaskOutcome.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Used both to script the reply and to filter the received requests, so the two cannot drift
// apart.
const QString pusherPath = QStringLiteral("/_matrix/client/v3/pushers/set");
const QString pushToken = QStringLiteral("a1b2c3d4e5f6");

// The user and device given here come back as "@u:t|DEV" in expectedBody(), so the two have to
// change together.
MatrixCredentialStore::Stored credentials(const QUrl &gatewayURL)
{
    return {QStringLiteral("tok-9f8e"), QStringLiteral("@u:t"), QStringLiteral("DEV"), gatewayURL.toString()};
}

} // namespace

// Presence reports ("ui_state") and the pusher registration, against the fake gateway.
class TestMatrixSessionPresence : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<FakeGateway> fake;
    // The session gets plain pointers to this and to `application`, so both must outlive it;
    // cleanup() destroys them in that order.
    std::unique_ptr<FakeScreenLockMonitor> screen;
    std::unique_ptr<FakeApplicationActivity> application;
    std::unique_ptr<MatrixSession> session;
    std::unique_ptr<LogCapture> log;
    // Handed to the process-wide reporter once in initTestCase(), so init() clears this object and
    // must not replace it: the reporter would go on writing to the old one.
    std::shared_ptr<RecordingCrashReporting> crashReports;
    // Starts at the clock's epoch and moves on two hours each time the reporter reads it; the real
    // time plays no part.
    std::chrono::system_clock::time_point reporterNow;
    // Markers sent by settle() since the last connectNewGateway().
    int markers = 0;

    // Gives the session a new gateway client, connected to the fake.
    void connectNewGateway()
    {
        // The client is installed in the session before it connects, so the session already knows
        // it when the first frames arrive.
        session->connection().setGateway(session->makeGatewayClient(credentials(fake->url()), fake->url()));
        const auto outcome = awaitOutcome(session->connection().gateway()->connect());
        // QVERIFY2 returns from this helper only. The test is marked as failed, but the calling
        // test function runs on.
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));
        markers = 0;
    }

    // Runs every queued presence task, then makes sure every frame they sent has reached the fake:
    // frames travel in order, so once a marker sent afterwards has arrived, so has everything before.
    void settle()
    {
        // Without this the marker could leave before a report that is still waiting in the event
        // queue, and would prove nothing about it.
        QCoreApplication::sendPostedEvents();
        session->connection().gateway()->sendFrame(QJsonObject{{"t", "marker"}});
        // The count goes up with each call, so a second settle() on the same client waits for two
        // markers and is not satisfied by the first.
        QVERIFY(fake->waitForFrames("marker", ++markers));
    }

    // The foreground values in the order they arrived. Connections are numbered from 0, so
    // reports(1) reads those of the second one.
    QList<bool> reports(int connection = -1) const
    {
        QList<bool> values;
        for (const QJsonObject &frame : fake->frames("ui_state", connection)) {
            // QJsonObject returns its keys sorted, so this comparison holds whatever order the
            // members were sent in.
            if (frame.keys() != QStringList{"foreground", "t"})
                return {}; // anything more than the two members fails the comparison
            values.append(frame.value("foreground").toBool());
        }
        return values;
    }

    // Filters by path alone; the HTTP method is left for the test to check.
    QList<FakeGatewayRequest> pusherRequests() const
    {
        QList<FakeGatewayRequest> found;
        for (const FakeGatewayRequest &request : fake->requests())
            if (request.path == pusherPath)
                found.append(request);
        return found;
    }

    // Has to be called before the request arrives. The status is captured by value because the
    // handler runs long after this function has returned.
    void answerPusherWith(int status)
    {
        fake->onRequest("POST", pusherPath, [status](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(status, QJsonObject{});
        });
    }

    // The whole body is compared, so a missing or an additional member fails the test as much as a
    // wrong value does.
    QJsonObject expectedBody(const QString &appId, bool withAccount) const
    {
        QJsonObject data{{"url", MatrixEnvironment::pushGatewayURL()}, {"format", "event_id_only"}};
        // The account is part of the body only if the connection holds credentials, as user and
        // device joined by "|".
        if (withAccount)
            data.insert("account_id", "@u:t|DEV");
        return QJsonObject{
            {"pushkey", pushToken},         {"kind", "http"},
            {"app_id", appId},              {"app_display_name", "kestrel9"},
            {"device_display_name", "kestrel9 Mac"}, {"lang", "en"},
            {"data", data},
        };
    }

    // Successes come before failures whatever their order in time. The tests expect one line or
    // none, so a single comparison also proves that the other kind is absent.
    QStringList pusherLines() const
    {
        return log->startingWith("✅ APNs pusher") + log->startingWith("❌ pusher set failed");
    }

private slots:
    void initTestCase()
    {
        crashReports = std::make_shared<RecordingCrashReporting>();
        // The reporter is a shared object that outlives the single test, so its client and clock
        // are set once for the whole run.
        NonFatalReporter::shared().setClient(crashReports);
        // Every test may report the same error again: a clock that jumps past the hourly limit.
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
    }

    void init()
    {
        // Also undoes verboseOffWritesNoPresenceLine(), whose "0" would otherwise silence the
        // presence lines that other tests look for.
        qunsetenv("KESTREL9_VERBOSE");
        // No bundle identifier unless a test sets one.
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::shortVersionKey, "1.0"}});
        // A token left by an earlier test would make withoutAStoredTokenNothingIsRegistered()
        // register one.
        UserDefaults::standard().remove(PresenceReporter::pushDeviceTokenKey);
        fake = std::make_unique<FakeGateway>();
        QVERIFY(fake->listen());
        screen = std::make_unique<FakeScreenLockMonitor>();
        // The application starts active and the screen unlocked, so the first report of an
        // untouched session is true.
        application = std::make_unique<FakeApplicationActivity>(true);
        session = std::make_unique<MatrixSession>(MatrixSession::PresenceSources{screen.get(), application.get()});
        // Created after the session, so the tests that expect an empty log look only at what they
        // caused themselves.
        log = std::make_unique<LogCapture>();
        crashReports->clear();
    }

    // The order matters: the log goes first so that teardown is not captured, then the session
    // before the two sources it points to, and the gateway last so that the client still has its
    // peer while it closes.
    void cleanup()
    {
        log.reset();
        session.reset();
        application.reset();
        screen.reset();
        fake.reset();
        BundleInfo::resetForTesting();
    }

    void constructionSendsNothing()
    {
        connectNewGateway();
        settle();
        QCOMPARE(reports(), QList<bool>{});
        // The value is an optional: this checks that nothing was reported, which is different from
        // having reported false.
        QVERIFY(!session->presence().lastReportedForeground());
    }

    // The flag is true only while the application is active and the screen is unlocked. Each step
    // changes one of the two inputs and then compares the complete history, so an extra report
    // shows as much as a missing one.
    void foregroundChangesAreReportedOnce()
    {
        connectNewGateway();
        session->presence().reportForegroundState();
        settle();
        QCOMPARE(reports(), QList<bool>{true});

        screen->lock();
        settle();
        QCOMPARE(reports(), (QList<bool>{true, false}));
        QVERIFY(log->contains("📲 ui_state change → foreground=false (appActive=true unlocked=false)"));

        screen->unlock();
        settle();
        QCOMPARE(reports(), (QList<bool>{true, false, true}));

        // A second lock without an unlock in between does nothing.
        screen->lock();
        screen->lock();
        settle();
        QCOMPARE(reports(), (QList<bool>{true, false, true, false}));

        // Resigning while locked changes the application's flag but not the foreground flag.
        application->setActive(false);
        settle();
        // The input is recorded even though the combined flag stayed false and no frame was sent.
        QVERIFY(!session->presence().appActive());
        QCOMPARE(reports(), (QList<bool>{true, false, true, false}));

        // Unlocking now still leaves the application in the background.
        screen->unlock();
        settle();
        QVERIFY(session->presence().deviceUnlocked());
        // Unlocked but inactive is still false, the same as the last report, so the count stays at
        // four.
        QCOMPARE(reports().size(), 4);
        // Now both inputs are true again, which gives the fifth report.
        application->setActive(true);
        settle();
        QCOMPARE(reports(), (QList<bool>{true, false, true, false, true}));
    }

    void aNewGatewayClientHearsTheFlagAgain()
    {
        connectNewGateway();
        session->presence().reportForegroundState();
        // The same value for the same client: this second call must add no frame.
        session->presence().reportForegroundState();
        settle();
        QCOMPARE(reports(), QList<bool>{true});

        // The flag is still true, but what was reported to the old client does not count for the
        // new one.
        connectNewGateway();
        QCOMPARE(fake->connectionCount(), 2);
        session->presence().reportForegroundState();
        settle();
        QCOMPARE(reports(1), QList<bool>{true});
    }

    void withoutAGatewayTheFlagIsOnlyRecorded()
    {
        screen->lock();
        // settle() cannot be used here, as there is no client to send a marker through.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(session->presence().lastReportedForeground(), std::optional(false));
        QVERIFY(log->contains("📲 ui_state change → foreground=false (appActive=true unlocked=false)"));

        // The first client gets the recorded flag, though it did not change.
        connectNewGateway();
        // Switching to a client has emptied the record of the last report, so the unchanged false
        // counts as news and is sent.
        session->presence().reportForegroundState();
        settle();
        QCOMPARE(reports(), QList<bool>{false});
    }

    void verboseOffWritesNoPresenceLine()
    {
        // Set after init() has built the session, so this works only as long as the setting is not
        // read during construction.
        qputenv("KESTREL9_VERBOSE", "0");
        screen->lock();
        QCoreApplication::sendPostedEvents();
        // The variable silences the line only; the flag is recorded as usual.
        QCOMPARE(session->presence().lastReportedForeground(), std::optional(false));
        QVERIFY(log->startingWith("📲").isEmpty());
    }

    void theGatewayAsksThroughTheProvider()
    {
        screen->lock();
        QCoreApplication::sendPostedEvents();
        // The lock has recorded false, but a new client empties that record. This lets the check
        // below tell an answer to a ping from a report: an answer would leave the record empty.
        connectNewGateway();
        QVERIFY(fake->send(QJsonObject{{"t", "ui_ping"}}));
        QVERIFY(fake->waitForFrames("ui_state", 1));
        QCOMPARE(reports(), QList<bool>{false});
        // Answering does not count as a report.
        QVERIFY(!session->presence().lastReportedForeground());

        screen->unlock();
        QCoreApplication::sendPostedEvents();
        // Waiting for this frame before the next ping makes sure that the third one is the answer
        // and not the report.
        QVERIFY(fake->waitForFrames("ui_state", 2)); // the unlock's own report
        QVERIFY(fake->send(QJsonObject{{"t", "ui_ping"}}));
        QVERIFY(fake->waitForFrames("ui_state", 3));
        QCOMPARE(reports(), (QList<bool>{false, true, true}));

        // Once the session is gone the client answers false, and presence changes go nowhere.
        const std::shared_ptr<GatewayClient> client = session->connection().gateway();
        // The local pointer keeps the client and its socket alive beyond the session, so the ping
        // below still gets an answer.
        session.reset();
        screen->lock();
        application->setActive(false);
        QCoreApplication::sendPostedEvents();
        QVERIFY(fake->send(QJsonObject{{"t", "ui_ping"}}));
        QVERIFY(fake->waitForFrames("ui_state", 4));
        QCOMPARE(reports(), (QList<bool>{false, true, true, false}));
    }

    // A missing and an empty identifier must both lead to the fallback app id. The column is a
    // QVariant because a QString could not keep the two cases clearly apart.
    void aNewTokenRegistersThePusher_data()
    {
        QTest::addColumn<bool>("withCredentials");
        QTest::addColumn<QVariant>("bundleIdentifier"); // invalid: the bundle has none
        QTest::addColumn<QString>("appId");
        QTest::newRow("credentials") << true << QVariant("com.example.k9") << "com.example.k9";
        QTest::newRow("no credentials") << false << QVariant("com.example.k9") << "com.example.k9";
        QTest::newRow("no identifier") << true << QVariant() << "com.brisklab.kestrelmb";
        QTest::newRow("empty identifier") << true << QVariant("") << "com.brisklab.kestrelmb";
    }

    void aNewTokenRegistersThePusher()
    {
        QFETCH(bool, withCredentials);
        QFETCH(QVariant, bundleIdentifier);
        QFETCH(QString, appId);
        QVariantMap bundle{{BundleInfo::shortVersionKey, "1.0"}};
        // QVariant("") is valid, so the empty identifier is put into the bundle; only QVariant()
        // leaves the key out.
        if (bundleIdentifier.isValid())
            bundle.insert(BundleInfo::identifierKey, bundleIdentifier);
        BundleInfo::overrideForTesting(bundle);
        answerPusherWith(200);
        connectNewGateway();
        // The client was built with credentials in either case. It is the connection's own copy
        // that decides whether the body names the account.
        if (withCredentials)
            session->connection().setCredentials(credentials(fake->url()));

        // The token must be stored before the notification goes out: the notification carries no
        // token, so the observer has to read it from the defaults.
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, pushToken);
        NotificationCenter::defaultCenter().post(PresenceReporter::pushDeviceTokenDidChangeNotification);
        // The line is written once the answer is in, so the request has been recorded by the time
        // the checks below run.
        QVERIFY(waitUntil([&] { return !pusherLines().isEmpty(); }));

        QCOMPARE(pusherLines(), QStringList{"✅ APNs pusher registered (app_id=" + appId + ")"});
        const QList<FakeGatewayRequest> requests = pusherRequests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QStringLiteral("POST"));
        QCOMPARE(requests[0].body, std::optional(expectedBody(appId, withCredentials)));
        QVERIFY(crashReports->reports().isEmpty());
    }

    // 199 and 300 lie just outside the range that counts as success, 200 and 299 are its ends.
    void pusherAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("200") << 200 << "✅ APNs pusher registered (app_id=com.brisklab.kestrelmb)";
        QTest::newRow("299") << 299 << "✅ APNs pusher registered (app_id=com.brisklab.kestrelmb)";
        QTest::newRow("199") << 199 << "❌ pusher set failed: HTTP 199";
        QTest::newRow("300") << 300 << "❌ pusher set failed: HTTP 300";
        QTest::newRow("403") << 403 << "❌ pusher set failed: HTTP 403";
        QTest::newRow("500") << 500 << "❌ pusher set failed: HTTP 500";
    }

    void pusherAnswers()
    {
        QFETCH(int, status);
        QFETCH(QString, line);
        answerPusherWith(status);
        connectNewGateway();
        // Calls the registration directly, so no token has to be stored. As a failure does not
        // come out of the task, the log line and the crash report are the two places to see it.
        awaitTask(session->presence().registerPusher(pushToken)); // never throws
        QCOMPARE(pusherLines(), QStringList{line});
        const bool failed = status < 200 || status > 299;
        QCOMPARE(crashReports->reports().size(), failed ? 1 : 0);
        if (failed)
            QCOMPARE(crashReports->reports()[0].site(), QStringLiteral("MatrixSession.pusherSet"));
    }

    void aFailedRequestIsReportedAndLogged()
    {
        // A client that never connected has no socket: the request fails at once.
        session->connection().setGateway(session->makeGatewayClient(credentials(fake->url()), fake->url()));
        awaitTask(session->presence().registerPusher(pushToken)); // never throws
        QCOMPARE(pusherLines(), QStringList{"❌ pusher set failed: notReady"});
        QCOMPARE(crashReports->reports().size(), 1);
        // The same site as for a refused status, so a request that never left and one that was
        // turned down are reported alike.
        QCOMPARE(crashReports->reports()[0].site(), QStringLiteral("MatrixSession.pusherSet"));
    }

    void aDroppedClientStillFinishesTheRegistration()
    {
        // Requests now stay unanswered until respond() names them, which keeps the registration
        // open while the client is replaced.
        fake->holdRequests();
        connectNewGateway();
        auto registration = session->presence().registerPusher(pushToken);
        // The request must have reached the gateway before the client is dropped; otherwise this
        // would test a request that was never sent.
        QVERIFY(waitUntil([&] { return pusherRequests().size() == 1; }));
        // The session moves on to another client; the first one keeps the request going.
        session->connection().setGateway(nullptr);
        QVERIFY(fake->respond(pusherRequests()[0].id, 200));
        awaitTask(std::move(registration));
        QCOMPARE(pusherLines(), QStringList{"✅ APNs pusher registered (app_id=com.brisklab.kestrelmb)"});
    }

    void withoutAGatewayNothingIsSentOrLogged()
    {
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, pushToken);
        NotificationCenter::defaultCenter().post(PresenceReporter::pushDeviceTokenDidChangeNotification);
        QCoreApplication::sendPostedEvents();
        // The notification above tests the observer's way, this call the direct one. Both must end
        // quietly without a client.
        awaitTask(session->presence().registerPusher(pushToken));
        QVERIFY(pusherLines().isEmpty());
        QVERIFY(log->messages().isEmpty());
    }

    void withoutAStoredTokenNothingIsRegistered()
    {
        answerPusherWith(200);
        connectNewGateway();
        NotificationCenter::defaultCenter().post(PresenceReporter::pushDeviceTokenDidChangeNotification);
        // Runs the queued task and waits for a marker sent after it, so the empty lists below mean
        // "not sent" and not "not yet sent".
        settle();
        QVERIFY(pusherRequests().isEmpty());
        QVERIFY(pusherLines().isEmpty());
    }

    void theTokenObserverEndsWithTheSession()
    {
        answerPusherWith(200);
        connectNewGateway();
        // Held so that the connection survives the session and can carry the marker that closes
        // the test.
        const std::shared_ptr<GatewayClient> client = session->connection().gateway();
        UserDefaults::standard().setValue(PresenceReporter::pushDeviceTokenKey, pushToken);
        NotificationCenter::defaultCenter().post(PresenceReporter::pushDeviceTokenDidChangeNotification);
        // Gone before its queued task ran: the task does nothing.
        session.reset();
        // The task is still in the queue when the session goes, so it runs here and has to notice
        // that its session no longer exists.
        QCoreApplication::sendPostedEvents();
        client->sendFrame(QJsonObject{{"t", "marker"}});
        // The first marker on this connection, as settle() needs a session and was not used.
        QVERIFY(fake->waitForFrames("marker", 1));
        QVERIFY(pusherRequests().isEmpty());
    }
};

// No GUI application is needed, because activity and screen lock come from fakes.
QTEST_GUILESS_MAIN(TestMatrixSessionPresence)
#include "tst_matrixsessionpresence.moc"
