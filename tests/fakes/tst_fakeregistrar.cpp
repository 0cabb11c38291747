/*
 * Scripts a local HTTP server with answers per method and route, sends it real requests through
 * Qt's network stack, and compares both what comes back and what the server recorded. A test first
 * scripts its answers, then calls send, which turns one exchange into a Received value for
 * awaitTask to wait on. Exchanges that are not meant to finish drive the reply by hand instead.
 */
#include "FakeRegistrar.h"

#include "AwaitTask.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtTest>

#include <memory>

// The registrar every later test scripts: if it mixes up routes, answers or what it recorded, those
// tests would prove nothing.
class TestFakeRegistrar : public QObject
{
    Q_OBJECT

    struct Received {
        // Stays 0 when no status line arrived, because toInt() of a missing attribute is 0.
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
    };

    QNetworkAccessManager network;
    std::unique_ptr<FakeRegistrar> registrar;

    // The arguments are taken by value because they must live in the coroutine across the
    // co_await; references could dangle once the caller's temporaries are gone.
    QCoro::Task<Received> send(QByteArray method, QByteArray target, QByteArray body)
    {
        QNetworkRequest request(registrar->url(target));
        request.setRawHeader("X-Test", "yes");
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        co_await reply;
        // Resumed inside the reply's own signal: it may only go from the event loop.
        reply->deleteLater();
        // The reply can still be read here: deleteLater only queues the deletion, and control does
        // not return to the event loop before these reads.
        co_return Received{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                           reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->error()};
    }

private slots:
    void init()
    {
        // Runs before each data row too, so neither scripts nor recorded requests carry over from
        // one row to the next.
        registrar = std::make_unique<FakeRegistrar>();
        QVERIFY(registrar->listen());
    }

    void cleanup() { registrar.reset(); }

    void eachRouteAnswersInTurnAndRecordsWhatArrived_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");

