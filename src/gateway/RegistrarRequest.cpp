#include "gateway/RegistrarRequest.h"

#include "core/AppError.h"
#include "core/BundleInfo.h"
#include "core/EventLoop.h"
#include "core/Text.h"
#include "core/WireConstants.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int maxDistinctIdCharacters = 64;

// One access manager for the process, as a URL session would be shared; it lives with the application.
QNetworkAccessManager &network()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

// Holds a reply for one call. The access manager owns its replies and deletes them itself when it
// goes (application exit), hence the guarded pointer.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    ~ReplyHolder()
    {
        if (reply)
            reply->deleteLater();
    }
};

// Stops the transfer as soon as the answer is known to be larger than the bound: by its announced
// length, or once that many bytes have arrived (the read buffer holds no more than one byte past
// it). Sets `oversized` first; after the abort the reply is finished.
void abortWhenOversized(QNetworkReply *reply, QObject *context, bool &oversized)
{
    reply->setReadBufferSize(RegistrarRequest::maxAnswerBytes + 1);
    const auto check = [reply, &oversized] {
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply->bytesAvailable() > RegistrarRequest::maxAnswerBytes
            || (announced.isValid() && announced.toLongLong() > RegistrarRequest::maxAnswerBytes)) {
            oversized = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, check);
    QObject::connect(reply, &QNetworkReply::readyRead, context, check);
}

// "X-Client-Id", only while the user allows analytics and a client id exists. Consent is read
// afresh for every call: it may be withdrawn between two of them.
void addClientId(QNetworkRequest &request)
{
    if (const auto clientId = InstallIdentity::clientIdHeaderValue(TelemetryManager::isCollectionEnabled()))
        request.setRawHeader(InstallIdentity::clientIdHeader, clientId->toUtf8());
}

} // namespace

std::optional<QUrl> RegistrarRequest::address(QString base, const QString &path)
{
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QCoro::Task<RegistrarRequest::Reply> RegistrarRequest::postJson(QUrl address, QByteArray body,
                                                                std::chrono::milliseconds timeout, CancelToken expiry)
{
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    addClientId(request);
    return send(std::move(request), std::move(body), timeout, std::move(expiry));
}

QCoro::Task<RegistrarRequest::Reply> RegistrarRequest::getJson(QUrl address, std::chrono::milliseconds timeout,
                                                               CancelToken expiry)
{
    QNetworkRequest request(address);
    addClientId(request);
    return send(std::move(request), std::nullopt, timeout, std::move(expiry));
}

QCoro::Task<RegistrarRequest::Reply> RegistrarRequest::post(QNetworkRequest request, QByteArray body,
                                                            std::chrono::milliseconds timeout)
{
    return send(std::move(request), std::move(body), timeout, CancelToken());
}

QCoro::Task<RegistrarRequest::Reply> RegistrarRequest::send(QNetworkRequest request, std::optional<QByteArray> body,
                                                            std::chrono::milliseconds timeout, CancelToken expiry)
{
    ReplyHolder holder{body ? network().post(request, *body) : network().get(request)};
    QPointer<QNetworkReply> &reply = holder.reply;
    // Our own timer rather than the request's transfer time-out: Qt reports that one as a
    // cancellation, which must not be confused with the caller giving up. The flag outlives this
    // call, since an expiry may still be on its way through the event loop when the call ends.
    const auto timedOut = std::make_shared<bool>(false);
    const auto expire = [timedOut, guarded = QPointer<QNetworkReply>(reply)] {
        if (!guarded || guarded->isFinished())
            return;
        *timedOut = true;
        guarded->abort();
    };
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, expire);
    timer.start(timeout);
    // The caller's deadline ends the call the same way; its wake may only hand the abort on.
    const CancelToken::WakeId expiryWake
        = expiry.addWake([expire, context = QPointer<QNetworkReply>(reply)] { postToEventLoop(expire, context); });
    if (expiry.isCancelled())
        expire();
    // `timer` is the context: the checks end with this call, whatever becomes of the reply.
    bool oversized = false;
    abortWhenOversized(reply, &timer, oversized);
    co_await reply.get();
    timer.stop();
    expiry.removeWake(expiryWake);
    if (!reply)
        throw AppError::cancelled();

    Reply result;
    if (const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); status.isValid()) {
        result.status = status.toInt();
        result.oversized = oversized;
        if (!oversized)
            result.body = reply->readAll();
        co_return result;
    }
    if (*timedOut) {
        result.error = QNetworkReply::TimeoutError;
        result.errorString = QStringLiteral("The request timed out.");
        co_return result;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw AppError::cancelled();
    result.error = reply->error();
    result.errorString = reply->errorString();
    co_return result;
}

QJsonObject RegistrarRequest::clientFields(const std::optional<QString> &analyticsDistinctId)
{
    QJsonObject fields{
        {QStringLiteral("app_id"), BundleInfo::string(BundleInfo::identifierKey).value_or(QString())},
        {QStringLiteral("client_version"), currentAppVersion()},
        {QStringLiteral("platform"), clientPlatform},
    };
    // Counted in user-perceived characters; a longer id is left out rather than cut.
    if (analyticsDistinctId && !analyticsDistinctId->isEmpty()
        && Text::firstCharacters(*analyticsDistinctId, maxDistinctIdCharacters).size() == analyticsDistinctId->size())
        fields.insert(analyticsDistinctIdKey, *analyticsDistinctId);
    return fields;
}
