/*
 * Runs the analytics client against an HTTP server on this machine and checks what is queued,
 * sent, kept and dropped. Each test builds a client on a storage folder, calls setup, captures
 * events and waits for uploadFinished before it reads the requests the server recorded. The queue,
 * the identity and the super properties live in the storage folder, so a second client on the same
 * folder stands for the next run of the app. Most uploads need a running event loop, which the
 * waits on the signal spy provide.
 */
#include "telemetry/HttpAnalyticsClient.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

QJsonObject bodyOf(const FakeHttpRequest &request)
{
    // A body that is not valid JSON gives a null document and so an empty object; a malformed
    // upload then shows up as missing values in the comparisons.
    return QJsonDocument::fromJson(request.body).object();
}

// Event names of every batch the server received, one list per request.
QList<QStringList> batches(const FakeHttpServer &server)
{
    QList<QStringList> result;
    for (const auto &request : server.requests("POST", "/batch/")) {
        QStringList names;
        for (const auto &event : bodyOf(request).value("batch").toArray())
            names.append(event.toObject().value("event").toString());
        // Keeping one inner list per request lets a comparison check which events travelled
        // together as well as their order: {{"a"}, {"b"}} and {{"a", "b"}} are different results.
        result.append(names);
    }
    return result;
}

} // namespace

class TestHttpAnalyticsClient : public QObject
{
    Q_OBJECT

    TestHome home;
    QString storage;
    std::unique_ptr<FakeHttpServer> server;