        // The NUL, 0xff and 0x80 in the middle would expose a body that is cut at a zero byte or
        // converted as text on its way.
        static const char multipart[]
            = "--B\r\nContent-Type: application/octet-stream\r\n\r\nSalted__\x00\xff\x80\r\n--B--\r\n";
        // The explicit length keeps the bytes after the NUL, and the minus one leaves out the
        // literal's own terminator.
        const QByteArray binary(multipart, sizeof multipart - 1);
        QTest::newRow("version policy") << QByteArray("POST") << FakeRegistrar::versionPath << QByteArray("/version")
                                        << QByteArray(R"({"platform":"macos"})");
        QTest::newRow("update check") << QByteArray("POST") << FakeRegistrar::macUpdatePath
                                      << QByteArray("/macos-update") << QByteArray(R"({"app_id":""})");
        QTest::newRow("redeem") << QByteArray("POST") << FakeRegistrar::redeemPath("123456")
                                << QByteArray("/codes/123456/redeem")
                                << QByteArray(R"({"device_name":"kestrel9 Mac"})");
        // The route is scripted without the query that the request carries, so matching has to go
        // by path alone while the record keeps the whole target.
        QTest::newRow("onboarding poll, query kept") << QByteArray("GET") << FakeRegistrar::onboardingPath("poll")
                                                     << QByteArray("/onboarding/poll?platform=ios") << QByteArray();
        QTest::newRow("onboarding response")
            << QByteArray("POST") << FakeRegistrar::onboardingPath("response") << QByteArray("/onboarding/response")
            << QByteArray(R"({"answer_id":"a"})");
        QTest::newRow("binary upload") << QByteArray("POST") << FakeRegistrar::uploadPath << QByteArray("/upload")
                                       << binary;
        QTest::newRow("file") << QByteArray("GET") << QByteArray("/files/kestrel9-2.0.0.tar.gz")
                              << QByteArray("/files/kestrel9-2.0.0.tar.gz") << QByteArray();
    }

    void eachRouteAnswersInTurnAndRecordsWhatArrived()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, route);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);

        // The two answers differ in status, body and content type, so a swapped or wrongly
        // repeated one shows at once.
        registrar->script(
            method, route,
            {FakeHttpResponse::json(503, R"({"n":1})"), FakeHttpResponse::bytes(200, QByteArray("\x00\x01", 2))});
        // Another route and the other method on this one stay apart.
        registrar->script("PUT", route, {FakeHttpResponse::json(202, "{}")});
        // No expectation below accepts 202, so a request matched to the wrong route or method
        // fails on its status.
        registrar->script(method, "/elsewhere", {FakeHttpResponse::json(202, "{}")});

        // Each exchange ends before the next begins, which makes the order of the answers certain.
        const Received first = awaitTask(send(method, target, body));
        const Received second = awaitTask(send(method, target, body));
        const Received third = awaitTask(send(method, target, body));

        QCOMPARE(first.status, 503);
        QCOMPARE(first.body, QByteArray(R"({"n":1})"));
        QCOMPARE(first.contentType, QByteArray("application/json"));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray("\x00\x01", 2));
        QCOMPARE(second.contentType, QByteArray("application/octet-stream"));
        QCOMPARE(third.status, 200); // the last answer repeats

        const QList<FakeHttpRequest> recorded = registrar->requests(method, route);
        QCOMPARE(recorded.size(), 3);
        QCOMPARE(registrar->requests().size(), 3);
        for (const FakeHttpRequest &request : recorded) {
            QCOMPARE(request.method, method);
            QCOMPARE(request.target, target);
            QCOMPARE(request.path(), route);
            QCOMPARE(request.header("x-test"), QByteArray("yes"));
            QCOMPARE(request.body, body);
        }
    }

    void anUnscriptedRouteIsNotFound()
    {
        registrar->script("POST", FakeRegistrar::versionPath, {FakeHttpResponse::json(200, "{}")});

        // One extra letter in the path and another method on the scripted path must both miss.
        QCOMPARE(awaitTask(send("POST", "/versions", {})).status, 404);
        QCOMPARE(awaitTask(send("GET", "/version", {})).status, 404);
        // Requests that were answered with 404 are recorded all the same.
        QCOMPARE(registrar->requests().size(), 2);
    }

    void aDelayedAnswerIsOvertaken()
    {
        registrar->script("POST", FakeRegistrar::versionPath,
                          {FakeHttpResponse::json(200, "slow").delayedBy(300), FakeHttpResponse::json(200, "fast")});
        QStringList finished;
        // The coroutines reach their captures through this lambda object, so it has to stay alive
        // until both have finished.
        const auto sendAndNote = [&]() -> QCoro::Task<> {
            finished.append(QString((co_await send("POST", "/version", {})).body));
        };

        // A QCoro task starts running when it is called, so both are under way before the first
        // wait. Waiting for the first does not hold up the second.
        QCoro::Task<> one = sendAndNote();
        QCoro::Task<> two = sendAndNote();
        awaitTask(std::move(one));
        awaitTask(std::move(two));

        QCOMPARE(finished, (QStringList{"fast", "slow"}));
    }

    void aServedFileArrivesWhole()
    {
        QByteArray archive;
        // 300,000 bytes are more than one TCP segment can hold. The pattern passes through all 256
        // byte values, since 7 and 256 share no factor.
        for (int i = 0; i < 300'000; ++i)
            archive.append(char(i * 7));
        registrar->serveFile("/files/a.tar.gz", archive);

        const Received received = awaitTask(send("GET", "/files/a.tar.gz", {}));

        QCOMPARE(received.status, 200);
        QCOMPARE(received.body.size(), archive.size());
        QVERIFY(received.body == archive);
    }

    void aStalledFileStopsMidBody()
    {
        registrar->script("GET", "/files/a.tar.gz", {FakeRegistrar::stalledFile(QByteArray(5000, 'x'), 1000)});
        // send would wait for a finished signal that is not meant to come, so the reply is held
        // here and freed when the test returns, also after a failed check.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(registrar->url("/files/a.tar.gz"))));

        QTRY_COMPARE(reply->bytesAvailable(), qint64(1000));
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), qint64(5000));
        // Lets a connection closed too early be noticed before the reply is checked to be still
        // running.
        QCoreApplication::processEvents();
        QVERIFY(!reply->isFinished());
        reply->abort();
    }

    void aDroppedConnectionGivesNoAnswer()
    {
        registrar->script("POST", FakeRegistrar::uploadPath, {FakeHttpResponse::dropped()});

        const Received received = awaitTask(send("POST", "/upload", "x"));

        QCOMPARE(received.status, 0);
        QVERIFY(received.error != QNetworkReply::NoError);
    }
};

QTEST_GUILESS_MAIN(TestFakeRegistrar)
#include "tst_fakeregistrar.moc"
