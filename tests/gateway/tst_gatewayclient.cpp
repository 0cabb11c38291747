/*
 * Runs the real client against a scripted gateway on a local socket and checks its side of the
 * protocol: signing in, pairing requests with answers, syncing, keepalive, limits, and how a
 * connection ends. A test sets up the fake first, then connects a client, and judges by the
 * awaited result, the frames the fake recorded, and the captured log. Log lines are compared
 * literally, so rewording one in the client breaks tests here. Messages travel asynchronously, so
 * a test must wait for a frame or make a round trip before it checks what a message caused.
 */
#include "gateway/GatewayClient.h"
#include "protocol/GatewaySync.h"

#include "FakeGateway.h"
#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TaskOutcome.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Distinctive enough that accessTokenNeverLogged can search each log line for it without a chance
// match.
const QString token = QStringLiteral("tok-5e3cr3t-Zq9");

QJsonObject object(const char *json)
{
    // Text that is not a JSON object gives an empty object, so a slip in a literal shows up as a
    // frame without its fields.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestGatewayClient : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<FakeGateway> fake;
    std::unique_ptr<LogCapture> log;
    // Tells a lost socket from a wanted close: the tests expect 1 after a loss or a failed open,
    // and 0 after closeGateway, an "auth_error" or destruction.
    int closedCalls = 0;

    // Without an address the client gets the one of the current fake, which must already be
    // listening. The identity is fixed so that the "auth" frame can be compared field by field.
    std::unique_ptr<GatewayClient> makeClient(const QUrl &url = {})
    {
        auto client = std::make_unique<GatewayClient>(url.isEmpty() ? fake->url() : url, token,
                                                      GatewayClient::Identity{"com.example.kestrel", "1.2.3", "macos", "beta"});
        client->onClosed = [this] { ++closedCalls; };
        return client;
    }

    // Connects and checks that it worked; the caller then QVERIFYs nothing failed.
    void connectClient(GatewayClient &client)
    {
        // A failed check returns from this helper only, and the calling test carries on.
        const auto outcome = awaitOutcome(client.connect());
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));
        QVERIFY(fake->waitForConnections());
    }

    // Every frame sent before this has been handled by the client once it returns: the client
    // handles messages in order and answers "ui_ping" at once.
    void roundTrip(int timeoutMs = 5000)
    {
        // Counted before the ping goes out, so that an older "ui_state" cannot satisfy the wait.
        const qsizetype answers = fake->frames("ui_state").size();
        QVERIFY(fake->send(object(R"({"t":"ui_ping"})")));
        QVERIFY(fake->waitForFrames("ui_state", int(answers) + 1, -1, timeoutMs));
    }