    // With the default flushAt of 1 a single capture is enough to cause an upload. Tests that pass
    // 100 never reach the count and so control the upload by flush or by the interval. The 60
    // second interval is longer than the 5 seconds a signal spy waits by default, so the timer
    // plays no part unless a test shortens it.
    AnalyticsClient::Configuration configuration(int flushAt = 1) const
    {
        AnalyticsClient::Configuration c;
        c.apiKey = "key-1";
        // The host ends in a slash on purpose of the check: uploads must still arrive at
        // "/batch/", the path that batches() asks for.
        c.host = server->baseUrl().toString() + "/";
        c.flushAt = flushAt;
        c.flushInterval = std::chrono::seconds(60);
        c.personProfiles = AnalyticsClient::PersonProfiles::Always;
        return c;
    }

private slots:
    // Qt Test calls this before each test function and each data row. The folder carries the
    // function's name, so a queue or identity left by one test is not picked up by another; rows
    // of the same function do share a folder. The handler accepts everything, and tests that need
    // other answers enqueue them.
    void init()
    {
        storage = home.path() + "/analytics-" + QTest::currentTestFunction();
        server = std::make_unique<FakeHttpServer>();
        QVERIFY(server->listen());
        server->setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "{\"status\":1}"); });
    }

    void eventsArriveBatchedWithSuperProperties()
    {
        HttpAnalyticsClient client(storage);
        client.setup(configuration());
        client.identify("CLIENT-ID");
        client.registerSuperProperties({{"platform", "macos"}, {"environment", "dev"}});
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        // The first capture already meets flushAt, yet all three events are expected in one batch.
        // The upload therefore has to start from the event loop, here inside finished.wait(), and
        // not within capture itself.
        client.capture("app_opened", {{"app_version", "1.2"}});
        // Sets a key that is also a super property. The event's own value has to win, so this
        // event carries "mine" while the one before it carries the registered "dev".
        client.capture("settings_opened", {{"environment", "mine"}});
        // A screen view travels as an ordinary event named "$screen", with the screen's name in
        // the "$screen_name" property.
        client.screen("settings", {});
        QVERIFY(finished.wait());
        QCOMPARE(finished.takeFirst().at(0).toBool(), true);

        QCOMPARE(batches(*server), (QList<QStringList>{{"app_opened", "settings_opened", "$screen"}}));
        const FakeHttpRequest request = server->requests().first();
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject body = bodyOf(request);
        QCOMPARE(body.value("api_key").toString(), QString("key-1"));
        QVERIFY(!body.value("sent_at").toString().isEmpty());
        const QJsonArray events = body.value("batch").toArray();
        QSet<QString> uuids;
        for (const auto &value : events) {
            const QJsonObject event = value.toObject();
            QCOMPARE(event.value("distinct_id").toString(), QString("CLIENT-ID"));
            QVERIFY(QDateTime::fromString(event.value("timestamp").toString(), Qt::ISODateWithMs).isValid());
            uuids.insert(event.value("uuid").toString());
            const QJsonObject properties = event.value("properties").toObject();
            QCOMPARE(properties.value("platform").toString(), QString("macos"));
            QCOMPARE(properties.value("$process_person_profile").toBool(), true);
        }
        // Three distinct values show that each event has its own uuid; a uuid shared by the batch
        // would leave one.
        QCOMPARE(uuids.size(), 3);
        QCOMPARE(events[0].toObject().value("properties").toObject().value("app_version").toString(), QString("1.2"));
        QCOMPARE(events[0].toObject().value("properties").toObject().value("environment").toString(), QString("dev"));
        QCOMPARE(events[1].toObject().value("properties").toObject().value("environment").toString(), QString("mine"));
        QCOMPARE(events[2].toObject().value("properties").toObject().value("$screen_name").toString(), QString("settings"));
        QCOMPARE(client.queuedCount(), 0);
        // After a full delivery the queue file is removed, not left behind empty.
        QVERIFY(!QFile::exists(storage + "/queue.jsonl"));
    }

    void serverDownKeepsEventsForTheNextRun()
    {
        server->close(); // connections are refused
        {
            // The inner block destroys the first client before another opens the same folder, as
            // happens between two runs of the app.
            HttpAnalyticsClient client(storage);
            client.setup(configuration());
            client.identify("CLIENT-ID");
            QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
            client.capture("app_opened", {});
            QVERIFY(finished.wait());
            QCOMPARE(finished.takeFirst().at(0).toBool(), false);
            client.capture("app_closed", {});
            QVERIFY(finished.wait());
            // The second upload fails as well, and neither event is lost or stored twice.
            QCOMPARE(client.queuedCount(), 2);
        }
        QVERIFY(server->listenAgain());
        HttpAnalyticsClient restarted(storage);
        // The identity is available before setup, so it comes from the storage folder and not from
        // the configuration.
        QCOMPARE(restarted.distinctId(), QString("CLIENT-ID"));
        QSignalSpy finished(&restarted, &HttpAnalyticsClient::uploadFinished);
        // Nothing is captured or flushed on this client: setup alone has to start the upload of
        // the restored events. The spy is created first so that the signal cannot be missed.
        restarted.setup(configuration());
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server), (QList<QStringList>{{"app_opened", "app_closed"}}));
        QCOMPARE(restarted.queuedCount(), 0);
    }

    // A failed upload keeps its events; the next one carries them with the newer ones, once.
    void failedBatchIsRetriedWithNewerEvents()
    {
        // The answers are used in order: the first upload gets 503 and the second 200.
        server->enqueue("POST", "/batch/", {FakeHttpResponse::json(503, "{}"), FakeHttpResponse::json(200, "{}")});
        HttpAnalyticsClient client(storage);
        client.setup(configuration());
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        LogCapture log;
        client.capture("a", {});
        // The first upload must be over before "b" is captured. Otherwise both events could leave
        // in the first batch and the retry would not be visible.
        QVERIFY(finished.wait());
        QVERIFY(log.contains("📊 analytics upload failed (HTTP 503), 1 events stay queued"));
        client.capture("b", {});
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server), (QList<QStringList>{{"a"}, {"a", "b"}}));
        QCOMPARE(client.queuedCount(), 0);
    }

    // A 400 is final where a 503 is temporary: the refused event leaves the queue at once, so the
    // next batch holds "b" alone and not "a" and "b".
    void refusedBatchIsDropped()
    {
        server->enqueue("POST", "/batch/", {FakeHttpResponse::json(400, "{}"), FakeHttpResponse::json(200, "{}")});
        HttpAnalyticsClient client(storage);
        client.setup(configuration());
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        LogCapture log;
        client.capture("a", {});
        QVERIFY(finished.wait());
        QCOMPARE(client.queuedCount(), 0);
        QVERIFY(log.contains("📊 analytics upload refused (HTTP 400), dropped 1 events"));
        client.capture("b", {});
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server), (QList<QStringList>{{"a"}, {"b"}}));
    }

    // Events captured while an upload is under way go in the next batch, right after it.
    void eventsDuringAnUploadFollowIt()
    {
        // The 200 ms delay holds the first upload open long enough for "b" and "c" to be captured
        // during it.
        server->enqueue("POST", "/batch/",
                        {FakeHttpResponse::json(200, "{}").delayedBy(200), FakeHttpResponse::json(200, "{}")});
        HttpAnalyticsClient client(storage);
        client.setup(configuration());
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        client.capture("a", {});
        // Waits until the batch with "a" is really under way. Capturing "b" and "c" any earlier
        // would put them into that same batch.
        QTRY_VERIFY(client.isUploading());
        client.capture("b", {});
        client.capture("c", {});
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(batches(*server), (QList<QStringList>{{"a"}, {"b", "c"}}));
    }

    void intervalUploadsBelowTheCount()
    {
        HttpAnalyticsClient client(storage);
        auto c = configuration(100);
        // One event is far below the count of 100, so the 50 ms timer is the one thing here that
        // can start the upload.
        c.flushInterval = std::chrono::milliseconds(50);
        client.setup(c);
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        client.capture("a", {});
        // The event is still waiting right after capture, which shows that the upload seen below
        // was not triggered by the capture.
        QCOMPARE(client.queuedCount(), 1);
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server), (QList<QStringList>{{"a"}}));
    }

    void explicitFlushSendsAtOnce()
    {
        HttpAnalyticsClient client(storage);
        client.setup(configuration(100));
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        client.capture("a", {});
        client.flush();
        // Unlike capture, flush starts the upload before it returns; no event loop has run between
        // the two lines.
        QVERIFY(client.isUploading());
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server), (QList<QStringList>{{"a"}}));
    }

    // The opt-out sequence: the flushed last event still arrives; nothing after it is queued or sent.
    void optOutAndCloseStopEverythingUntilSetup()
    {
        HttpAnalyticsClient client(storage);
        client.setup(configuration(100));
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        client.capture("last", {});
        // Puts "last" in flight at once. "unsent" is captured behind it and must be discarded by
        // the calls that follow.
        client.flush();
        client.capture("unsent", {});
        client.reset();
        client.optOut();
        client.close();
        // The count is zero although the request with "last" has not been answered yet, and the
        // queue file is gone too, so a later run would find nothing to send.
        QCOMPARE(client.queuedCount(), 0);
        QVERIFY(!QFile::exists(storage + "/queue.jsonl"));
        client.capture("after", {});
        client.flush();
        QCOMPARE(client.queuedCount(), 0);
        // The request already in flight outlives close() and still reports its end.
        QVERIFY(finished.wait());
        // Leaves time for a wrongly started follow-up upload to reach the server before the
        // batches are compared.
        QTest::qWait(50);
        QCOMPARE(batches(*server), (QList<QStringList>{{"last"}}));

        // A new setup is enough to resume after the opt-out and close; optIn is not called here.
        client.setup(configuration());
        client.capture("again", {});
        QVERIFY(finished.wait());
        QCOMPARE(batches(*server).last(), QStringList{"again"});
    }

    void optInResumesCapture()
    {
        HttpAnalyticsClient client(storage);
        client.setup(configuration(100));
        client.optOut();
        client.capture("a", {});
        QCOMPARE(client.queuedCount(), 0);
        client.optIn();
        client.capture("b", {});
        // One event and not two: what was captured while opted out is discarded, not held back
        // until optIn.
        QCOMPARE(client.queuedCount(), 1);
    }

    void identityAndSuperPropertiesPersistUntilReset()
    {
        {
            HttpAnalyticsClient client(storage);
            const QString anonymous = client.distinctId();
            QVERIFY(!anonymous.isEmpty());
            // An anonymous id belongs to its storage folder, so a client on another folder gets a
            // different one.
            QCOMPARE(HttpAnalyticsClient(storage + "-other").distinctId() == anonymous, false);
            client.identify("ID-1");
            client.identify(""); // ignored
            client.registerSuperProperties({{"user_id", "@u:s"}, {"platform", "macos"}});
            client.unregisterSuperProperty("platform");
        }
        HttpAnalyticsClient client(storage);
        QCOMPARE(client.distinctId(), QString("ID-1"));
        client.setup(configuration(100));
        client.capture("a", {});
        // Resets between two captures. "a" is already queued and keeps the properties it had when
        // captured, while "b" gets the new anonymous id and no super properties.
        client.reset();
        QVERIFY(client.distinctId() != QString("ID-1"));
        client.capture("b", {});
        client.flush();
        // Creating the spy after flush misses nothing, because the answer can only be handled once
        // the event loop runs in wait().
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        QVERIFY(finished.wait());
        const QJsonArray events = bodyOf(server->requests().first()).value("batch").toArray();
        const QJsonObject first = events[0].toObject().value("properties").toObject();
        QCOMPARE(first.value("user_id").toString(), QString("@u:s"));
        QVERIFY(!first.contains("platform"));
        QCOMPARE(events[1].toObject().value("distinct_id").toString(), client.distinctId());
        QVERIFY(!events[1].toObject().value("properties").toObject().contains("user_id"));
    }

    void personProfilesOnlyForIdentifiedWhenAsked()
    {
        HttpAnalyticsClient client(storage);
        auto c = configuration(100);
        c.personProfiles = AnalyticsClient::PersonProfiles::IdentifiedOnly;
        client.setup(c);
        client.capture("anonymous", {});
        client.identify("ID");
        client.capture("identified", {});
        client.flush();
        QSignalSpy finished(&client, &HttpAnalyticsClient::uploadFinished);
        QVERIFY(finished.wait());
        const QJsonArray events = bodyOf(server->requests().first()).value("batch").toArray();
        // For an anonymous event the property is left out altogether rather than sent as false.
        // Both events share one batch, so the choice is made per event at capture time.
        QVERIFY(!events[0].toObject().value("properties").toObject().contains("$process_person_profile"));
        QCOMPARE(events[1].toObject().value("properties").toObject().value("$process_person_profile").toBool(), true);
    }

    void onlyHttpsOrThisMachine_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("captures");
        QTest::newRow("https") << "https://ingest.example" << true;
        QTest::newRow("loopback http") << "http://127.0.0.1:1" << true;
        QTest::newRow("remote http") << "http://ingest.example" << false;
        QTest::newRow("not an address") << "ingest.example" << false;
    }
    // A host that is refused turns capture into a no-op, so the queue stays empty and the log says
    // why. The count of 100 keeps the accepted rows from uploading to their made-up hosts.
    void onlyHttpsOrThisMachine()
    {
        QFETCH(QString, host);
        QFETCH(bool, captures);
        HttpAnalyticsClient client(storage);
        auto c = configuration(100);
        c.host = host;
        LogCapture log;
        client.setup(c);
        client.capture("a", {});
        QCOMPARE(client.queuedCount(), captures ? 1 : 0);
        QCOMPARE(log.contains("📊 analytics host must be https (or http on this machine), nothing will be sent"), !captures);
        // Rows share one storage folder. Without this the event queued by the "https" row would
        // still be there for "loopback http", which would then count two instead of one.
        client.optOut();
    }
};

QTEST_GUILESS_MAIN(TestHttpAnalyticsClient)
#include "tst_httpanalyticsclient.moc"
