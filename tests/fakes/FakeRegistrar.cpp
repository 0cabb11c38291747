#include "FakeRegistrar.h"

#include <QJsonDocument>
#include <QJsonObject>

FakeRegistrar::FakeRegistrar(QObject *parent)
    : QObject(parent)
{
}

QByteArray FakeRegistrar::redeemPath(const QByteArray &code)
{
    return "/codes/" + code + "/redeem";
}

void FakeRegistrar::scriptRedeem(const QByteArray &code, QList<FakeHttpResponse> answers)
{
    m_http.enqueue("POST", redeemPath(code), std::move(answers));
}

QList<FakeHttpRequest> FakeRegistrar::redeemRequests(const QByteArray &code) const
{
    return m_http.requests("POST", redeemPath(code));
}

FakeHttpResponse FakeRegistrar::credentials(const QString &gatewayUrl, const QString &userId, const QString &deviceId,
                                            const QString &accessToken)
{
    const QJsonObject body{
        {QStringLiteral("gateway_url"), gatewayUrl},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("access_token"), accessToken},
    };
    return FakeHttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeHttpResponse FakeRegistrar::matrixError(int status, const QString &errcode, const QString &error)
{
    const QJsonObject body{{QStringLiteral("errcode"), errcode}, {QStringLiteral("error"), error}};
    return FakeHttpResponse::json(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}
