#include "gateway/MatrixPairing.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/NetworkReplyHolder.h"
#include "core/PathSegment.h"
#include "core/SharedNetworkAccess.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"
#include "gateway/MatrixEnvironment.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <atomic>
#include <optional>

namespace {

std::atomic<qint64> requestTimeoutMs{MatrixPairing::defaultRequestTimeout.count()};

// The characters a URL path segment may carry unencoded besides letters, digits and "-._~". The
// code is one segment: a "/" in it is encoded so it cannot reach another path of the registrar.
std::optional<QString> jsonString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

MatrixPairing::Credentials decodeCredentials(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AppError::decode(QStringLiteral("pairing credentials"));
    const QJsonObject object = document.object();
    const auto gatewayUrl = jsonString(object, QStringLiteral("gateway_url"));
    const auto userId = jsonString(object, QStringLiteral("user_id"));
    const auto deviceId = jsonString(object, QStringLiteral("device_id"));
    const auto accessToken = jsonString(object, QStringLiteral("access_token"));
    if (!gatewayUrl || !userId || !deviceId || !accessToken)
        throw AppError::decode(QStringLiteral("pairing credentials"));
    return {*gatewayUrl, *userId, *deviceId, *accessToken};
}

// The value of the first "code" query item that has one, when `text` is a URL with a scheme.
std::optional<QString> codeQueryItem(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().isEmpty() || !url.hasQuery())
        return std::nullopt;
    const QStringList items = url.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (const QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue; // an item without a value
        if (QUrl::fromPercentEncoding(item.left(equals).toUtf8()) == QLatin1String("code"))
            return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

// The install's client id, only while the person allows analytics and the id exists.
std::optional<QString> registrarClientId()
{
    return InstallIdentity::clientIdHeaderValue(TelemetryManager::isCollectionEnabled());
}

// A coarse timer may fire up to 5 % early; the retry must wait the full delay.
QCoro::Task<> waitBeforeRetry()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(MatrixPairing::retryDelay);
    co_await timer;
}

} // namespace

void MatrixPairing::setRequestTimeoutForTesting(std::chrono::milliseconds timeout)
{
    requestTimeoutMs = timeout.count();
}

QCoro::Task<MatrixPairing::Credentials> MatrixPairing::redeemPairingCode(QString code, QString deviceName,
                                                                          QString registrarBase)
{
    // The code must stay one path segment: a "/" or a dot segment would climb out of "/codes/".
    const std::optional<QString> encodedCode = encodedPathSegment(code);
    if (!encodedCode)
        throw AppError::pairing(QStringLiteral("invalid registrar URL"));
    if (registrarBase.endsWith(QLatin1Char('/')))
        registrarBase.chop(1);
    const QUrl address(registrarBase + QStringLiteral("/codes/") + *encodedCode
                           + QStringLiteral("/redeem"),
                       QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        throw AppError::pairing(QStringLiteral("invalid registrar URL"));

    Credentials credentials = co_await postRedeemRequest(address, deviceName, 0);
    refuseInsecureGateway(credentials);
    co_return credentials;
}

QCoro::Task<MatrixPairing::Credentials> MatrixPairing::postRedeemRequest(QUrl address, QString deviceName,
                                                                          int attempt)
{
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (const auto clientId = registrarClientId())
        request.setRawHeader(InstallIdentity::clientIdHeader, clientId->toUtf8());
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("device_name"), deviceName}}).toJson(QJsonDocument::Compact);

    NetworkReplyHolder holder{SharedNetworkAccess::manager().post(request, body)};
    QPointer<QNetworkReply> &reply = holder.reply;
    // Our own timer rather than the request's transfer time-out: Qt reports that one as a
    // cancellation, which must not be confused with the caller giving up.
    bool timedOut = false;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, reply, [&timedOut, &reply] {
        timedOut = true;
        reply->abort();
    });
    timeout.start(std::chrono::milliseconds(requestTimeoutMs.load()));
    co_await reply.get();
    timeout.stop();
    if (!reply)
        throw AppError::cancelled();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        const QByteArray data = reply->readAll();
        if (code >= 200 && code <= 299)
            co_return decodeCredentials(data);
        if (code == 503 && attempt == 0) {
            co_await waitBeforeRetry();
            co_return co_await postRedeemRequest(address, deviceName, 1);
        }
        throw AppError::pairing(pairingErrorMessage(code, data));
    }

    QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        throw AppError::pairing(QStringLiteral("no HTTP response"));
    if (error == QNetworkReply::OperationCanceledError && !timedOut)
        throw AppError::cancelled();
    QString description = reply->errorString();
    if (timedOut) {
        error = QNetworkReply::TimeoutError;
        description = QStringLiteral("The request timed out.");
    }
    AppLog::info(QStringLiteral("❌ redeem network error code=%1 host=%2 desc=%3")
                     .arg(static_cast<long>(error))
                     .arg(address.host().isEmpty() ? QStringLiteral("?") : address.host(), description));
    if (attempt == 0) {
        co_await waitBeforeRetry();
        co_return co_await postRedeemRequest(address, deviceName, 1);
    }
    throw AppError::pairing(networkErrorMessage(error));
}

void MatrixPairing::refuseInsecureGateway(const Credentials &credentials)
{
    // The access token travels on the gateway's socket.
    if (MatrixEnvironment::acceptsGatewayURL(QUrl(credentials.gatewayUrl)))
        return;
    throw AppError::pairing(QStringLiteral("The pairing server returned an insecure gateway address."));
}

QString MatrixPairing::pairingErrorMessage(int status, const QByteArray &body)
{
    // An error body counts only with both members as text; anything else is ignored.
    std::optional<QString> errcode;
    std::optional<QString> errorText;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        errcode = jsonString(document.object(), QStringLiteral("errcode"));
        errorText = jsonString(document.object(), QStringLiteral("error"));
        if (!errcode || !errorText) {
            errcode.reset();
            errorText.reset();
        }
    }

    switch (status) {
    case 400:
    case 404:
        return QStringLiteral("Invalid pairing code.");
    case 410:
        if (errcode == QLatin1String("M_CODE_EXPIRED"))
            return QStringLiteral("This pairing code has expired — generate a new one.");
        return QStringLiteral("This pairing code was already used — generate a new one.");
    case 429:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    case 503:
        return QStringLiteral("Server unavailable. Please try again.");
    default:
        if (errorText && !errorText->isEmpty())
            return *errorText;
        return QStringLiteral("Pairing failed (HTTP %1)").arg(status);
    }
}

QString MatrixPairing::networkErrorMessage(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return QStringLiteral("You're offline. Connect to the internet and try again.");
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Can't reach the server — check your connection (Wi-Fi/cellular) and try again.");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("The connection dropped. Try again.");
    default:
        return QStringLiteral("Network error. Check your connection and try again.");
    }
}

QString MatrixPairing::normalizePairingCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QString source = codeQueryItem(trimmed).value_or(trimmed);

    // A character is judged by its first code point, so a digit carrying a combining mark still counts.
    QString digits;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, source);
    qsizetype start = 0;
    while (digits.size() < 6) {
        const qsizetype end = characters.toNextBoundary();
        if (end < 0 || end <= start)
            break;
        const QList<uint> codePoints = QStringView(source).mid(start, end - start).toUcs4();
        start = end;
        if (codePoints.isEmpty())
            continue;
        const char32_t first = codePoints.first();
        if (QChar::category(first) == QChar::Number_DecimalDigit)
            digits.append(QChar(u'0' + QChar::digitValue(first)));
    }
    return digits;
}
