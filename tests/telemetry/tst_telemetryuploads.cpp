/*
 * Runs the telemetry manager with its real HTTP clients against a local fake server and checks
 * what arrives there. A test gives the manager settings that point at this server, tracks events
 * or captures an error, waits for the upload, then decodes the recorded requests. The test home
 * folder, the server, the install identity and the process-wide manager are shared by the tests,
 * so their order matters: the first test uses up the install event, and the last one leaves
 * collection switched off.
 */
#include "core/AppError.h"
#include "telemetry/HttpAnalyticsClient.h"
#include "telemetry/HttpCrashReportClient.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"
#include "core/BundleInfo.h"
#include "platform/FileSecretStore.h"

#include "FakeHttpServer.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

// The telemetry manager over the real clients, uploading to a local server.
class TestTelemetryUploads : public QObject
{
    Q_OBJECT

    TestHome home;
    FakeHttpServer server;

    QJsonObject settings() const
    {
        return QJsonObject{{"analyticsApiKey", "K"},
                           {"analyticsHost", server.baseUrl().toString()},
                           {"crashReportDsn", QString("http://pub@127.0.0.1:%1/api/1/store/").arg(server.port())}};
    }

    // One entry for each upload request, in the order the server lists them, so the size of the
    // result tells how many uploads were made, not how many events. A body that isn't a JSON
    // object gives an empty array instead of an error.
    QList<QJsonArray> batches() const
    {
        QList<QJsonArray> result;
        for (const auto &request : server.requests("POST", "/batch/"))
            result.append(QJsonDocument::fromJson(request.body).object().value("batch").toArray());
        return result;
    }

