/*
 * Drives the fake gateway from outside with Qt's own WebSocket and HTTP clients, so that its
 * relay, its scripted handlers and its records are checked without the real client. Each test
 * makes its own gateway, which must listen before anything connects, and then compares what the
 * client side received with what the gateway noted. WebSocket traffic and plain HTTP share one
 * port but are recorded apart.
 */
#include "FakeGateway.h"


#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <QtTest>


// The fake gateway is what every session test stands on, so its relay and its scripting are
// checked against a plain QWebSocket and a plain HTTP client.
class TestFakeGateway : public QObject
{
    Q_OBJECT

    static QJsonObject parse(const QString &text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

private slots:
    void webSocketThroughTheRelay()
    {
        FakeGateway fake;
        QVERIFY(fake.listen());
        // The star covers the rest of the path, slashes included: the request for rooms/%21a/state
        // below lands here.
        fake.onRequest("GET", "/_matrix/client/v3/rooms/*", [](const FakeGatewayRequest &request) {
            return FakeGatewayReply::json(200, QJsonObject{{"path", request.pathWithoutQuery()}});
        });
        QStringList seenTypes;
        // The callback gets the index of the connection, counted from 0, which gives "0:ui_state"
        // for the one socket of this test.
        fake.onFrame("ui_state", [&](int connection, const QJsonObject &frame) {
            seenTypes.append(QString::number(connection) + ":" + frame.value("t").toString());
        });

        QWebSocket socket;
        QStringList received;
        // Connected before the socket opens, so that no early message is missed.
        connect(&socket, &QWebSocket::textMessageReceived, this, [&](const QString &text) { received.append(text); });
        QNetworkRequest opening(fake.url("/gw?v=1"));
        opening.setRawHeader("X-Client-Id", "abc");
        socket.open(opening);
        QVERIFY(fake.waitForConnections(1));
        // The gateway may count the connection before the client has finished its half of the
        // handshake, so the client's state is waited for separately.
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(fake.connection().target, QByteArray("/gw?v=1"));
        QCOMPARE(fake.connection().header("x-client-id"), QByteArray("abc"));

        socket.sendTextMessage(R"({"t":"auth","access_token":"x"})");
        // The %21 has to stay encoded and "?x=1" has to be missing from the path that the handler
        // sends back.
        socket.sendTextMessage(R"({"t":"req","id":"r1","method":"GET","path":"/_matrix/client/v3/rooms/%21a/state?x=1"})");
        socket.sendTextMessage(R"({"t":"req","id":"r2","method":"GET","path":"/_matrix/client/v3/unknown"})");
        socket.sendTextMessage(R"({"t":"ui_state","foreground":true})");
        socket.ping();
        socket.ping();
        // Four text messages bring three answers: "auth_ok" and two "resp". The "ui_state" frame
        // only reaches the callback.
        QTRY_COMPARE(received.size(), 3);
        QCOMPARE(parse(received[0]), (QJsonObject{{"t", "auth_ok"}, {"user_id", FakeGateway::defaultUserId},
                                                  {"device_id", FakeGateway::defaultDeviceId}}));
        QCOMPARE(parse(received[1]), (QJsonObject{{"t", "resp"}, {"id", "r1"}, {"status", 200},
                                                  {"body", QJsonObject{{"path", "/_matrix/client/v3/rooms/%21a/state"}}}}));
        // No handler covers this path, and the fake answers 404 rather than leaving the request
        // open.
        QCOMPARE(parse(received[2]).value("status").toInt(), 404);
        QCOMPARE(seenTypes, QStringList("0:ui_state"));
        QVERIFY(fake.waitForPings(2));
        // These are "auth", two "req" and "ui_state"; pings are control frames and do not count
        // here.
        QCOMPARE(fake.frames().size(), 4);
        QCOMPARE(fake.requests().size(), 2);

        QVERIFY(fake.sendBinary("bin"));
        QTRY_COMPARE(received.size(), 3); // binary messages are not text
        socket.close(QWebSocketProtocol::CloseCodeProtocolError, "why");
        QVERIFY(fake.waitForEnded());
        // CloseCodeProtocolError is 1002 on the wire, and both code and reason must arrive as the
        // client gave them.
        QCOMPARE(fake.connection().closeCode, std::optional<int>(1002));
        QCOMPARE(fake.connection().closeReason, std::optional<QString>("why"));
        QVERIFY(!fake.connection().open);
    }

    void droppedConnectionReachesTheClient()
    {
        FakeGateway fake;
        QVERIFY(fake.listen());
        QWebSocket socket;
        bool disconnected = false;
        connect(&socket, &QWebSocket::disconnected, this, [&] { disconnected = true; });
        socket.open(fake.url());
        QVERIFY(fake.waitForConnections(1));
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        fake.dropConnection();
        QTRY_VERIFY(disconnected);
        QCOMPARE(socket.error(), QAbstractSocket::RemoteHostClosedError);
        // No close frame was received, so there is no code. This is how a drop differs from a
        // proper close.
        QVERIFY(!fake.connection().closeCode);
    }

    void plainHttpOnTheSamePort()
    {
        FakeGateway fake;
        QVERIFY(fake.listen());
        // The HTTP side has its own script and its own record, reached through http().
        fake.http().enqueue("GET", "/_matrix/client/v1/media/download/s/m", {FakeHttpResponse::bytes(200, "cipher")});

        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(fake.httpBaseUrl().toString() + "/_matrix/client/v1/media/download/s/m"));
        request.setRawHeader("Authorization", "Bearer t");
        QNetworkReply *reply = network.get(request);
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->readAll(), QByteArray("cipher"));
        reply->deleteLater();
        QCOMPARE(fake.http().requests().size(), 1);
        QCOMPARE(fake.http().requests().first().header("authorization"), QByteArray("Bearer t"));
        // The plain request must not be counted as a WebSocket connection.
        QCOMPARE(fake.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFakeGateway)
#include "tst_fakegateway.moc"
