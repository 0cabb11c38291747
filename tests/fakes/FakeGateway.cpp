/*
 * Plays the server end of a WebSocket protocol with JSON text frames, while serving plain HTTP on
 * the same port. Each TCP connection is peeked at first: one that doesn't ask for a WebSocket
 * upgrade goes to the HTTP server, the others get an Entry and, unless upgrades are stalled or
 * refused, a relay through a second local socket into QWebSocketServer. Client bytes are parsed
 * while they pass, and messages the WebSocket server delivers are recorded in the same Entry,
 * answered and handed to the test's handlers. Sends, queries and waits find that Entry by
 * connection index. listen() has to succeed before port() and the URLs are of use.
 */
#include "FakeGateway.h"

#include "WaitUntil.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>

namespace {

// Bounds how much of an unrouted connection is examined. A head that fills it without a blank line
// goes to the HTTP server.
constexpr qsizetype maxRequestHead = 64 * 1024;

QByteArray compact(const QJsonObject &frame)
{
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

bool pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.chopped(1));
    return path == pattern;
}

} // namespace

// One upgrade attempt, including those that are refused or stalled. Socket handlers keep raw
// pointers to it, so it lives on the heap, where growth of m_entries doesn't move it. The sockets
// are QPointers because they can be deleted while the record must stay readable.
struct FakeGateway::Entry {
    int index = 0;
    FakeGatewayConnection record;
    QPointer<QTcpSocket> client;   // the client's TCP connection
    QPointer<QTcpSocket> hop;      // our end of the hop into the WebSocket server
    QPointer<QWebSocket> webSocket; // the server's side of the WebSocket
    QByteArray beforeHop;          // client bytes that arrived before the hop was connected
    qsizetype handshakeLeft = 0;   // bytes of the opening request not yet passed by
    QByteArray unparsed;           // client frames not yet complete
};

// Keeps arrival order. A frame whose "t" is absent or not a string counts as type "".
QList<QJsonObject> FakeGatewayConnection::framesOfType(const QString &type) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject &frame : frames) {
        if (frame.value(QLatin1String("t")).toString() == type)
            matching.append(frame);
    }
    return matching;
}

FakeGateway::FakeGateway(QObject *parent)
    : QObject(parent)
    , m_webSockets(QStringLiteral("fake-gateway"), QWebSocketServer::NonSecureMode)
{
    acceptAuth();
    // Answers requests no route matches, until holdRequests() replaces it.
    m_fallback = [](const FakeGatewayRequest &) {
        return FakeGatewayReply::json(404, QJsonObject{{"errcode", "M_UNRECOGNIZED"}, {"error", "Unrecognized request"}});
    };
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            inspect(socket);
    });
    // Accepts the relay's own hops and passes them to m_webSockets, which doesn't listen for
    // itself.
    connect(&m_internal, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_internal.nextPendingConnection())
            m_webSockets.handleConnection(socket);
    });
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_webSockets.nextPendingConnection())
            adopt(socket);
    });
}

FakeGateway::~FakeGateway()
{
    // The sockets are children and would outlive the entries their handlers refer to.
    const QObjectList sockets = children();
    // Works on a copy of the child list, since deleting a child removes it from children().
    // Handlers are cut from all sockets before the first deletion, so a disconnected signal sent
    // during deletion finds none here.
    for (QObject *socket : sockets)
        socket->disconnect(this);
    qDeleteAll(sockets);
}

bool FakeGateway::listen()
{
    // Port 0 lets the system pick free ports, so tests running side by side don't collide.
    return m_server.listen(QHostAddress::LocalHost, 0) && m_internal.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeGateway::port() const
{
    return m_server.serverPort();
}

// The path must bring its own leading slash. It is substituted last, so a sequence such as "%20"
// inside it stays intact.
QUrl FakeGateway::url(const QString &path) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(path));
}

QUrl FakeGateway::httpBaseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

// Takes effect for later auth frames, also on connections already open, because the reply is read
// when the frame arrives.
void FakeGateway::acceptAuth(const QString &userId, const QString &deviceId)
{
    m_authReply = QJsonObject{{"t", "auth_ok"}, {"user_id", userId}, {"device_id", deviceId}};
}

