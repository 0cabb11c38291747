/*
 * Scripts an HTTP server with the registrar's routes and answers, so tests need not spell out
 * paths and JSON. The scripting helpers all end in script(), which queues answers under a method
 * and path; the static helpers build those paths and answers. Requests are looked up by the same
 * pair, so scripting and checking a route must use the same path.
 */
#include "FakeRegistrar.h"

#include <QJsonDocument>

FakeRegistrar::FakeRegistrar(QObject *parent)
    : QObject(parent)
{
}

QByteArray FakeRegistrar::redeemPath(const QByteArray &code)
{
    // The code is inserted without percent-encoding; the caller passes it already encoded.
    return "/codes/" + code + "/redeem";
}

QByteArray FakeRegistrar::onboardingPath(const QByteArray &name)
{
    return "/onboarding/" + name;
}

QUrl FakeRegistrar::url(const QByteArray &path) const
{
    // Joined as text so that a "?" in the path starts the query; QUrl::setPath() would encode it
    // as part of the path.
    return QUrl(baseUrl().toString() + QString::fromUtf8(path));
}

void FakeRegistrar::script(const QByteArray &method, const QByteArray &path, QList<FakeHttpResponse> answers)
{
    m_http.enqueue(method, path, std::move(answers));
}

void FakeRegistrar::serveFile(const QByteArray &path, const QByteArray &content)
{
    // One answer is enough for repeated downloads, as a route's last answer repeats.
    script("GET", path, {FakeHttpResponse::bytes(200, content)});
}

QList<FakeHttpRequest> FakeRegistrar::requests(const QByteArray &method, const QByteArray &path) const
{
    return m_http.requests(method, path);
}

void FakeRegistrar::scriptRedeem(const QByteArray &code, QList<FakeHttpResponse> answers)
{
    script("POST", redeemPath(code), std::move(answers));
}

QList<FakeHttpRequest> FakeRegistrar::redeemRequests(const QByteArray &code) const
{
    return requests("POST", redeemPath(code));
}

FakeHttpResponse FakeRegistrar::answer(int status, const QJsonObject &body)
{
    // QJsonObject keeps its keys sorted, so the body's key order does not depend on how the caller
    // listed them.
    return FakeHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeHttpResponse FakeRegistrar::stalledFile(const QByteArray &content, qsizetype sentBytes)
{
    // Built from the whole content, so 1000 bytes with sentBytes 400 leave the client waiting for
    // 600; shortening the content would look like a complete smaller file.
    FakeHttpResponse response = FakeHttpResponse::bytes(200, content);
    response.stallAfterBytes = sentBytes;
    return response;
}

FakeHttpResponse FakeRegistrar::credentials(const QString &gatewayUrl, const QString &userId, const QString &deviceId,
                                            const QString &accessToken)
{
    return answer(200,
                  QJsonObject{
                      {QStringLiteral("gateway_url"), gatewayUrl},
                      {QStringLiteral("user_id"), userId},
                      {QStringLiteral("device_id"), deviceId},
                      {QStringLiteral("access_token"), accessToken},
                  });
}

FakeHttpResponse FakeRegistrar::matrixError(int status, const QString &errcode, const QString &error)
{
    return answer(status, QJsonObject{{QStringLiteral("errcode"), errcode}, {QStringLiteral("error"), error}});
}
