#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpSocket;

// One request as the fake server received it.
struct FakeHttpRequest {
    QByteArray method;
    QByteArray target;               // path and query, exactly as sent ("/a%20b?x=1")
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    qint64 receivedAtMs = 0;         // QDateTime::currentMSecsSinceEpoch() when it was complete

    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// What the fake answers.
struct FakeHttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    int delayMs = 0;             // wait before answering
    bool dropConnection = false; // close the TCP connection instead of answering
    bool withoutLength = false;  // no Content-Length: the body ends when the connection closes
    // With a value: send the head (announcing the whole body) and only this many body bytes, then
    // nothing more while the client waits; a download that stalls mid-body.
    std::optional<qsizetype> stallAfterBytes;

    static FakeHttpResponse json(int status, const QByteArray &body) { return bytes(status, body, "application/json"); }
    // A file or any other body that is not JSON.
    static FakeHttpResponse bytes(int status, const QByteArray &body,
                                  const QByteArray &contentType = "application/octet-stream")
    {
        FakeHttpResponse r;
        r.status = status;
        r.body = body;
        r.contentType = contentType;
        return r;
    }
    static FakeHttpResponse dropped() { FakeHttpResponse r; r.dropConnection = true; return r; }
    // The same answer, sent `ms` milliseconds after the request is complete.
    FakeHttpResponse delayedBy(int ms) const
    {
        FakeHttpResponse r = *this;
        r.delayMs = ms;
        return r;
    }
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers from a
// handler, from per-route queues, or 404. Each connection serves one request and is closed.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);

    // Listens on a free port of 127.0.0.1.
    bool listen();
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"
    // Stops accepting (a refused connection); listenAgain() takes the same port back.
    void close();
    bool listenAgain();

    // Answers every request not served by a queued route.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Queues answers for "METHOD /path" (query ignored); each request takes the next one, the last one repeats.
    void enqueue(const QByteArray &method, const QByteArray &path, QList<FakeHttpResponse> responses);

    QList<FakeHttpRequest> requests() const { return m_requests; }
    QList<FakeHttpRequest> requests(const QByteArray &method, const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

    // Serves an HTTP request on a socket accepted elsewhere (a server sharing its port).
    void serveSocket(QTcpSocket *socket);

signals:
    void requestReceived(const FakeHttpRequest &request);

private:
    void readFrom(QTcpSocket *socket);
    void answer(QPointer<QTcpSocket> socket, const FakeHttpRequest &request);
    static void write(QTcpSocket *socket, const FakeHttpResponse &response, qsizetype bodyBytes);

    QTcpServer m_server;
    quint16 m_lastPort = 0;
    Handler m_handler;
    QHash<QByteArray, QList<FakeHttpResponse>> m_queues;
    QList<FakeHttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