// Routes are searched from the newest back, so a test can override an earlier one by registering
// the same method and path again.
void FakeGateway::onRequest(const QString &method, const QString &path, RequestHandler handler)
{
    m_routes.append({{method, path}, std::move(handler)});
}

// Changes only the fallback: requests that match a route are still answered.
void FakeGateway::holdRequests()
{
    m_fallback = [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); };
}

// Handlers for one type add up and run in the order of registration, unlike routes, of which one
// is picked.
void FakeGateway::onFrame(const QString &type, FrameHandler handler)
{
    m_frameHandlers[type].append(std::move(handler));
}

// A new TCP connection: look at its request head (without consuming it) to decide who serves it.
void FakeGateway::inspect(QTcpSocket *socket)
{
    // Ownership by this object is what lets the destructor find the socket.
    socket->setParent(this);
    // The lambda has to disconnect itself once the socket is routed, but its handle exists only
    // after connect() returns, so both share it through a pointer.
    auto routing = std::make_shared<QMetaObject::Connection>();
    *routing = connect(socket, &QTcpSocket::readyRead, this, [this, socket, routing] {
        if (route(socket))
            disconnect(*routing);
    });
    // Bytes may have arrived before readyRead was connected, and no further signal is certain to
    // come for them.
    if (socket->bytesAvailable() > 0 && route(socket))
        disconnect(*routing);
}

// Returns true once the socket has been handed on, and false while the head is incomplete, which
// makes inspect() keep listening.
bool FakeGateway::route(QTcpSocket *socket)
{
    // Peeking leaves the request in the socket, so whoever serves it reads it from its first byte.
    const QByteArray head = socket->peek(maxRequestHead);
    const qsizetype headEnd = head.indexOf("\r\n\r\n");
    if (headEnd < 0 && head.size() < maxRequestHead)
        return false;

    const QList<QByteArray> lines = head.left(headEnd).split('\n');
    QHash<QByteArray, QByteArray> headers;
    // Starts at 1 to pass over the request line. Names are lowercased for lookup, trimming removes
    // the carriage return that splitting at newlines leaves, and a repeated header keeps its last
    // value.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    if (headEnd < 0 || headers.value("upgrade").toLower() != "websocket") {
        m_http.serveSocket(socket);
        return true;
    }

    auto entry = std::make_unique<Entry>();
    entry->index = int(m_entries.size());
    // From "GET /ws?v=1 HTTP/1.1" this takes "/ws?v=1"; a malformed line gives an empty target.
    entry->record.target = lines.value(0).trimmed().split(' ').value(1);
    entry->record.headers = headers;
    entry->client = socket;
    Entry *raw = entry.get();
    m_entries.push_back(std::move(entry));
    if (m_upgradeStatus) {
        // Consumes the peeked request before answering. The declared length of 4 matches the body
        // "down", which matters because the connection stays open and the client can't take its
        // end as the end of the body.
        socket->readAll();
        socket->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(*m_upgradeStatus)
                      + QByteArrayLiteral(" Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n"
                                          "Connection: keep-alive\r\n\r\ndown"));
    }
    // No hop is made for these, so they never get a WebSocket. Further client bytes are thrown
    // away, and only the TCP disconnect marks the record as ended.
    if (m_stallHandshakes || m_upgradeStatus) {
        connect(socket, &QTcpSocket::readyRead, this, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->record.ended = true; });
        return true;
    }
    // The 4 counts the blank line's "\r\n\r\n": if it is found at offset 200, the opening request
    // is 204 bytes long.
    relay(raw, headEnd + 4);
    return true;
}