    static QStringList names(const QJsonArray &batch)
    {
        QStringList result;
        for (const auto &event : batch)
            result.append(event.toObject().value("event").toString());
        return result;
    }

private slots:
    void initTestCase()
    {
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::identifierKey, "org.example.k9"},
                                                   {BundleInfo::shortVersionKey, "1.2.3"},
                                                   {BundleInfo::buildNumberKey, "45"},
                                                   {BundleInfo::appEnvKey, "prod"}});
        // Must be in place before a manager is configured, so that the install's client id is kept
        // in a file under the test home and not in the user's own keyring.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "{}"); });
    }

    void init() { server.clearRequests(); }

    // The server is down at first: the events stay queued and arrive, batched, once a restarted client finds it up.
    void eventsSurviveAServerOutageAndARestart()
    {
        const QString storage = home.path() + "/analytics-outage";
        // Closed before the client exists, so that its first upload attempt is bound to fail.
        server.close();
        {
            auto analytics = std::make_shared<HttpAnalyticsClient>(storage);
            TelemetryManager telemetry(analytics, std::make_shared<HttpCrashReportClient>(home.path() + "/crash-outage"));
            // The spy is attached before configuring, so an upload that ends early can't be
            // missed.
            QSignalSpy finished(analytics.get(), &HttpAnalyticsClient::uploadFinished);
            telemetry.configureTelemetry(settings());
            telemetry.track(AnalyticsEvent::AppOpened, {{"source", "test"}});
            QVERIFY(finished.wait());
            QCOMPARE(finished.first().at(0).toBool(), false);
            // One event was tracked, yet two are queued: the manager adds app_installed ahead of
            // app_opened on a first run. The failed upload must drop neither.
            QCOMPARE(analytics->queuedCount(), 2);
        }
        // The first manager and client are gone by now, so the second client can know the events
        // only from the storage folder they share.
        QVERIFY(server.listenAgain());
        auto analytics = std::make_shared<HttpAnalyticsClient>(storage);
        TelemetryManager telemetry(analytics, std::make_shared<HttpCrashReportClient>(home.path() + "/crash-outage"));
        QSignalSpy finished(analytics.get(), &HttpAnalyticsClient::uploadFinished);
        telemetry.configureTelemetry(settings());
        QVERIFY(finished.wait());
        // This run tracks nothing itself; an emptied queue shows that the stored events were
        // delivered.
        QTRY_COMPARE(analytics->queuedCount(), 0);

        const auto received = batches();
        // Both events must share one request, in the order they were queued.
        QCOMPARE(received.size(), 1);
        QCOMPARE(names(received.first()), (QStringList{"app_installed", "app_opened"}));
        const QString clientId = InstallIdentity::readClientId().value_or(QString());
        for (const auto &value : received.first()) {
            const QJsonObject event = value.toObject();
            QCOMPARE(event.value("distinct_id").toString(), clientId);
            const QJsonObject properties = event.value("properties").toObject();
            for (const auto &[key, expected] : std::initializer_list<std::pair<QString, QString>>{
                     {"environment", "prod"}, {"build_channel", "production"}, {"distribution_channel", "development"},
                     {"app_version", "1.2.3"}, {"build_number", "45"}, {"platform", "macos"}, {"$lib", "kestrel9-linux"}})
                QCOMPARE(properties.value(key).toString(), expected);
        }
        // Index 1 is app_opened, the event tracked with a source. The property has to survive
        // being stored and loaded again.
        QCOMPARE(received.first()[1].toObject().value("properties").toObject().value("source").toString(), QString("test"));
    }

    // Three events raised without returning to the event loop must leave in a single request. The
    // storage folder is new, yet app_installed is not expected: the outage test, which Qt Test
    // runs first by order of declaration, has already produced it.
    void eventsOfOnePassTravelTogether()
    {
        auto analytics = std::make_shared<HttpAnalyticsClient>(home.path() + "/analytics-batch");
        TelemetryManager telemetry(analytics, std::make_shared<HttpCrashReportClient>(home.path() + "/crash-batch"));
        QSignalSpy finished(analytics.get(), &HttpAnalyticsClient::uploadFinished);
        telemetry.configureTelemetry(settings());
        telemetry.track(AnalyticsEvent::AppOpened);
        // This one call accounts for two of the events: "$set", which carries the user id as a
        // property of the person, and account_linked.
        telemetry.identifyUser("@u:s");
        QVERIFY(finished.wait());
        QCOMPARE(finished.first().at(0).toBool(), true);
        QCOMPARE(batches().size(), 1);
        const QJsonArray batch = batches().first();
        QCOMPARE(names(batch), (QStringList{"app_opened", "$set", "account_linked"}));
        // "$set" carries no base properties of its own; the super properties ride on it as on every event.
        const QJsonObject set = batch[1].toObject().value("properties").toObject();
        // The name occurs twice on purpose: the event is called "$set", and its properties hold an
        // object under the key "$set" too.
        QCOMPARE(set.value("$set").toObject(), (QJsonObject{{"user_id", "@u:s"}}));
        QVERIFY(!set.contains("app_version"));
        QCOMPARE(batch[2].toObject().value("properties").toObject().value("user_id").toString(), QString("@u:s"));
    }

    // The process-wide manager hands its crash-report client to the non-fatal reporter.
    void nonFatalErrorsReachTheCrashReportServer()
    {
        // The crash reports are tagged with the client id once it has been read.
        configureTelemetryNow(TelemetryManager::shared(), settings());
        QVERIFY(TelemetryManager::shared().crashReportsStarted());
        // Drops whatever configuring sent, so that the counts below cover only this test's own
        // error.
        server.clearRequests();
        // Tracked before the error is captured, because the report is expected to carry it as its
        // latest breadcrumb.
        TelemetryManager::shared().track(AnalyticsEvent::AppOpened);

        captureNonFatal(AppError::storage("disk full"), "MatrixSession.saveRoomSnapshot");
        // Runs the event loop until the client has flushed, for up to five seconds; without it the
        // request might not have reached the server yet.
        QVERIFY(QCoro::waitFor(TelemetryManager::shared().crashReportClient().flush(std::chrono::seconds(5))));

        const auto reports = server.requests("POST", "/api/1/store/");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().header("x-report-key"), QByteArray("pub"));
        const QJsonObject report = QJsonDocument::fromJson(reports.first().body).object();
        QCOMPARE(report.value("exception").toObject(), (QJsonObject{{"type", "AppError"}, {"value", "storage(\"disk full\")"}}));
        // The count is 1 because this is the first error captured at this site.
        QCOMPARE(report.value("contexts").toObject().value("app").toObject(),
                 (QJsonObject{{"site", "MatrixSession.saveRoomSnapshot"}, {"count", 1}}));
        QCOMPARE(report.value("release").toString(), QString("org.example.k9@1.2.3+45"));
        QCOMPARE(report.value("environment").toString(), QString("production"));
        const QJsonObject tags = report.value("tags").toObject();
        // The fallback "?" makes a missing client id fail here; an empty fallback would match an
        // absent tag.
        QCOMPARE(tags.value("client_id").toString(), InstallIdentity::readClientId().value_or("?"));
        const QJsonArray crumbs = report.value("breadcrumbs").toArray();
        QVERIFY(!crumbs.isEmpty());
        QCOMPARE(crumbs.last().toObject().value("message").toString(), QString("app_opened"));

        // With consent withdrawn the client is closed: the reporter still counts, nothing is sent.
        TelemetryManager::shared().setCollectionEnabled(false);
        // Cleared after consent is withdrawn, so a report found below can only have been sent
        // since then.
        server.clearRequests();
        captureNonFatal(AppError::storage("other"), "X");
        // There is no signal to wait for when nothing should happen, so the event loop gets 100 ms
        // in which a wrongly sent report could arrive.
        QTest::qWait(100);
        QVERIFY(server.requests("POST", "/api/1/store/").isEmpty());
    }
};

// The network code needs an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestTelemetryUploads)
#include "tst_telemetryuploads.moc"