private slots:
    void init()
    {
        // Some tests set this variable to "0", and it would stay set for the rest of the process.
        qunsetenv("KESTREL9_VERBOSE");
        fake = std::make_unique<FakeGateway>();
        QVERIFY(fake->listen());
        // Made after the fake and released before it, so each test starts with an empty capture.
        log = std::make_unique<LogCapture>();
        closedCalls = 0;
    }

    void cleanup()
    {
        log.reset();
        fake.reset();
    }

    void openingRequestAndAuthFrame_data()
    {
        QTest::addColumn<bool>("withProvider");
        QTest::addColumn<QString>("clientId"); // what the provider returns; null for none
        QTest::addColumn<QByteArray>("expectedHeader");

        QTest::newRow("no provider") << false << QString() << QByteArray();
        // A null id makes the provider return nothing, while the next row's empty id is returned
        // as an empty string. Neither may lead to a header.
        QTest::newRow("no consent") << true << QString() << QByteArray();
        QTest::newRow("empty id") << true << QString("") << QByteArray();
        QTest::newRow("consent and id") << true << QString("6F1C0B9E-1D2A-4E57-9A41-3C3F2B1D0E77")
                                        << QByteArray("6F1C0B9E-1D2A-4E57-9A41-3C3F2B1D0E77");
    }

    void openingRequestAndAuthFrame()
    {
        QFETCH(bool, withProvider);
        QFETCH(QString, clientId);
        QFETCH(QByteArray, expectedHeader);

        // Ids chosen for this test, so finding them in connect's result shows that they were read
        // from "auth_ok".
        fake->acceptAuth("@bob:example.org", "DEV1");
        auto client = makeClient();
        if (withProvider)
            client->clientIdProvider = [clientId]() -> std::optional<QString> {
                // Turns the null string of the data row into "no id", since the table column
                // cannot hold an optional.
                return clientId.isNull() ? std::nullopt : std::optional<QString>(clientId);
            };
        const auto outcome = awaitOutcome(client->connect());
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));
        QCOMPARE(outcome.value->userId, QString("@bob:example.org"));
        QCOMPARE(outcome.value->deviceId, QString("DEV1"));

        const FakeGatewayConnection &connection = fake->connection();
        QCOMPARE(connection.target, QByteArray("/gw"));
        QVERIFY(!connection.hasHeader("Sec-WebSocket-Protocol"));
        // Presence is checked apart from the value, because a missing header also reads as empty.
        QCOMPARE(connection.hasHeader("X-Client-Id"), !expectedHeader.isEmpty());
        QCOMPARE(connection.header("X-Client-Id"), expectedHeader);

        QVERIFY(!connection.texts.isEmpty());
        // The message must be the bare JSON; an indented QJsonDocument, for one, would end in a
        // line feed.
        QVERIFY(!connection.texts.first().endsWith('\n'));
        const QJsonObject auth = connection.frames.first();
        // keys() comes back sorted, hence the alphabetical order. Comparing the whole list catches
        // an extra field as well as a missing one.
        QCOMPARE(auth.keys(), QStringList({"access_token", "app_id", "client_version", "platform", "release_channel", "t"}));
        QCOMPARE(auth.value("t").toString(), QString("auth"));
        QCOMPARE(auth.value("access_token").toString(), token);
        QCOMPARE(auth.value("app_id").toString(), QString("com.example.kestrel"));
        QCOMPARE(auth.value("client_version").toString(), QString("1.2.3"));
        QCOMPARE(auth.value("platform").toString(), QString("macos"));
        QCOMPARE(auth.value("release_channel").toString(), QString("beta"));
        client->closeGateway();
    }

    void framesBeforeTheHandshakeFollowAuth()
    {
        // Keeps the request unanswered, so that it is still waiting when the client is closed at
        // the end.
        fake->holdRequests();
        auto client = makeClient();
        // The coroutine runs up to its first wait right here, so the socket is already opening
        // when the next two calls are made.
        auto connecting = client->connect();
        // Nothing is held back while the socket opens: these go out right after "auth".
        auto request = client->request("GET", "/_matrix/client/v3/x", std::nullopt);
        client->sendFrame(QJsonObject{{"t", "ui_state"}, {"foreground", true}});
        QVERIFY(awaitOutcome(std::move(connecting)).succeeded());
        QVERIFY(fake->waitForFrames("ui_state"));
        QStringList types;
        for (const QJsonObject &frame : fake->frames())
            types.append(frame.value("t").toString());
        // The order of the calls is kept, with "auth" ahead of both, although it too had to wait
        // for the socket to open.
        QCOMPARE(types, QStringList({"auth", "req", "ui_state"}));
        client->closeGateway();
        QCOMPARE(awaitOutcome(std::move(request)).errorRendering(), QString("notReady"));
    }

    void destroyingTheClientEndsItsWaits()
    {
        fake->holdRequests();
        auto client = makeClient();
        connectClient(*client);
        auto request = client->request("GET", "/_matrix/client/v3/x", std::nullopt);
        // Makes sure the request is really out and waiting before the client goes away.
        QVERIFY(fake->waitForFrames("req"));
        client.reset();
        // The task outlives the client, so it has to end with an error without touching the
        // destroyed object.
        QCOMPARE(awaitOutcome(std::move(request)).errorRendering(), QString("notReady"));
        QVERIFY(fake->waitForEnded());
        // Destruction is the owner's own decision and is not reported as a loss.
        QCOMPARE(closedCalls, 0);
    }

    void thisBuildPresentsItselfAsMacos()
    {
        QCOMPARE(GatewayClient::Identity::current().platform, QString("macos"));
    }

    void authErrorFailsConnectAndClosesTheClient_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");

        // A missing reason is reported as "unknown".
        QTest::newRow("bare") << QByteArray(R"({"t":"auth_error"})") << R"(pairing("unknown"))";
        QTest::newRow("reason") << QByteArray(R"({"t":"auth_error","reason":"token_revoked"})") << R"(pairing("token_revoked"))";
        // Only this reason turns into the version error, and a bound that the frame leaves out
        // stays nil.
        QTest::newRow("version, minimum only")
            << QByteArray(R"({"t":"auth_error","reason":"unsupported_client_version","min_client_version":"2.0.0"})")
            << R"(unsupportedClientVersion(minClientVersion: "2.0.0", maxClientVersion: nil))";
        QTest::newRow("version, no window")
            << QByteArray(R"({"t":"auth_error","reason":"unsupported_client_version"})")
            << "unsupportedClientVersion(minClientVersion: nil, maxClientVersion: nil)";
        QTest::newRow("version keys ignored for another reason")
            << QByteArray(R"({"t":"auth_error","reason":"nope","min_client_version":"2.0.0"})") << R"(pairing("nope"))";
    }

    void authErrorFailsConnectAndClosesTheClient()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);

        fake->answerAuthWith(object(answer));
        auto client = makeClient();
        const auto outcome = awaitOutcome(client->connect());
        QCOMPARE(outcome.errorRendering(), expected);

        // A client whose connect failed is closed and never used again.
        QVERIFY(fake->waitForEnded());
        // 1000 is the normal closure code: the client ends the connection itself, and therefore
        // onClosed stays silent.
        QCOMPARE(fake->connection().closeCode, std::optional<int>(1000));
        QCOMPARE(closedCalls, 0);
        QCOMPARE(awaitOutcome(client->request("GET", "/_matrix/client/v3/account/whoami", std::nullopt)).errorRendering(),
                 QString("notReady"));
    }

    void closeGatewayFailsEveryWait()
    {
        // With no answer to "auth", connect is still pending while the requests below go out.
        fake->answerAuthWith(std::nullopt);
        fake->holdRequests();
        auto client = makeClient();
        auto connecting = client->connect();
        // Once "auth" has arrived the socket is open, so the requests are sent over a working
        // link.
        QVERIFY(fake->waitForFrames("auth"));
        // Requests may go out before "auth_ok".
        auto first = client->request("GET", "/_matrix/client/v3/a", std::nullopt);
        auto second = client->request("GET", "/_matrix/client/v3/b", std::nullopt);
        QVERIFY(fake->waitForFrames("req", 2));

        client->closeGateway();
        // connect and both requests have to end with the same error, since the close was asked for
        // and nothing failed on the network.
        QCOMPARE(awaitOutcome(std::move(connecting)).errorRendering(), QString("notReady"));
        QCOMPARE(awaitOutcome(std::move(first)).errorRendering(), QString("notReady"));
        QCOMPARE(awaitOutcome(std::move(second)).errorRendering(), QString("notReady"));
        QVERIFY(fake->waitForEnded());
        QCOMPARE(fake->connection().closeCode, std::optional<int>(1000));
        QCOMPARE(fake->connection().closeReason, std::optional<QString>(""));
        QCOMPARE(closedCalls, 0);
        // A wanted close is logged as "cancelled", where a loss names its cause.
        QVERIFY(log->contains("⚙️ gateway socket closed: cancelled"));

        // Closed: frames are dropped, not sent.
        client->sendFrame(QJsonObject{{"t", "ui_state"}, {"foreground", true}});
        QVERIFY(log->contains("🛰️→ send DROPPED (no socket or encode fail) t=ui_state"));
    }

    void requestsAreAnsweredByTheirOwnResp()
    {
        fake->holdRequests();
        auto client = makeClient();
        connectClient(*client);

        auto first = client->request("GET", "/_matrix/client/v3/rooms/%21r%3As/state?x=1", std::nullopt);
        auto second = client->request("POST", "/_matrix/client/v3/keys/query", QJsonObject{{"z", 1}, {"device_keys", QJsonObject()}});
        QVERIFY(fake->waitForFrames("req", 2));
        const QList<FakeGatewayRequest> requests = fake->requests();
        QCOMPARE(requests[0].id, QString("r1"));
        QCOMPARE(requests[0].method, QString("GET"));
        QCOMPARE(requests[0].path, QString("/_matrix/client/v3/rooms/%21r%3As/state?x=1"));
        QVERIFY(!requests[0].body);
        // The key has to be absent from the frame itself; a null body would be something else to
        // the gateway.
        QVERIFY(!fake->frames("req").first().contains("body"));
        QCOMPARE(requests[1].id, QString("r2"));
        QCOMPARE(requests[1].body, std::optional<QJsonObject>(QJsonObject{{"z", 1}, {"device_keys", QJsonObject()}}));
        QVERIFY(log->contains("🛰️→ req id=r1 GET /_matrix/client/v3/rooms/%21r%3As/state?x=1 body_keys=-"));
        // The trace names the keys of a body and leaves out its values. They come out sorted,
        // though "z" was given first.
        QVERIFY(log->contains("🛰️→ req id=r2 POST /_matrix/client/v3/keys/query body_keys=device_keys,z"));

        // Answered in reverse order, so pairing by order of sending instead of by id would
        // complete the wrong request.
        QVERIFY(fake->respond("r2", 200, QJsonObject{{"one_time_key_counts", QJsonObject{{"signed_curve25519", 50}}}}));
        const auto secondOutcome = awaitOutcome(std::move(second));
        QVERIFY(secondOutcome.succeeded());
        QCOMPARE(secondOutcome.value->status, 200);
        QCOMPARE(secondOutcome.value->body, QByteArray(R"({"one_time_key_counts":{"signed_curve25519":50}})"));
        // The answer to r2 must leave r1 waiting.
        QVERIFY(!first.isReady());

        QVERIFY(fake->respond("r1", 204, std::nullopt));
        const auto firstOutcome = awaitOutcome(std::move(first));
        QVERIFY(firstOutcome.succeeded());
        QCOMPARE(firstOutcome.value->status, 204);
        // A "resp" without a body counts as an empty object, which is also why the trace below
        // says 2 bytes.
        QCOMPARE(firstOutcome.value->body, QByteArray("{}"));
        QVERIFY(log->contains("🛰️← resp id=r1 status=204 (2 bytes)"));

        // Each id completes once; a repeat is only traced.
        QVERIFY(fake->respond("r1", 200));
        roundTrip();
        QVERIFY(log->contains("🛰️← resp for unknown id=r1"));
        // Without an id there is nothing to pair the answer with, and the trace prints "nil" for
        // it.
        QVERIFY(fake->sendText(R"({"t":"resp","status":200})"));
        roundTrip();
        QVERIFY(log->contains("🛰️← resp for unknown id=nil"));
        client->closeGateway();
    }

    void responseStatusAndBody_data()
    {
        QTest::addColumn<QByteArray>("fields"); // added to {"t":"resp","id":"r1", ...}
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("object") << QByteArray(R"("status":200,"body":{"event_id":"$e"})") << qint64(200) << QByteArray(R"({"event_id":"$e"})");
        QTest::newRow("array") << QByteArray(R"("status":200,"body":[1,"a"])") << qint64(200) << QByteArray(R"([1,"a"])");
        QTest::newRow("no body") << QByteArray(R"("status":200)") << qint64(200) << QByteArray("{}");
        // A body that is neither object nor array gives empty bytes, unlike a missing one, which
        // gives "{}".
        QTest::newRow("scalar body") << QByteArray(R"("status":200,"body":"x")") << qint64(200) << QByteArray();
        // A status that is missing, not whole or not a number becomes 0. The request still
        // succeeds and leaves the judgement to its caller.
        QTest::newRow("no status") << QByteArray(R"("body":{})") << qint64(0) << QByteArray("{}");
        QTest::newRow("fractional status") << QByteArray(R"("status":200.5)") << qint64(0) << QByteArray("{}");
        QTest::newRow("status as text") << QByteArray(R"("status":"200")") << qint64(0) << QByteArray("{}");
        // An error status is no failure of the request at this level: the caller gets status and
        // body as they came.
        QTest::newRow("error status passed on") << QByteArray(R"("status":500,"body":{"errcode":"M_UNKNOWN"})") << qint64(500)
                                                << QByteArray(R"({"errcode":"M_UNKNOWN"})");
    }

    void responseStatusAndBody()
    {
        QFETCH(QByteArray, fields);
        QFETCH(qint64, status);
        QFETCH(QByteArray, body);

        fake->holdRequests();
        auto client = makeClient();
        connectClient(*client);
        auto request = client->request("GET", "/_matrix/client/v3/x", std::nullopt);
        QVERIFY(fake->waitForFrames("req"));
        // Sent as raw text so that odd fields reach the client exactly as the row spells them. The
        // id is r1 because this is the client's first request.
        QVERIFY(fake->sendText(QString::fromUtf8(R"({"t":"resp","id":"r1",)" + fields + "}")));
        const auto outcome = awaitOutcome(std::move(request));
        QVERIFY(outcome.succeeded());
        QCOMPARE(outcome.value->status, status);
        QCOMPARE(outcome.value->body, body);
        client->closeGateway();
    }

    // The trace shows the first 300 characters as a reader counts them: 290 plain ones, the emoji,
    // the accented letter and 8 more. The emoji alone takes two UTF-16 units, so a cut by units
    // would end too early and could split a character.
    void errorResponseTraceShowsTheStartOfTheBody()
    {
        fake->holdRequests();
        auto client = makeClient();
        connectClient(*client);
        auto request = client->request("GET", "/_matrix/client/v3/x", std::nullopt);
        QVERIFY(fake->waitForFrames("req"));
        // 298 ASCII characters, then characters that are more than one UTF-16 unit or code point.
        const QString error = QString(280, 'e') + QString::fromUtf8("😀é\u0301") + QString(100, 'z');
        QVERIFY(fake->respond("r1", 404, QJsonObject{{"error", error}}));
        const auto outcome = awaitOutcome(std::move(request));
        QVERIFY(outcome.succeeded());
        const QByteArray whole = QJsonDocument(QJsonObject{{"error", error}}).toJson(QJsonDocument::Compact);
        // The shortening concerns the log only, and the caller gets the complete body.
        QCOMPARE(outcome.value->body, whole);
        const QString text = QString::fromUtf8(whole);
        // {"error":" is 10 characters, then 280 'e', the emoji, "é" as one character, and 8 'z'.
        const QString expectedStart = text.left(10 + 280) + QString::fromUtf8("😀é\u0301") + QString(8, 'z');
        // A failure prints the "resp" lines that were logged, since the cut is hard to judge from
        // a bare mismatch.
        QVERIFY2(log->contains("🛰️← resp id=r1 status=404 body=" + expectedStart),
                 qPrintable(log->startingWith("🛰️← resp").join('\n')));
        client->closeGateway();
    }

    void requestWithoutSocketFailsAtOnce()
    {
        auto client = makeClient();
        auto early = client->request("GET", "/_matrix/client/v3/x", std::nullopt);
        QVERIFY(early.isReady()); // failed without waiting for anything
        QCOMPARE(awaitOutcome(std::move(early)).errorRendering(), QString("notReady"));
        // A request does not open a connection by itself; that is left to connect.
        QCOMPARE(fake->connectionCount(), 0);
        // This frame has no "t", so the trace has to print a question mark in its place.
        client->sendFrame(QJsonObject{{"foreground", true}});
        QVERIFY(log->contains("🛰️→ send DROPPED (no socket or encode fail) t=?"));

        // The failed attempt took no id.
        fake->onRequest("GET", "/_matrix/client/v3/*", [](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(200, QJsonObject());
        });
        connectClient(*client);
        QVERIFY(awaitOutcome(client->request("GET", "/_matrix/client/v3/x", std::nullopt)).succeeded());
        QVERIFY(awaitOutcome(client->request("GET", "/_matrix/client/v3/y", std::nullopt)).succeeded());
        // Numbering begins with the first request that is really sent, so the early failure leaves
        // no gap.
        QCOMPARE(fake->requests().first().id, QString("r1"));
        client->closeGateway();

        // A new client is a new connection, counting from "r1" again.
        auto next = makeClient();
        connectClient(*next);
        QVERIFY(awaitOutcome(next->request("GET", "/_matrix/client/v3/z", std::nullopt)).succeeded());
        QCOMPARE(fake->connectionCount(), 2);
        // Connections are indexed from 0, so this reads the second one's requests.
        QCOMPARE(fake->requests(1).first().id, QString("r1"));
        next->closeGateway();
    }

    // A loss has to reach every waiting request, but only one log line and one call of onClosed
    // may come of it.
    void lostSocketFailsEveryWaiterAndCallsOnClosedOnce()
    {
        fake->holdRequests();
        auto client = makeClient();
        connectClient(*client);
        auto first = client->request("GET", "/_matrix/client/v3/a", std::nullopt);
        auto second = client->request("GET", "/_matrix/client/v3/b", std::nullopt);
        QVERIFY(fake->waitForFrames("req", 2));

        fake->dropConnection();
        const auto firstOutcome = awaitOutcome(std::move(first));
        const auto secondOutcome = awaitOutcome(std::move(second));
        // The kind is Network here, where a wanted close gives "notReady", so a caller can tell
        // the two apart.
        QVERIFY(firstOutcome.error && firstOutcome.error->kind() == AppError::Kind::Network);
        QVERIFY(secondOutcome.error && secondOutcome.error->kind() == AppError::Kind::Network);
        QVERIFY(!firstOutcome.error->message().isEmpty());
        // Comparing the whole list proves that the loss was logged once, with the same text that
        // the requests were given.
        QCOMPARE(log->startingWith("⚙️ gateway socket closed: "),
                 QStringList("⚙️ gateway socket closed: " + firstOutcome.error->message()));
        QCOMPARE(closedCalls, 1);
        QVERIFY(!fake->connection().closeCode);

        // The lost client does not wait for anything any more.
        auto late = client->request("GET", "/_matrix/client/v3/c", std::nullopt);
        QVERIFY(late.isReady());
        QCOMPARE(awaitOutcome(std::move(late)).errorRendering(), QString("notReady"));
        client->sendFrame(QJsonObject{{"t", "ui_state"}, {"foreground", false}});
        // After a loss the frame is tried and fails, which is logged as a send error; the
        // "DROPPED" line belongs to a client without a socket. The late request above adds no such
        // line.
        QCOMPARE(log->startingWith("⚙️ gateway send error: ").size(), 1);

        // Closing it afterwards fails nothing more and calls nobody.
        client->closeGateway();
        // Still 1, because the loss was already reported before this close.
        QCOMPARE(closedCalls, 1);
    }

    void gatewayCloseIsALostSocket()
    {
        auto client = makeClient();
        connectClient(*client);
        // A close frame from the gateway was not asked for by the client, so it counts as a loss
        // even though it is orderly. Its code and reason end up in the log.
        fake->closeConnection(QWebSocketProtocol::CloseCodeGoingAway, "restart");
        QTRY_COMPARE(closedCalls, 1);
        QVERIFY(log->contains("⚙️ gateway socket closed: WebSocket closed (code 1001): restart"));
        client->closeGateway();
    }

    void openingFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused") << "refused";
        QTest::newRow("upgrade refused") << "http";
        QTest::newRow("handshake never answered") << "stall";
        QTest::newRow("not a WebSocket address") << "scheme";
    }

    void openingFailures()
    {
        QFETCH(QString, kind);

        QUrl url;
        // Declared outside the branch so that it lives until the end of the test, though only one
        // row makes it listen.
        FakeHttpServer http;
        if (kind == "refused") {
            // A port that was free a moment ago and that nobody listens on now.
            QTcpServer probe;
            // Port 0 lets the system choose a free port, which is read back before the probe
            // closes.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url = QUrl(QString("ws://127.0.0.1:%1/gw").arg(probe.serverPort()));
            probe.close();
        } else if (kind == "http") {
            QVERIFY(http.listen());
            // A plain HTTP server with nothing scripted, so the request to upgrade is not granted.
            url = QUrl(QString("ws://127.0.0.1:%1/gw").arg(http.port()));
        } else if (kind == "scheme") {
            // Host and port are those of the working fake, which leaves the scheme as the only
            // reason to fail.
            url = QUrl(QString("http://127.0.0.1:%1/gw").arg(fake->port()));
        } else {
            // The connection is made but the handshake gets no answer, so the client's own time
            // limit has to end it.
            fake->stallHandshakes(true);
        }
        auto client = makeClient(url);
        // Set for each row, though only "stall" is meant to run into it. The last message check
        // makes sure that the other rows fail with the socket's own error.
        client->timing.openTimeout = std::chrono::milliseconds(50);
        const auto outcome = awaitOutcome(client->connect());

        QVERIFY2(outcome.error && outcome.error->kind() == AppError::Kind::Network, qPrintable(outcome.errorRendering()));
        QVERIFY(!outcome.error->message().isEmpty());
        if (kind == "refused")
            QCOMPARE(outcome.error->message(), QString("Connection refused"));
        if (kind == "stall")
            QCOMPARE(outcome.error->message(), QString("The request timed out."));
        else
            QVERIFY2(outcome.error->message() != "The request timed out.", "the socket's own failure was missed");
        // The text in the log is the same one that connect fails with.
        QCOMPARE(log->startingWith("⚙️ gateway socket closed: ").first(), "⚙️ gateway socket closed: " + outcome.error->message());
        // The "auth" frame waiting for the handshake could not be sent.
        QCOMPARE(log->startingWith("⚙️ gateway send error: "), QStringList("⚙️ gateway send error: " + outcome.error->message()));
        // An open that fails is reported like a lost socket, unlike an "auth_error", which leaves
        // the count at 0.
        QCOMPARE(closedCalls, 1);
    }

    void authWaitIsBounded()
    {
        // The handshake succeeds and then nothing follows, so this reaches the limit for signing
        // in and not the one for opening.
        fake->answerAuthWith(std::nullopt);
        auto client = makeClient();
        client->timing.authTimeout = std::chrono::milliseconds(50);
        const auto outcome = awaitOutcome(client->connect());
        QCOMPARE(outcome.errorRendering(), QString(R"(network("The request timed out."))"));
        QVERIFY(log->contains("⚙️ gateway socket closed: The request timed out."));
        // Nothing stays open behind the failed connect.
        QVERIFY(fake->waitForEnded());
        // On running out of time the client closes normally instead of just letting go of the
        // socket.
        QCOMPARE(fake->connection().closeCode, std::optional<int>(1000));
        QVERIFY(fake->waitForFrames("auth"));
        QCOMPARE(fake->frames().size(), 1); // only "auth"
    }

    void anUpgradeNotSwitchingProtocolsFailsTheOpenAtOnce()
    {
        // A proxy answering for a gateway that is down keeps its connection open.
        fake->answerUpgradesWith(503);
        auto client = makeClient();
        // With an hour to spare, only the 503 itself can end the open; waiting for the limit would
        // hang the test.
        client->timing.openTimeout = std::chrono::hours(1);
        const auto outcome = awaitOutcome(client->connect());

        QVERIFY2(outcome.error && outcome.error->kind() == AppError::Kind::Network, qPrintable(outcome.errorRendering()));
        // The status belongs in the message, because it is what tells this failure from other
        // failed opens.
        QVERIFY2(outcome.error->message().contains("503"), qPrintable(outcome.error->message()));
        QCOMPARE(log->startingWith("⚙️ gateway socket closed: "),
                 QStringList("⚙️ gateway socket closed: " + outcome.error->message()));
        QCOMPARE(closedCalls, 1);
        // The fake leaves its side open, so the client has to be the one that ends the connection.
        QVERIFY(fake->waitForEnded());
    }

    void anUnansweredRequestTimesOut_data()
    {
        QTest::addColumn<bool>("join");
        QTest::newRow("an ordinary call") << false;
        QTest::newRow("a join") << true;
    }

    void anUnansweredRequestTimesOut()
    {
        QFETCH(bool, join);
        fake->holdRequests();
        auto client = makeClient();
        // Only the bound of the kind of call asked for runs out.
        client->timing.requestTimeout = join ? std::chrono::hours(1) : std::chrono::milliseconds(50);
        client->timing.joinTimeout = join ? std::chrono::milliseconds(50) : std::chrono::hours(1);
        connectClient(*client);
        // Both rows use the same join path, so it is the kind passed by the caller, and not the
        // path, that selects the time limit.
        auto stalled = client->request("POST", "/_matrix/client/v3/rooms/%21r%3At/join", QJsonObject(),
                                       join ? GatewayClient::RequestKind::Join : GatewayClient::RequestKind::Ordinary);
        const auto outcome = awaitOutcome(std::move(stalled));
        QCOMPARE(outcome.errorRendering(), QString(R"(network("The request timed out."))"));
        // The line names id, method and path, and the list comparison shows that it is logged
        // once.
        QCOMPARE(log->startingWith("⚙️ gateway request timed out"),
                 QStringList("⚙️ gateway request timed out id=r1 POST /_matrix/client/v3/rooms/%21r%3At/join"));

        // The link stays up: a late answer is only traced, and the next request goes through.
        client->timing.requestTimeout = std::chrono::hours(1);
        QVERIFY(fake->respond("r1", 200));
        // Requests are still being held, so the test relies on a handler for this path answering
        // in spite of that.
        fake->onRequest("GET", "/_matrix/client/v3/account/whoami",
                        [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject{{"user_id", "@a:t"}}); });
        const auto next = awaitOutcome(client->request("GET", "/_matrix/client/v3/account/whoami", std::nullopt));
        QVERIFY2(next.succeeded(), qPrintable(next.errorRendering()));
        QCOMPARE(next.value->status, 200);
        // A request that ran out of time must not be taken for a lost socket.
        QCOMPARE(closedCalls, 0);
    }

    void uiPingIsAnsweredAtOnce_data()
    {
        QTest::addColumn<int>("provider"); // -1 none, 0 false, 1 true
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("expected");

        // Without a provider the client reports itself as being in the background.
        QTest::newRow("no provider") << -1 << false << false;
        QTest::newRow("foreground") << 1 << false << true;
        QTest::newRow("background") << 0 << false << false;
        // A binary message that holds JSON is handled just like a text one.
        QTest::newRow("binary message") << 1 << true << true;
    }

    void uiPingIsAnsweredAtOnce()
    {
        QFETCH(int, provider);
        QFETCH(bool, binary);
        QFETCH(bool, expected);

        auto client = makeClient();
        // Left unset for -1; otherwise 1 stands for the foreground and 0 for the background.
        if (provider >= 0)
            client->foregroundStateProvider = [provider] { return provider == 1; };
        connectClient(*client);
        if (binary)
            QVERIFY(fake->sendBinary(R"({"t":"ui_ping"})"));
        else
            QVERIFY(fake->send(object(R"({"t":"ui_ping"})")));
        QVERIFY(fake->waitForFrames("ui_state"));
        QCOMPARE(fake->frames("ui_state").first(), (QJsonObject{{"t", "ui_state"}, {"foreground", expected}}));
        const QString word = expected ? "true" : "false";
        QVERIFY(log->contains("🛰️← recv t=ui_ping (15 bytes)"));
        QVERIFY(log->contains("🛰️← ui_ping → ui_state foreground=" + word));
        // {"foreground":true,"t":"ui_state"} is 34 bytes long, and "false" has one letter more,
        // hence 35.
        QVERIFY(log->contains(QString("🛰️→ ui_state (%1 bytes)").arg(expected ? 34 : 35)));
        client->closeGateway();
    }

    void framesThatOnlyLog_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QStringList>("lines"); // every line the message causes

        QTest::newRow("error") << QByteArray(R"({"t":"error","reason":"boom"})") << false
                               << QStringList{"🛰️← recv t=error (29 bytes)", "⚙️ gateway error frame: boom"};
        QTest::newRow("error without reason") << QByteArray(R"({"t":"error"})") << false
                                              << QStringList{"🛰️← recv t=error (13 bytes)", "⚙️ gateway error frame: "};
        QTest::newRow("unknown type") << QByteArray(R"({"t":"foo"})") << false
                                      << QStringList{"🛰️← recv t=foo (11 bytes)", "🛰️← UNHANDLED frame t=foo"};
        // The type is compared exactly, so a capital letter makes it an unknown frame.
        QTest::newRow("type differs in case") << QByteArray(R"({"t":"Auth_ok"})") << false
                                              << QStringList{"🛰️← recv t=Auth_ok (15 bytes)", "🛰️← UNHANDLED frame t=Auth_ok"};
        // With connect already done this frame has no one to wake. The device id it lacks is
        // printed as nothing.
        QTest::newRow("auth_ok with nobody waiting") << QByteArray(R"({"t":"auth_ok","user_id":"@x:y"})") << false
                                                     << QStringList{"🛰️← recv t=auth_ok (32 bytes)", "🛰️← auth_ok user=@x:y device="};
        // Unreadable messages are dropped with one line that never repeats their content.
        QTest::newRow("not JSON")
            << QByteArray("hello") << false
            << QStringList{"⚙️ gateway frame dropped t=? (5 bytes): illegal value at offset 1; dropped so far: 1"};
        // The object is readable but has no "t", so it is dropped like broken JSON instead of
        // being traced as received.
        QTest::newRow("no type")
            << QByteArray(R"({"type":"ui_ping"})") << false
            << QStringList{"⚙️ gateway frame dropped t=? (18 bytes): no string \"t\"; dropped so far: 1"};
        QTest::newRow("not an object")
            << QByteArray(R"(["ui_ping"])") << false
            << QStringList{"⚙️ gateway frame dropped t=? (11 bytes): not a JSON object; dropped so far: 1"};
        // It has to travel as a binary message, since on a text message the socket itself would
        // reject these bytes and close.
        QTest::newRow("binary, not UTF-8")
            << QByteArray("{\"t\":\"ui_ping\xff\"}") << true
            << QStringList{"⚙️ gateway frame dropped t=? (16 bytes): not UTF-8; dropped so far: 1"};
    }

    void framesThatOnlyLog()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(QStringList, lines);

        auto client = makeClient();
        connectClient(*client);
        // Makes sure that the lines from connecting have all been logged, so that none of them
        // lands after the clear.
        roundTrip();
        log->clear();
        if (binary)
            QVERIFY(fake->sendBinary(message));
        else
            QVERIFY(fake->sendText(QString::fromUtf8(message)));
        // Once this returns the message has been handled, and its lines can be compared.
        roundTrip();
        QStringList seen = log->messages();
        // Drop the lines of the round trip itself.
        seen.erase(std::remove_if(seen.begin(), seen.end(), [](const QString &line) { return line.contains("ui_"); }), seen.end());
        QCOMPARE(seen, lines);
        // One answer for each of the two round trips.
        QCOMPARE(fake->frames("ui_state").size(), 2); // no other reaction
        client->closeGateway();
    }

    void hostileFramesLeaveTheLinkUp_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QStringList>("lines"); // every line the message causes, as logged
        QTest::addColumn<int>("dropped");

        // 1e400 is valid JSON but beyond the range of a double, which ends near 1.8e308. The frame
        // has to survive without that one number, so nothing is dropped.
        const QByteArray poisonNumber = R"({"t":"sync","pos":"p1","rooms":{"!r:s":{"timeline":[)"
                                        R"({"type":"m.room.message","event_id":"$a","content":{"n":1e400}},)"
                                        R"({"type":"m.room.message","event_id":"$b","content":{"body":"hi"}}]}}})";
        QTest::newRow("1e400 inside an event")
            << poisonNumber << false
            << QStringList{QString("🛰️← recv t=sync (%1 bytes)").arg(poisonNumber.size()),
                           "🛰️← sync pos=p1 to_device_pos=nil rooms=1"}
            << 0;

        // Qt's JSON parser allows 1024 levels. The object itself is the first, so the 1024th
        // bracket is one too many. With 27 bytes before the brackets that is offset 27 + 1024 =
        // 1051, as the line below expects.
        const QByteArray deep = R"({"t":"sync","pos":"p1","x":)" + QByteArray(100000, '[') + QByteArray(100000, ']')
            + "}";
        QTest::newRow("100k nested arrays") << deep << false
                                            << QStringList{QString("⚙️ gateway frame dropped t=sync (%1 bytes): too "
                                                                   "deeply nested document at offset 1051; "
                                                                   "dropped so far: 1")
                                                               .arg(deep.size())}
                                            << 1;

        // The broken byte sits in "pos", so the type can still be named in the log line although
        // the frame as a whole is dropped.
        const QByteArray notUtf8 = "{\"t\":\"sync\",\"pos\":\"p\xff\"}";
        QTest::newRow("invalid UTF-8 as a binary message")
            << notUtf8 << true
            << QStringList{QString("⚙️ gateway frame dropped t=sync (%1 bytes): not UTF-8; dropped so far: 1")
                               .arg(notUtf8.size())}
            << 1;

        // An escape for half of a surrogate pair. The frame is accepted, and the log has to write
        // the half as an escape again because it has no UTF-8 form.
        const QByteArray loneSurrogate = R"({"t":"error","reason":"a\ud800b"})";
        QTest::newRow("lone surrogate escape")
            << loneSurrogate << false
            << QStringList{QString("🛰️← recv t=error (%1 bytes)").arg(loneSurrogate.size()),
                           R"(⚙️ gateway error frame: a\ud800b)"}
            << 0;

        // In a raw string these are JSON escapes, which parsing turns into real line breaks. The
        // log has to escape them again, or the rest of the type would stand on a line of its own
        // and look like a real entry.
        const QByteArray newlineType = R"({"t":"fo\no\r\n2026-01-01T00:00:00Z [INFO] forged"})";
        QTest::newRow("type with a newline")
            << newlineType << false
            << QStringList{QString(R"(🛰️← recv t=fo\no\r\n2026-01-01T00:00:00Z [INFO] forged (%1 bytes))")
                               .arg(newlineType.size()),
                           R"(🛰️← UNHANDLED frame t=fo\no\r\n2026-01-01T00:00:00Z [INFO] forged)"}
            << 0;

        // Parsing makes a real NUL of the escape. The text after it has to appear in the log, so
        // the reason may not be treated as a string that ends at the first zero.
        const QByteArray nulReason = R"({"t":"error","reason":"cut\u0000here\n2026-01-01T00:00:00Z [INFO] forged"})";
        QTest::newRow("NUL and newline in a reason")
            << nulReason << false
            << QStringList{QString("🛰️← recv t=error (%1 bytes)").arg(nulReason.size()),
                           R"(⚙️ gateway error frame: cut\u0000here\n2026-01-01T00:00:00Z [INFO] forged)"}
            << 0;
    }

    // Whatever a gateway sends, the link stays up, later frames are handled, and the log gets one
    // line per call with no forged entries.
    void hostileFramesLeaveTheLinkUp()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, binary);
        QFETCH(QStringList, lines);
        QFETCH(int, dropped);

        auto client = makeClient();
        QList<QJsonObject> syncs;
        client->onSync = [&](const QJsonObject &frame) { syncs.append(frame); };
        connectClient(*client);
        roundTrip();
        // Lines still waiting to be written would otherwise land in the file after it is removed
        // and upset the count at the end.
        AppLog::waitForPendingWrites();
        const QString logPath = home.stateHome() + "/kestrel9/Logs/kestrel9.log";
        QFile::remove(logPath);
        // Cleared together with the file, so that from here on the capture and the file hold the
        // same lines.
        log->clear();

        if (binary)
            QVERIFY(fake->sendBinary(message));
        else
            QVERIFY(fake->sendText(QString::fromUtf8(message)));
        // An ordinary frame behind the odd one, to show that the client still handles what
        // follows.
        QVERIFY(fake->send(object(R"({"t":"sync","pos":"p2"})")));
        roundTrip();

        QStringList seen = log->messages();
        seen.erase(std::remove_if(seen.begin(), seen.end(), [](const QString &line) { return line.contains("ui_"); }),
                   seen.end());
        // {"t":"sync","pos":"p2"} is 23 bytes long. It has no rooms, so they count as 0.
        const QStringList followUp{"🛰️← recv t=sync (23 bytes)",
                                   "🛰️← sync pos=p2 to_device_pos=nil rooms=0"};
        QCOMPARE(seen, lines + followUp);
        // The counter belongs to the client, which is new for each row, so it is 1 where the
        // message was dropped and 0 elsewhere.
        QCOMPARE(client->droppedFrameCount(), qint64(dropped));

        // The frame after it went through, on the same socket.
        QVERIFY(!syncs.isEmpty());
        QCOMPARE(syncs.last().value("pos").toString(), QString("p2"));
        QCOMPARE(client->syncPos(), std::optional<QString>("p2"));
        QCOMPARE(closedCalls, 0);
        // Still one connection, so the link was kept and not replaced by a new one.
        QCOMPARE(fake->connectionCount(), 1);
        QVERIFY(fake->connection().open);

        if (QTest::currentDataTag() == QByteArray("1e400 inside an event")) {
            // The poisoned number reads as absent; the frame and its other events are all there.
            QCOMPARE(syncs.size(), 2);
            const GatewaySync sync = GatewaySync::parseGatewaySync(syncs.first());
            QCOMPARE(sync.pos, std::optional<QString>("p1"));
            QCOMPARE(sync.rooms.size(), 1);
            QCOMPARE(sync.rooms[0].timeline.size(), 2);
            QCOMPARE(sync.rooms[0].timeline[0].eventId, std::optional<QString>("$a"));
            // The key stays in the event and its value becomes null, so the loss remains visible
            // in the raw JSON.
            QVERIFY(sync.rooms[0].timeline[0].rawJSON.contains(R"("n":null)"));
            QCOMPARE(sync.rooms[0].timeline[1].eventId, std::optional<QString>("$b"));
        } else {
            // In the other rows the odd message was dropped or was no sync, which leaves only the
            // follow-up.
            QCOMPARE(syncs.size(), 1);
        }

        // In the file: exactly one line per call, each with its own time stamp and level.
        AppLog::waitForPendingWrites();
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> written = file.readAll().split('\n');
        // This count is what catches a forged entry: its text has a time stamp and a level too and
        // would pass the pattern below, but it would add a line.
        QCOMPARE(written.size(), log->messages().size() + 1); // the last line feed leaves one empty piece
        static const QRegularExpression stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(INFO|DEBUG)\] )");
        for (const QByteArray &line : written.mid(0, written.size() - 1))
            QVERIFY2(stamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        client->closeGateway();
    }

    // The WebSocket standard requires closing on a text message that is not UTF-8 (1007). That
    // is the socket's business, not a frame the client could drop.
    void textMessageThatIsNotUtf8ClosesTheSocket()
    {
        auto client = makeClient();
        connectClient(*client);
        roundTrip();
        // Sends the bytes unchecked, because going through a QString would have replaced the
        // invalid one.
        QVERIFY(fake->sendRawText("{\"t\":\"sync\",\"pos\":\"p\xff\"}"));
        QTRY_COMPARE(closedCalls, 1);
        QVERIFY(fake->waitForEnded());
        QCOMPARE(fake->connection().closeCode, std::optional<int>(1007));
        // The message did not get as far as the client's own parsing, so it does not count as
        // dropped.
        QCOMPARE(client->droppedFrameCount(), qint64(0));
        client->closeGateway();
    }

    void syncStreamAndPositions()
    {
        auto client = makeClient();
        QList<QJsonObject> syncs;
        QList<QStringList> resets;
        client->onSync = [&](const QJsonObject &frame) { syncs.append(frame); };
        client->onSyncReset = [&](const QStringList &cursors) { resets.append(cursors); };
        connectClient(*client);

        const QJsonObject body{{"lists", QJsonObject()}, {"timeline_limit", 20}};
        // The positions passed here are sent along and also kept by the client, as the checks
        // after the next frame show.
        client->startSync(body, QString("p0"), QString("t0"));
        QVERIFY(fake->waitForFrames("sync_start"));
        QCOMPARE(fake->frames("sync_start").last(),
                 (QJsonObject{{"t", "sync_start"}, {"body", body}, {"pos", "p0"}, {"to_device_pos", "t0"}}));
        QCOMPARE(client->syncBody(), std::optional<QJsonObject>(body));

        const QJsonObject sync = object(R"({"t":"sync","pos":"p1","rooms":{"!a:s":{},"!b:s":{}},"extensions":{}})");
        QVERIFY(fake->send(sync));
        roundTrip();
        QCOMPARE(syncs, QList<QJsonObject>{sync});
        QVERIFY(log->contains("🛰️← sync pos=p1 to_device_pos=nil rooms=2"));
        QCOMPARE(client->syncPos(), std::optional<QString>("p1"));
        // The frame moved "pos" to p1 but had no to-device position, so t0 stays.
        QCOMPARE(client->syncToDevicePos(), std::optional<QString>("t0"));

        // Only strings count as cursors, so the 5 is skipped. "pos" clears that position, "x" has
        // no effect, and the to-device position stays because it was not named.
        QVERIFY(fake->send(object(R"({"t":"sync_reset","cursors":["pos",5,"x"]})")));
        roundTrip();
        QCOMPARE(resets, QList<QStringList>{QStringList({"pos", "x"})});
        QVERIFY(log->contains("⚙️ gateway sync_reset reason=unknown cursors=pos,x"));
        QCOMPARE(client->syncPos(), std::nullopt);
        QCOMPARE(client->syncToDevicePos(), std::optional<QString>("t0"));

        // Without positions passed, "sync_start" carries the copies that exist.
        client->startSync(body, std::nullopt, std::nullopt);
        QVERIFY(fake->waitForFrames("sync_start", 2));
        // The cleared "pos" must be missing from the frame altogether, while t0 comes from the
        // client's own copy.
        QCOMPARE(fake->frames("sync_start").last(), (QJsonObject{{"t", "sync_start"}, {"body", body}, {"to_device_pos", "t0"}}));

        client->ackSync("p2", std::nullopt);
        QVERIFY(fake->waitForFrames("sync_ack"));
        QCOMPARE(fake->frames("sync_ack").last(), (QJsonObject{{"t", "sync_ack"}, {"pos", "p2"}}));
        // Acknowledging a position also makes it the client's current one.
        QCOMPARE(client->syncPos(), std::optional<QString>("p2"));
        // {"pos":"p2","t":"sync_ack"} is 27 bytes long; a position that was not given leaves no
        // key behind.
        QVERIFY(log->contains("🛰️→ sync_ack (27 bytes)"));
        client->closeGateway();
    }

    void reauthSendsAuthAgainOnTheSameSocket()
    {
        auto client = makeClient();
        // The callback is stored in the client, so it takes a plain pointer and does not depend on
        // the owning variable.
        GatewayClient *raw = client.get();
        client->onReauthNeeded = [raw] {
            // The new token has to be set before authFrame builds the frame, or the old one would
            // be sent again.
            raw->setAccessToken("tok-renewed");
            raw->sendFrame(raw->authFrame());
        };
        connectClient(*client);
        QVERIFY(fake->send(object(R"({"t":"reauth"})")));
        QVERIFY(fake->waitForFrames("auth", 2));
        // Signing in again happens on the open socket, without a reconnect.
        QCOMPARE(fake->connectionCount(), 1);
        QCOMPARE(fake->frames("auth").last().value("access_token").toString(), QString("tok-renewed"));
        roundTrip();
        QVERIFY(log->contains("🛰️← reauth requested"));
        // The gateway's answer finds nobody waiting and is only traced.
        QCOMPARE(log->startingWith("🛰️← auth_ok ").size(), 2);
        QCOMPARE(closedCalls, 0);
        client->closeGateway();
    }

    void keepalivePingsReachTheGateway()
    {
        auto client = makeClient();
        client->timing.keepaliveInterval = std::chrono::milliseconds(10);
        connectClient(*client);
        // Three pings show that the timer repeats and does not fire just once.
        QVERIFY(fake->waitForPings(3));
        QVERIFY(log->contains("🛰️↔ ping"));
        client->closeGateway();
        QVERIFY(fake->waitForEnded());
        QCOMPARE(fake->connection().closeCode, std::optional<int>(1000));
    }

    void incomingMessageLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: 67,108,864 bytes still pass, and a single byte more ends the
        // connection.
        QTest::newRow("64 MiB") << GatewayClient::maxIncomingMessageBytes << true;
        QTest::newRow("one byte more") << GatewayClient::maxIncomingMessageBytes + 1 << false;
    }

    void incomingMessageLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);

        qputenv("KESTREL9_VERBOSE", "0");
        auto client = makeClient();
        connectClient(*client);
        QVERIFY(fake->sendBinary(QByteArray(size, ' ')));
        if (accepted) {
            roundTrip(60000); // the socket still works; the blank message itself meant nothing
            QCOMPARE(closedCalls, 0);
        } else {
            // Going over the limit costs the whole connection and not just the message, so it is
            // reported as a loss.
            QTRY_COMPARE_WITH_TIMEOUT(closedCalls, 1, 60000);
        }
        client->closeGateway();
    }

    // Takes the "auth" frame through each state of the socket: not yet opened, connected, asked to
    // renew, lost and closed. Each state logs on a path of its own, and none of them may print the
    // token.
    void accessTokenNeverLogged()
    {
        // A 400 makes the client trace the start of the body, which adds one more kind of line to
        // search.
        fake->onRequest("POST", "/_matrix/client/v3/keys/upload", [](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(400, QJsonObject{{"errcode", "M_BAD_JSON"}});
        });
        auto client = makeClient();
        GatewayClient *raw = client.get();
        client->onReauthNeeded = [raw] { raw->sendFrame(raw->authFrame()); };
        client->sendFrame(client->authFrame()); // dropped: no socket yet
        connectClient(*client);
        QVERIFY(awaitOutcome(client->request("POST", "/_matrix/client/v3/keys/upload", QJsonObject{{"device_keys", QJsonObject()}}))
                    .succeeded());
        QVERIFY(fake->send(object(R"({"t":"reauth"})")));
        QVERIFY(fake->waitForFrames("auth", 2));
        roundTrip();
        fake->dropConnection();
        QTRY_COMPARE(closedCalls, 1);
        client->sendFrame(client->authFrame()); // fails on the lost socket
        client->closeGateway();
        client->sendFrame(client->authFrame()); // dropped: closed

        const QStringList lines = log->messages();
        // Without this the loop below would also pass on an empty capture and prove nothing.
        QVERIFY(lines.size() > 10);
        QVERIFY(lines.contains("🛰️→ auth (token redacted) app_id=com.example.kestrel"));
        QVERIFY(lines.contains("🛰️→ send DROPPED (no socket or encode fail) t=auth"));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    void onlyInfoLinesWhenNotVerbose()
    {
        // With "0" the client must keep its traces to itself and log only what an operator needs.
        qputenv("KESTREL9_VERBOSE", "0");
        auto client = makeClient();
        client->timing.keepaliveInterval = std::chrono::milliseconds(10);
        connectClient(*client);
        // At least one ping has gone out, so its trace would be in the capture if it were still
        // written.
        QVERIFY(fake->waitForPings(1));
        QVERIFY(fake->send(object(R"({"t":"foo"})")));
        QVERIFY(fake->send(object(R"({"t":"error","reason":"boom"})")));
        QVERIFY(fake->send(object(R"({"t":"sync_reset","reason":"expired","cursors":["to_device_pos"]})")));
        // r9 was not requested, so in verbose mode this would leave the trace for an unknown id.
        QVERIFY(fake->send(object(R"({"t":"resp","id":"r9","status":200})")));
        client->sendFrame(QJsonObject{{"t", "ui_state"}, {"foreground", true}});
        roundTrip();
        fake->dropConnection();
        QTRY_COMPARE(closedCalls, 1);

        QCOMPARE(log->messages(AppLog::Level::Debug), QStringList());
        const QStringList lines = log->messages();
        // Of everything sent above, only the error frame, the sync reset and the lost socket may
        // leave a line.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QString("⚙️ gateway error frame: boom"));
        QCOMPARE(lines[1], QString("⚙️ gateway sync_reset reason=expired cursors=to_device_pos"));
        QVERIFY(lines[2].startsWith("⚙️ gateway socket closed: "));
        client->closeGateway();
    }
};

QTEST_GUILESS_MAIN(TestGatewayClient)
#include "tst_gatewayclient.moc"