// Passes the client's bytes to the WebSocket server and back, watching the client's frames on the way.
void FakeGateway::relay(Entry *entry, qsizetype handshakeBytes)
{
    entry->handshakeLeft = handshakeBytes;
    auto *hop = new QTcpSocket(this);
    entry->hop = hop;
    QTcpSocket *client = entry->client;

    connect(client, &QTcpSocket::readyRead, this, [this, entry] { readClient(entry); });
    // Once a WebSocket exists, its own disconnected handler in adopt() sets `ended`; before that,
    // this is the only sign that the client left.
    connect(client, &QTcpSocket::disconnected, this, [entry] {
        if (!entry->webSocket)
            entry->record.ended = true;
        if (entry->hop)
            entry->hop->disconnectFromHost();
    });
    // Sends what readClient() stored while the hop was connecting, and empties the store so
    // nothing goes out twice.
    connect(hop, &QTcpSocket::connected, this, [entry] {
        entry->hop->write(std::exchange(entry->beforeHop, {}));
    });
    connect(hop, &QTcpSocket::readyRead, this, [entry] {
        const QByteArray bytes = entry->hop->readAll();
        if (entry->client)
            entry->client->write(bytes);
    });
    connect(hop, &QTcpSocket::disconnected, this, [entry] {
        if (entry->client)
            entry->client->disconnectFromHost();
    });
    hop->connectToHost(QHostAddress::LocalHost, m_internal.serverPort());
    // The opening request was only peeked at and may bring no new readyRead, so it is fetched
    // here. The hop is still connecting, so it lands in beforeHop.
    readClient(entry);
}

void FakeGateway::readClient(Entry *entry)
{
    if (!entry->client)
        return;
    const QByteArray bytes = entry->client->readAll();
    if (bytes.isEmpty())
        return;
    // Watching works on a copy; the bytes passed on are unchanged and still masked.
    watchClientFrames(entry, bytes);
    if (entry->hop && entry->hop->state() == QAbstractSocket::ConnectedState)
        entry->hop->write(bytes);
    else
        entry->beforeHop.append(bytes);
}

// Reads the client's frames as they pass, for what the WebSocket server does not tell: pings
// and the close frame's code.
void FakeGateway::watchClientFrames(Entry *entry, const QByteArray &bytes)
{
    // With 200 handshake bytes left and 230 arriving, 200 are skipped and 30 are kept as frame
    // data.
    const qsizetype skip = std::min(entry->handshakeLeft, bytes.size());
    entry->handshakeLeft -= skip;
    entry->unparsed.append(bytes.mid(skip));

    QByteArray &data = entry->unparsed;
    // Two bytes are the smallest frame header. Returning early leaves the partial frame in
    // `unparsed`, and parsing restarts at its first byte when more arrives.
    while (data.size() >= 2) {
        const auto *raw = reinterpret_cast<const uchar *>(data.constData());
        const int opcode = raw[0] & 0x0F;
        const bool masked = raw[1] & 0x80;
        // Values up to 125 are the length itself; 126 and 127 announce a 16-bit or 64-bit
        // big-endian length. For example, 126 followed by 0x01 0x00 means 256 bytes.
        quint64 length = raw[1] & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (data.size() < 4)
                return;
            length = qFromBigEndian<quint16>(raw + 2);
            offset = 4;
        } else if (length == 127) {
            if (data.size() < 10)
                return;
            length = qFromBigEndian<quint64>(raw + 2);
            offset = 10;
        }
        const qsizetype maskAt = offset;
        if (masked)
            offset += 4;
        // A masked ping with 5 payload bytes has offset 2 + 4 = 6, so it needs 11 bytes before it
        // is read.
        if (quint64(data.size()) < quint64(offset) + length)
            return;

        QByteArray payload = data.mid(offset, qsizetype(length));
        if (masked) {
            // Clients mask their payload by XOR with a repeating 4-byte key, and the same XOR
            // restores it.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ data[maskAt + (i % 4)]);
        }
        if (opcode == 0x9) {
            ++entry->record.pings;
        } else if (opcode == 0x8) {
            const auto *code = reinterpret_cast<const uchar *>(payload.constData());
            // The code is the first two bytes, so 0x03 0xE8 is 1000. A close frame without one is
            // recorded as 1005, the protocol's value for "no status received".
            entry->record.closeCode = payload.size() >= 2 ? int(qFromBigEndian<quint16>(code)) : 1005;
            entry->record.closeReason = QString::fromUtf8(payload.mid(2));
        }
        data.remove(0, offset + qsizetype(length));
    }
}

