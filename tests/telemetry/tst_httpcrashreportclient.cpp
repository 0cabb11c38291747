/*
 * Exercises the crash report client against an HTTP server on this machine, from capture through
 * the stored queue to the upload. A test starts the client with an options callback, captures
 * errors through the capture helper, and lets flush or the event loop deliver them before it
 * inspects the received JSON. Each report is a request of its own, unlike a batch. Scope and
 * breadcrumbs collect in the client between start and close and are added to the reports, while
 * undelivered reports stay in the storage folder for the next client.
 */
#include "telemetry/HttpCrashReportClient.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

QJsonObject bodyOf(const FakeHttpRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Shortens captureError for the tests and leaves the first field of the error empty. The result is
// the report's id, or an empty string when the client is not started. Without a configure callback
// the report has just the client-wide scope.
QString capture(HttpCrashReportClient &client, const QString &type, const QString &description,
                const std::function<void(CrashScope &)> &configure = {})
{
    return client.captureError({{}, type, description}, configure);
}

} // namespace

class TestHttpCrashReportClient : public QObject
{
    Q_OBJECT

    TestHome home;
    QString storage;
    std::unique_ptr<FakeHttpServer> server;

    // The user part of this address, "pubkey", is expected back in the x-report-key header of each
    // upload.
    QString dsn() const { return QStringLiteral("http://pubkey@127.0.0.1:%1/api/7/store/").arg(server->port()); }

    // Returns a callback that start() uses to fill in the options. It captures the address and the
    // flag by value because it outlives this call.
    CrashReportClient::OptionsCallback options(bool stack = false) const
    {
        const QString address = dsn();
        return [address, stack](CrashReportOptions &o) {
            o.dsn = address;
            o.environment = "production";
            o.releaseName = "org.example@1.2+3";
            o.attachStacktrace = stack;
        };
    }

