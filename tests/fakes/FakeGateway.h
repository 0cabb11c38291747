#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QWebSocket;

// One "req" frame as the fake gateway received it.
struct FakeGatewayRequest {
    int connection = 0;
    QString id;
    QString method;
    QString path;                    // as sent, query included
    std::optional<QJsonObject> body; // none when the frame had no "body"

    QString pathWithoutQuery() const { return path.section(QLatin1Char('?'), 0, 0); }
};

// How the fake answers a "req".
struct FakeGatewayReply {
    int status = 200;
    std::optional<QJsonValue> body = QJsonValue(QJsonObject()); // none: the "resp" has no "body"
    bool held = false;                                          // answered later with respond()

    static FakeGatewayReply json(int status, const QJsonValue &body) { return {status, body, false}; }
    static FakeGatewayReply withoutBody(int status) { return {status, std::nullopt, false}; }
    static FakeGatewayReply hold() { return {0, std::nullopt, true}; }
};

// Everything one WebSocket connection brought to the fake.
struct FakeGatewayConnection {
    QByteArray target;                     // request target of the opening request ("/gw")
    QHash<QByteArray, QByteArray> headers; // opening request headers, names in lower case
    QStringList texts;                     // every text message, exactly as received
    QList<QJsonObject> frames;             // every text message that is a JSON object, in order
    QList<QByteArray> binaries;            // every binary message
    int pings = 0;                         // ping control frames sent by the client
    std::optional<int> closeCode;          // from the client's close frame (1005 when it carried none)
    std::optional<QString> closeReason;
    bool open = false;                     // the WebSocket is established and has not ended
    bool ended = false;                    // the WebSocket (or the stalled opening) has ended

    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    QList<QJsonObject> framesOfType(const QString &type) const;
};

// An in-process gateway for tests, on a free port of 127.0.0.1. WebSocket upgrades reach a
// QWebSocketServer through a small relay that also sees the client's control frames (pings, the
// close code); any other request on the same port is served by `http()` (media).
//
// By default every "auth" is answered with "auth_ok" for defaultUserId/defaultDeviceId, and a
// "req" that no handler takes is answered 404 M_UNRECOGNIZED. Everything received is recorded
// per connection. Methods taking a `connection` index use the latest connection for -1.
class FakeGateway : public QObject
{
    Q_OBJECT

public:
    static inline const QString defaultUserId = QStringLiteral("@alice:fake.test");
    static inline const QString defaultDeviceId = QStringLiteral("FAKEDEVICE");

    using RequestHandler = std::function<FakeGatewayReply(const FakeGatewayRequest &)>;
    using FrameHandler = std::function<void(int connection, const QJsonObject &frame)>;

    explicit FakeGateway(QObject *parent = nullptr);
    ~FakeGateway() override;

    bool listen();
    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/gw")) const; // "ws://127.0.0.1:<port>/gw"
    QUrl httpBaseUrl() const;                                     // "http://127.0.0.1:<port>"
    FakeHttpServer &http() { return m_http; }

    // Scripting.
    // Every "auth" is answered with `frame`; none leaves it unanswered.
    void answerAuthWith(std::optional<QJsonObject> frame) { m_authReply = std::move(frame); }
    void acceptAuth(const QString &userId = defaultUserId, const QString &deviceId = defaultDeviceId);
    // Answers "req" frames for `method` and `path` (query ignored; a trailing "*" matches a
    // prefix). A later handler wins over an earlier one for the same request.
    void onRequest(const QString &method, const QString &path, RequestHandler handler);
    void setFallbackRequestHandler(RequestHandler handler) { m_fallback = std::move(handler); }
    // Unmatched requests wait until the test answers them with respond().
    void holdRequests();
    // Called for every received frame of `type` (after the automatic answers).
    void onFrame(const QString &type, FrameHandler handler);
    // Accepts connections but never answers WebSocket opening requests.
    void stallHandshakes(bool stall) { m_stallHandshakes = stall; }
    // Answers WebSocket opening requests with this HTTP status instead of switching protocols,
    // and keeps the connection open as a proxy in front of a gateway that is down would; none
    // switches again.
    void answerUpgradesWith(std::optional<int> status) { m_upgradeStatus = status; }

    // Acting on a connection.
    bool send(const QJsonObject &frame, int connection = -1);
    bool sendText(const QString &text, int connection = -1);
    bool sendBinary(const QByteArray &bytes, int connection = -1);
    // Writes a text message with exactly these payload bytes (up to 64 KiB), even bytes that are
    // not UTF-8, which the WebSocket server would never send. Goes around the relay: only use it
    // while no other message is on its way to the client.
    bool sendRawText(const QByteArray &payload, int connection = -1);
    bool respond(const QString &id, int status, std::optional<QJsonValue> body = QJsonValue(QJsonObject()),
                 int connection = -1);
    // Drops the TCP connection without a WebSocket close.
    void dropConnection(int connection = -1);
    // Orderly close from the gateway's side.
    void closeConnection(QWebSocketProtocol::CloseCode code, const QString &reason = {}, int connection = -1);

    // Observing. References stay valid for the fake's life.
    int connectionCount() const { return int(m_entries.size()); }
    const FakeGatewayConnection &connection(int index = -1) const;
    QList<QJsonObject> frames(const QString &type = {}, int connection = -1) const;
    QList<FakeGatewayRequest> requests(int connection = -1) const;

    // Wait (running the event loop) until the condition holds; false on time-out.
    bool waitForConnections(int count = 1, int timeoutMs = 5000);
    bool waitForFrames(const QString &type, int count = 1, int connection = -1, int timeoutMs = 5000);
    bool waitForPings(int count, int connection = -1, int timeoutMs = 5000);
    bool waitForEnded(int connection = -1, int timeoutMs = 5000);

signals:
    void frameReceived(int connection, const QJsonObject &frame);

private:
    struct Entry;

    void inspect(QTcpSocket *socket);
    bool route(QTcpSocket *socket);
    void relay(Entry *entry, qsizetype handshakeBytes);
    void readClient(Entry *entry);
    void watchClientFrames(Entry *entry, const QByteArray &bytes);
    void adopt(QWebSocket *socket);
    void received(Entry *entry, const QString &text);
    void answerRequest(Entry *entry, const QJsonObject &frame);
    Entry *entry(int index) const;

    QTcpServer m_server;   // the public port
    QTcpServer m_internal; // the relay's hop into the WebSocket server
    QWebSocketServer m_webSockets;
    FakeHttpServer m_http;
    std::vector<std::unique_ptr<Entry>> m_entries;

    std::optional<QJsonObject> m_authReply;
    QList<QPair<QPair<QString, QString>, RequestHandler>> m_routes;
    RequestHandler m_fallback;
    QHash<QString, QList<FrameHandler>> m_frameHandlers;
    bool m_stallHandshakes = false;
    std::optional<int> m_upgradeStatus;
};
