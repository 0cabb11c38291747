#pragma once

#include "FakeHttpServer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

// The registrar service and file host for tests: plain HTTP on a free port of 127.0.0.1. Each route
// ("METHOD /path", the query ignored) is scripted by the test with its own answers (status, body,
// delay, a dropped connection, a body that stalls); every request is recorded as it arrived (method,
// path and query, headers, raw body). Unscripted requests get 404.
class FakeRegistrar : public QObject
{
    Q_OBJECT

public:
    // The registrar's routes.
    static inline const QByteArray versionPath = "/version"; // POST: the version policy
    static inline const QByteArray macUpdatePath = "/macos-update"; // POST: the update check
    static inline const QByteArray uploadPath = "/upload"; // POST: a diagnostics bundle
    // "/codes/<code>/redeem" (the code as it appears on the wire); POST.
    static QByteArray redeemPath(const QByteArray &code);
    // "/onboarding/<name>": GET "poll", POST "response".
    static QByteArray onboardingPath(const QByteArray &name);

    explicit FakeRegistrar(QObject *parent = nullptr);

    bool listen() { return m_http.listen(); }
    QUrl baseUrl() const { return m_http.baseUrl(); }
    // The address of `path` (with its query, if any) on this registrar.
    QUrl url(const QByteArray &path) const;
    // Refuses connections until restart(), which takes the same port back.
    void stop() { m_http.close(); }
    bool restart() { return m_http.listenAgain(); }

    // Answers to "METHOD path": each request takes the next answer, the last one repeats. Scripting
    // a route again appends to what is left of its answers.
    void script(const QByteArray &method, const QByteArray &path, QList<FakeHttpResponse> answers);
    // Serves `content` to GET `path` (an update archive, a tampered copy of one, …).
    void serveFile(const QByteArray &path, const QByteArray &content);

    // Everything the registrar received, in order; or only the requests of one route.
    QList<FakeHttpRequest> requests() const { return m_http.requests(); }
    QList<FakeHttpRequest> requests(const QByteArray &method, const QByteArray &path) const;
    // The server itself, for a catch-all handler or to forget the requests so far.
    FakeHttpServer &http() { return m_http; }

    // Answers to POST /codes/<code>/redeem.
    void scriptRedeem(const QByteArray &code, QList<FakeHttpResponse> answers);
    QList<FakeHttpRequest> redeemRequests(const QByteArray &code) const;

    // A JSON object answer.
    static FakeHttpResponse answer(int status, const QJsonObject &body);
    // A file whose head announces all of `content` but of which only `sentBytes` ever arrive.
    static FakeHttpResponse stalledFile(const QByteArray &content, qsizetype sentBytes);
    // A successful redemption answer.
    static FakeHttpResponse credentials(const QString &gatewayUrl, const QString &userId, const QString &deviceId,
                                        const QString &accessToken);
    // A failed one with a Matrix-style error body {"errcode","error"}.
    static FakeHttpResponse matrixError(int status, const QString &errcode, const QString &error);

private:
    FakeHttpServer m_http;
};