    // Parses the bodies in the order the requests arrived, so first() is the oldest report and
    // last() the newest.
    QList<QJsonObject> reports() const
    {
        QList<QJsonObject> result;
        for (const auto &request : server->requests("POST", "/api/7/store/"))
            result.append(bodyOf(request));
        return result;
    }

private slots:
    void init()
    {
        // The folder is named after the test function, so reports left undelivered by one test do
        // not turn up in the next.
        storage = home.path() + "/crash-" + QTest::currentTestFunction();
        server = std::make_unique<FakeHttpServer>();
        QVERIFY(server->listen());
        server->setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "{}"); });
    }

    void reportCarriesScopeBreadcrumbsAndOptions()
    {
        HttpCrashReportClient client(storage);
        // Before start a capture is ignored and gives an empty id.
        QCOMPARE(capture(client, "E", "before start", {}), QString());
        client.start(options(true));
        // Tags set here belong to the client and go with every later report, unlike the context
        // set in the capture below, which belongs to one report.
        client.configureScope([](CrashReportScope &scope) {
            scope.setTag("client_id", "CID");
            scope.setTag("git_commit", "abc");
        });
        client.addBreadcrumb({"info", "analytics.event", "default", "app_opened", {{"environment", "dev"}}});
        client.addBreadcrumb({"info", "analytics.screen", "navigation", "settings", {}});
        // The id is known as soon as the capture returns, before any upload, and must match the
        // event_id the server receives.
        const QString id = capture(client, "AppError", "storage(\"a\")", [](CrashScope &scope) {
            scope.setContext("app", {{"site", "X"}, {"count", qint64(1)}});
        });
        QCOMPARE(id.size(), 32);
        // waitFor runs an event loop until the coroutine is done, which is what lets the upload
        // proceed. True means that the queue was delivered within the limit.
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));

        const FakeHttpRequest request = server->requests().first();
        QCOMPARE(request.header("x-report-key"), QByteArray("pubkey"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        const QJsonObject report = bodyOf(request);
        QCOMPARE(report.value("event_id").toString(), id);
        QCOMPARE(report.value("release").toString(), QString("org.example@1.2+3"));
        QCOMPARE(report.value("environment").toString(), QString("production"));
        QCOMPARE(report.value("exception").toObject(), (QJsonObject{{"type", "AppError"}, {"value", "storage(\"a\")"}}));
        QCOMPARE(report.value("tags").toObject(), (QJsonObject{{"client_id", "CID"}, {"git_commit", "abc"}}));
        QCOMPARE(report.value("contexts").toObject().value("app").toObject(), (QJsonObject{{"site", "X"}, {"count", 1}}));
        const QJsonArray crumbs = report.value("breadcrumbs").toArray();
        QCOMPARE(crumbs.size(), 2);
        QCOMPARE(crumbs[0].toObject().value("category").toString(), QString("analytics.event"));
        QCOMPARE(crumbs[0].toObject().value("message").toString(), QString("app_opened"));
        QCOMPARE(crumbs[0].toObject().value("data").toObject(), (QJsonObject{{"environment", "dev"}}));
        QCOMPARE(crumbs[1].toObject().value("type").toString(), QString("navigation"));
        // Checks just that frames are there, since their content depends on the build and the
        // platform.
        QVERIFY(!report.value("stacktrace").toArray().isEmpty());

        // The per-report scope stays with its report.
        capture(client, "AppError", "storage(\"b\")");
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));
        QVERIFY(!reports().last().value("contexts").toObject().contains("app"));
        QCOMPARE(reports().last().value("tags").toObject().value("client_id").toString(), QString("CID"));
    }

    void noStackUnlessAsked()
    {
        HttpCrashReportClient client(storage);
        client.start(options(false));
        capture(client, "E", "d");
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));
        // The key is absent when no stack was asked for, not present with an empty array.
        QVERIFY(!reports().first().contains("stacktrace"));
    }

    void captureFromAnotherThread()
    {
        HttpCrashReportClient client(storage);
        client.start(options());
        QString id;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            id = capture(client, "E", "from a worker", [](CrashScope &scope) { scope.setContext("app", {{"site", "W"}}); });
        }));
        worker->start();
        // The main thread, where the client lives, is blocked here and runs no event loop. The
        // capture on the worker must therefore finish without help from the main thread; if it
        // waited for it, this would time out after 5 seconds. Once the wait succeeds, id can be
        // read without a race.
        QVERIFY(worker->wait(5000));
        QVERIFY(!id.isEmpty());
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));
        QCOMPARE(reports().size(), 1);
        QCOMPARE(reports().first().value("event_id").toString(), id);
    }

    void serverDownKeepsReportsForTheNextRun()
    {
        server->close();
        {
            HttpCrashReportClient client(storage);
            client.start(options());
            LogCapture log;
            capture(client, "E", "one");
            capture(client, "E", "two");
            // Flush reports false when the upload fails, and both reports stay queued.
            QVERIFY(!QCoro::waitFor(client.flush(std::chrono::seconds(5))));
            QCOMPARE(client.queuedCount(), 2);
            // Matches the start of the message alone, because the text in the brackets depends on
            // the network error.
            QVERIFY(!log.startingWith("📊 crash-report upload failed (").isEmpty());
        }
        QVERIFY(server->listenAgain());
        HttpCrashReportClient restarted(storage);
        // The stored reports are counted before start, so the queue is read from the folder
        // independently of the options.
        QCOMPARE(restarted.queuedCount(), 2);
        restarted.start(options());
        QVERIFY(QCoro::waitFor(restarted.flush(std::chrono::seconds(5))));
        QCOMPARE(reports().size(), 2);
        // Restored reports go out oldest first, keeping the order of capture across the restart.
        QCOMPARE(reports()[0].value("exception").toObject().value("value").toString(), QString("one"));
        QCOMPARE(reports()[1].value("exception").toObject().value("value").toString(), QString("two"));
    }

    void flushGivesUpAtItsTimeout()
    {
        server->setHandler([](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "{}").delayedBy(3000); });
        HttpCrashReportClient client(storage);
        client.start(options());
        capture(client, "E", "slow");
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!QCoro::waitFor(client.flush(std::chrono::milliseconds(200))));
        // The bound lies between the 200 ms limit and the server's 3000 ms delay. Staying under it
        // shows that the timeout ended the wait and not the answer, with slack for a slow machine.
        QVERIFY(elapsed.elapsed() < 2500);
    }

    void refusedReportIsDropped()
    {
        // The first report is refused with 413 and the second accepted. The refusal must not block
        // the queue or be retried, so exactly two requests arrive.
        server->enqueue("POST", "/api/7/store/", {FakeHttpResponse::json(413, "{}"), FakeHttpResponse::json(200, "{}")});
        HttpCrashReportClient client(storage);
        client.start(options());
        LogCapture log;
        capture(client, "E", "too big");
        capture(client, "E", "fine");
        // No flush is called: captured reports have to upload by themselves while this macro runs
        // the event loop.
        QTRY_COMPARE(reports().size(), 2);
        QTRY_COMPARE(client.queuedCount(), 0);
        QVERIFY(log.contains("📊 crash-report upload refused (HTTP 413), report dropped"));
    }

    void closeStopsUntilTheNextStart()
    {
        HttpCrashReportClient client(storage);
        client.start(options());
        client.configureScope([](CrashReportScope &scope) { scope.setTag("client_id", "OLD"); });
        client.addBreadcrumb({"info", "analytics.event", "default", "old", {}});
        // Closing also discards the scope and the breadcrumbs collected so far.
        client.close();
        QCOMPARE(capture(client, "E", "while closed", {}), QString());
        // Calls on a closed client are ignored, not saved up for the next start. That is why
        // neither "OLD" nor "CLOSED", and neither breadcrumb, appears in the report below.
        client.addBreadcrumb({"info", "analytics.event", "default", "closed", {}});
        client.configureScope([](CrashReportScope &scope) { scope.setTag("client_id", "CLOSED"); });
        QCOMPARE(client.queuedCount(), 0);

        client.start(options());
        capture(client, "E", "after");
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));
        QCOMPARE(reports().size(), 1);
        QCOMPARE(reports().first().value("tags").toObject(), QJsonObject());
        QCOMPARE(reports().first().value("breadcrumbs").toArray(), QJsonArray());
    }

    void keepsTheNewestBreadcrumbs()
    {
        HttpCrashReportClient client(storage);
        client.start(options());
        // Adds five more than fit, with messages counting up from "0". The oldest five, "0" to
        // "4", have to give way, so the first one left is "5".
        for (int i = 0; i < HttpCrashReportClient::breadcrumbLimit + 5; ++i)
            client.addBreadcrumb({"info", "c", "default", QString::number(i), {}});
        capture(client, "E", "d");
        QVERIFY(QCoro::waitFor(client.flush(std::chrono::seconds(5))));
        const QJsonArray crumbs = reports().first().value("breadcrumbs").toArray();
        QCOMPARE(crumbs.size(), HttpCrashReportClient::breadcrumbLimit);
        QCOMPARE(crumbs.first().toObject().value("message").toString(), QString("5"));
    }

    void onlyHttpsOrThisMachine()
    {
        HttpCrashReportClient client(storage);
        LogCapture log;
        // Plain http to another machine is refused at start. The client then behaves as if it were
        // not started, and the capture below leaves nothing in the queue.
        client.start([](CrashReportOptions &o) { o.dsn = "http://key@reports.example/api/1/store/"; });
        QVERIFY(log.contains("📊 crash-report DSN must be https (or http on this machine), nothing will be sent"));
        capture(client, "E", "d");
        QCOMPARE(client.queuedCount(), 0);
        QTest::qWait(50);
        QVERIFY(server->requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHttpCrashReportClient)
#include "tst_httpcrashreportclient.moc"
