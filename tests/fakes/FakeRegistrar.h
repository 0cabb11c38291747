#pragma once

#include "FakeHttpServer.h"

#include <QObject>
#include <QString>
#include <QUrl>

// The registrar service for tests: plain HTTP on a free port of 127.0.0.1, every answer scripted
// by the test (status, body, delay, dropped connection). Unscripted requests get 404.
class FakeRegistrar : public QObject
{
    Q_OBJECT

public:
    explicit FakeRegistrar(QObject *parent = nullptr);

    bool listen() { return m_http.listen(); }
    QUrl baseUrl() const { return m_http.baseUrl(); }
    // Refuses connections until restart(), which takes the same port back.
    void stop() { m_http.close(); }
    bool restart() { return m_http.listenAgain(); }

    // Everything the registrar received, in order, and lower-level scripting for other endpoints.
    FakeHttpServer &http() { return m_http; }
    QList<FakeHttpRequest> requests() const { return m_http.requests(); }

    // "/codes/<code>/redeem" (the code as it appears on the wire).
    static QByteArray redeemPath(const QByteArray &code);
    // Answers to POST /codes/<code>/redeem: each request takes the next answer, the last one repeats.
    void scriptRedeem(const QByteArray &code, QList<FakeHttpResponse> answers);
    QList<FakeHttpRequest> redeemRequests(const QByteArray &code) const;

    // A successful redemption answer.
    static FakeHttpResponse credentials(const QString &gatewayUrl, const QString &userId, const QString &deviceId,
                                        const QString &accessToken);
    // A failed one with a Matrix-style error body {"errcode","error"}.
    static FakeHttpResponse matrixError(int status, const QString &errcode, const QString &error);

private:
    FakeHttpServer m_http;
};