void FakeGateway::adopt(QWebSocket *socket)
{
    socket->setParent(this);
    Entry *owner = nullptr;
    for (const auto &entry : m_entries) {
        // The hop's local port is the peer port the WebSocket server sees, since they are two ends
        // of one TCP connection. This ties the socket to its Entry.
        if (entry->hop && entry->hop->localPort() == socket->peerPort())
            owner = entry.get();
    }
    if (!owner) {
        socket->abort();
        return;
    }
    owner->webSocket = socket;
    owner->record.open = true;
    connect(socket, &QWebSocket::textMessageReceived, this, [this, owner](const QString &text) { received(owner, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [owner](const QByteArray &bytes) { owner->record.binaries.append(bytes); });
    connect(socket, &QWebSocket::disconnected, this, [owner] {
        owner->record.open = false;
        owner->record.ended = true;
    });
}

// The frame is recorded before the signal and the handlers, so both can already find it through
// connection(). Text that isn't a JSON object is kept in `texts` only. The built-in answer goes
// out before the test's handlers run.
void FakeGateway::received(Entry *entry, const QString &text)
{
    entry->record.texts.append(text);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject frame = document.object();
    entry->record.frames.append(frame);
    emit frameReceived(entry->index, frame);

    const QString type = frame.value(QLatin1String("t")).toString();
    if (type == QLatin1String("auth") && m_authReply)
        send(*m_authReply, entry->index);
    else if (type == QLatin1String("req"))
        answerRequest(entry, frame);

    // Iterates over a copy, so a handler may register more handlers while it runs.
    const QList<FrameHandler> handlers = m_frameHandlers.value(type);
    for (const FrameHandler &handler : handlers)
        handler(entry->index, frame);
}

void FakeGateway::answerRequest(Entry *entry, const QJsonObject &frame)
{
    FakeGatewayRequest request;
    request.connection = entry->index;
    request.id = frame.value(QLatin1String("id")).toString();
    request.method = frame.value(QLatin1String("method")).toString();
    request.path = frame.value(QLatin1String("path")).toString();
    // A body that is present but not an object is passed on as an empty object.
    if (frame.contains(QLatin1String("body")))
        request.body = frame.value(QLatin1String("body")).toObject();

    // Copied rather than referenced, so a handler that adds routes doesn't disturb the one being
    // run.
    RequestHandler handler = m_fallback;
    for (auto route = m_routes.crbegin(); route != m_routes.crend(); ++route) {
        if (route->first.first == request.method && pathMatches(route->first.second, request.pathWithoutQuery())) {
            handler = route->second;
            break;
        }
    }
    const FakeGatewayReply reply = handler ? handler(request) : FakeGatewayReply::hold();
    // A held request gets no frame now; the test can answer it later by passing its id to
    // respond().
    if (!reply.held)
        respond(request.id, reply.status, reply.body, entry->index);
}

// A negative index means the newest attempt, even one that was refused or stalled. Returns null
// when there are no entries or the index is past the end.
FakeGateway::Entry *FakeGateway::entry(int index) const
{
    if (m_entries.empty())
        return nullptr;
    if (index < 0)
        return m_entries.back().get();
    return index < int(m_entries.size()) ? m_entries[size_t(index)].get() : nullptr;
}

bool FakeGateway::send(const QJsonObject &frame, int connection)
{
    return sendText(QString::fromUtf8(compact(frame)), connection);
}

// False means that the attempt is unknown or has no WebSocket. True says the text was handed to
// the socket, not that the client has received it.
bool FakeGateway::sendText(const QString &text, int connection)
{
    Entry *target = entry(connection);
    if (!target || !target->webSocket)
        return false;
    target->webSocket->sendTextMessage(text);
    return true;
}

bool FakeGateway::sendBinary(const QByteArray &bytes, int connection)
{
    Entry *target = entry(connection);
    if (!target || !target->webSocket)
        return false;
    target->webSocket->sendBinaryMessage(bytes);
    return true;
}

// Writes to the client's TCP socket past the WebSocket server, so the payload needn't be valid
// UTF-8. The handshake should be complete first, as only the TCP socket is checked here.
bool FakeGateway::sendRawText(const QByteArray &payload, int connection)
{
    Entry *target = entry(connection);
    if (!target || !target->client || payload.size() > 0xFFFF)
        return false;
    // A server's frame: FIN and the text opcode, no mask, a 7- or 16-bit length.
    QByteArray frame(1, char(0x81));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else {
        // A payload of 300 bytes is announced as 126, 0x01, 0x2C. Payloads over 65535 bytes were
        // turned away above because they would need the 64-bit form.
        frame.append(char(126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    }
    target->client->write(frame + payload);
    return true;
}

// Without a body the key is left out altogether, which differs from passing a JSON null.
bool FakeGateway::respond(const QString &id, int status, std::optional<QJsonValue> body, int connection)
{
    QJsonObject frame{{"t", "resp"}, {"id", id}, {"status", status}};
    if (body)
        frame.insert(QStringLiteral("body"), *body);
    return send(frame, connection);
}

// Aborts both sides of the relay, so the client sees the connection vanish without a close frame.
void FakeGateway::dropConnection(int connection)
{
    Entry *target = entry(connection);
    if (!target)
        return;
    if (target->client)
        target->client->abort();
    if (target->hop)
        target->hop->abort();
}

// Starts a regular closing handshake. The close frame the client sends back passes through the
// relay, and its code and reason end up in the record.
void FakeGateway::closeConnection(QWebSocketProtocol::CloseCode code, const QString &reason, int connection)
{
    Entry *target = entry(connection);
    if (target && target->webSocket)
        target->webSocket->close(code, reason);
}

// An unknown index gives an empty record, which lets the waits below poll before the connection
// exists.
const FakeGatewayConnection &FakeGateway::connection(int index) const
{
    static const FakeGatewayConnection none;
    const Entry *found = entry(index);
    return found ? found->record : none;
}

QList<QJsonObject> FakeGateway::frames(const QString &type, int connection) const
{
    const FakeGatewayConnection &record = this->connection(connection);
    return type.isEmpty() ? record.frames : record.framesOfType(type);
}

// Rebuilt from the recorded frames, so it lists answered and held requests alike, in arrival
// order.
QList<FakeGatewayRequest> FakeGateway::requests(int connection) const
{
    QList<FakeGatewayRequest> result;
    const Entry *found = entry(connection);
    if (!found)
        return result;
    for (const QJsonObject &frame : found->record.framesOfType(QStringLiteral("req"))) {
        FakeGatewayRequest request;
        request.connection = found->index;
        request.id = frame.value(QLatin1String("id")).toString();
        request.method = frame.value(QLatin1String("method")).toString();
        request.path = frame.value(QLatin1String("path")).toString();
        if (frame.contains(QLatin1String("body")))
            request.body = frame.value(QLatin1String("body")).toObject();
        result.append(request);
    }
    return result;
}

// Counts attempts that have a WebSocket object, so refused and stalled ones are left out.
// record.open isn't consulted.
bool FakeGateway::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] {
        int open = 0;
        for (const auto &entry : m_entries)
            open += entry->webSocket ? 1 : 0;
        return open >= count;
    }, timeoutMs);
}

// Counts from the start of the connection, not from this call, so frames that came earlier satisfy
// it. A negative index is resolved anew at each check and moves on to a newer connection.
bool FakeGateway::waitForFrames(const QString &type, int count, int connection, int timeoutMs)
{
    return waitUntil([&] { return frames(type, connection).size() >= count; }, timeoutMs);
}

bool FakeGateway::waitForPings(int count, int connection, int timeoutMs)
{
    return waitUntil([&] { return this->connection(connection).pings >= count; }, timeoutMs);
}

bool FakeGateway::waitForEnded(int connection, int timeoutMs)
{
    return waitUntil([&] { return this->connection(connection).ended; }, timeoutMs);
}
