/*
 * Serves scripted HTTP answers over real TCP sockets. Bytes gather in a buffer per socket until
 * the head and the announced body are complete; the request is then recorded, signalled and
 * answered from its queue, from the handler or with a 404. Sockets accepted here and those handed
 * to serveSocket() take the same path. Each socket carries one request, after which it is closed,
 * aborted or left stalled, as the answer says.
 */
#include "FakeHttpServer.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // The phrase is only informative: status 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

} // namespace

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the loop runs until none is
        // left.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serveSocket(socket);
    });
}

bool FakeHttpServer::listen()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    // Kept so that port() still answers after close() and listenAgain() can bind the same port.
    m_lastPort = m_server.serverPort();
    return true;
}

bool FakeHttpServer::listenAgain()
{
    return m_server.listen(QHostAddress::LocalHost, m_lastPort);
}

void FakeHttpServer::close()
{
    m_server.close();
}

quint16 FakeHttpServer::port() const
{
    return m_lastPort;
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

void FakeHttpServer::enqueue(const QByteArray &method, const QByteArray &path, QList<FakeHttpResponse> responses)
{
    // Appends to what is queued. If B was the repeating last answer and C is added, B is served
    // once more and then C repeats.
    m_queues[method + ' ' + path].append(std::move(responses));
}

QList<FakeHttpRequest> FakeHttpServer::requests(const QByteArray &method, const QByteArray &path) const
{
    QList<FakeHttpRequest> matching;
    for (const FakeHttpRequest &request : m_requests) {
        if (request.method == method && request.path() == path)
            matching.append(request);
    }
    return matching;
}

void FakeHttpServer::serveSocket(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // The map is keyed by address, so the entry must go with the socket: a later one at the
        // same address would start with old bytes.
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    // Bytes that arrived before the connect above raise no new readyRead, so they are read at
    // once.
    if (socket->bytesAvailable() > 0)
        readFrom(socket);
}

void FakeHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    FakeHttpRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": with headEnd 40 and length 10, the request is complete
    // at 54 bytes.
    if (buffer.size() - (headEnd + 4) < length)
        return; // the body is still arriving
    request.body = buffer.mid(headEnd + 4, length);
    request.receivedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_buffers.remove(socket);
    // One request per connection: later bytes on this socket are not parsed.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    m_requests.append(request);
    emit requestReceived(request);
    answer(QPointer<QTcpSocket>(socket), request);
}

void FakeHttpServer::answer(QPointer<QTcpSocket> socket, const FakeHttpRequest &request)
{
    FakeHttpResponse response = FakeHttpResponse::json(404, R"({"errcode":"M_NOT_FOUND"})");
    auto queue = m_queues.find(request.method + ' ' + request.path());
    // Queues go before the handler. With A and B queued, the answers are A, B, B and so on.
    if (queue != m_queues.end() && !queue->isEmpty())
        response = queue->size() > 1 ? queue->takeFirst() : queue->first();
    else if (m_handler)
        response = m_handler(request);

    auto send = [socket, response] {
        if (!socket)
            return;
        if (response.dropConnection) {
            socket->abort();
            return;
        }
        if (response.stallAfterBytes) {
            write(socket, response, *response.stallAfterBytes);
            return; // the connection stays open with the rest of the body owed
        }
        write(socket, response, response.body.size());
        // Closes once the pending bytes are written; without a Content-Length this close is what
        // ends the body.
        socket->disconnectFromHost();
    };
    // With `this` as context, a delayed answer dies with the server.
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, this, send);
    else
        send();
}

void FakeHttpServer::write(QTcpSocket *socket, const FakeHttpResponse &response, qsizetype bodyBytes)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        head += "Content-Type: " + response.contentType + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    // Announces the whole body even when bodyBytes is smaller: 1000 announced and 100 sent leaves
    // the client waiting for 900.
    if (!response.withoutLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Two writes: the socket then shares the body instead of copying it, so a test can send a
    // large body without doubling what it holds.
    socket->write(head);
    socket->write(bodyBytes < response.body.size() ? response.body.left(bodyBytes) : response.body);
}
