/*
 * Redeems a pairing code over HTTP for checked credentials, and pulls the digits of a code out of
 * free text or a link. A redemption builds the address, posts the device name, retries at most
 * once, decodes the answer and lastly tests the gateway address; each failure becomes an AppError
 * whose text suits its cause. Extraction is separate: callers run it first, since redeeming checks
 * only that the code fits one path segment, not that it is six digits. The sole shared state is
 * the request timeout and the replaceable retry wait.
 */
#include "gateway/MatrixPairing.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/PathSegment.h"
#include "core/Text.h"
#include "gateway/MatrixEnvironment.h"
#include "gateway/RegistrarRequest.h"

#include <QCoroTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <atomic>
#include <optional>

namespace {

// Loaded at the start of each attempt, so a change also reaches the retry of a redemption already
// under way.
std::atomic<qint64> requestTimeoutMs{MatrixPairing::defaultRequestTimeout.count()};

std::optional<QString> jsonString(const QJsonObject &object, const QString &key)
{
    // A missing key gives an undefined value, which is not a string either, so absent and wrongly
    // typed members both end as nullopt. An empty string is accepted.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

const QString credentialsContext = QStringLiteral("pairing credentials");

// A field's text, refused when its UTF-8 form is longer than `maxBytes`.
QString bounded(const QString &value, const char *key, qsizetype maxBytes)
{
    // A UTF-16 unit never takes less than one byte in UTF-8, so a text with too many units is
    // refused without converting it. The second test catches the rest: 200 "é" are 200 units but
    // 400 bytes, over a bound of 255.
    if (value.size() > maxBytes || value.toUtf8().size() > maxBytes) {
        throw AppError::decode(credentialsContext
                               + QStringLiteral(" (%1 longer than %2 bytes)").arg(QLatin1String(key)).arg(maxBytes));
    }
    return value;
}

// The errors thrown here name at most a field and its bound, never a value, so the access token
// cannot leak through an error text.
MatrixPairing::Credentials decodeCredentials(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AppError::decode(credentialsContext);
    const QJsonObject object = document.object();
    const auto gatewayUrl = jsonString(object, QStringLiteral("gateway_url"));
    const auto userId = jsonString(object, QStringLiteral("user_id"));
    const auto deviceId = jsonString(object, QStringLiteral("device_id"));
    const auto accessToken = jsonString(object, QStringLiteral("access_token"));
    if (!gatewayUrl || !userId || !deviceId || !accessToken)
        throw AppError::decode(credentialsContext);
    return {bounded(*gatewayUrl, "gateway_url", MatrixPairing::maxGatewayUrlBytes),
            bounded(*userId, "user_id", MatrixPairing::maxUserIdBytes),
            bounded(*deviceId, "device_id", MatrixPairing::maxDeviceIdBytes),
            bounded(*accessToken, "access_token", MatrixPairing::maxAccessTokenBytes)};
}

// The value of the first "code" query item that has one, when `text` is a URL with a scheme.
std::optional<QString> codeQueryItem(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    // A bare "123456" parses as a relative URL without a scheme, so it yields nullopt and the
    // caller reads the text itself.
    if (!url.isValid() || url.scheme().isEmpty() || !url.hasQuery())
        return std::nullopt;
    // Split while still percent-encoded: an encoded "&" or "=" inside a value must not end the
    // item early. Name and value are decoded only afterwards.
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

// Setter and reader share this one function-local static. It starts empty, which selects the real
// timer.
MatrixPairing::RetryWait &retryWaitOverride()
{
    static MatrixPairing::RetryWait wait;
    return wait;
}

// A coarse timer may fire up to 5 % early; the retry must wait the full delay.
QCoro::Task<> waitBeforeRetry()
{
    if (const MatrixPairing::RetryWait &wait = retryWaitOverride()) {
        co_await wait(MatrixPairing::retryDelay);
        co_return;
    }
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(MatrixPairing::retryDelay);
    co_await timer;
}

} // namespace

MatrixPairing::Credentials MatrixPairing::credentialsFromAnswer(const QByteArray &body)
{
    return decodeCredentials(body);
}

void MatrixPairing::setRetryWaitForTesting(RetryWait wait)
{
    retryWaitOverride() = std::move(wait);
}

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
    const std::optional<QUrl> address = RegistrarRequest::address(
        registrarBase, QStringLiteral("/codes/") + *encodedCode + QStringLiteral("/redeem"));
    if (!address)
        throw AppError::pairing(QStringLiteral("invalid registrar URL"));

    // Attempt 0 leaves room for one retry. The gateway is tested here, after the await, so
    // credentials from either attempt pass the same test; postRedeemRequest does not make it.
    Credentials credentials = co_await postRedeemRequest(*address, deviceName, 0);
    refuseInsecureGateway(credentials);
    co_return credentials;
}

QCoro::Task<MatrixPairing::Credentials> MatrixPairing::postRedeemRequest(QUrl address, QString deviceName,
                                                                          int attempt)
{
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("device_name"), deviceName}}).toJson(QJsonDocument::Compact);
    // The timeout applies per attempt: at the defaults, two timed-out attempts and the pause take
    // about 60 + 0.6 + 60 = 120.6 seconds.
    const RegistrarRequest::Reply reply = co_await RegistrarRequest::postJson(
        address, body, std::chrono::milliseconds(requestTimeoutMs.load()));

    // Once a status exists it alone decides the outcome, and reply.error is not consulted.
    if (reply.status) {
        const int code = *reply.status;
        if (code >= 200 && code <= 299) {
            // An answer past the bound is not read, so credentials cannot come out of it.
            if (reply.oversized)
                throw AppError::decode(credentialsContext + QStringLiteral(" (answer larger than 64 KiB)"));
            co_return decodeCredentials(reply.body);
        }
        // Of the HTTP failures only 503 is tried again. On attempt 1 it falls through to the error
        // message like any other status, which ends the recursion.
        if (code == 503 && attempt == 0) {
            co_await waitBeforeRetry();
            co_return co_await postRedeemRequest(address, deviceName, 1);
        }
        throw AppError::pairing(pairingErrorMessage(code, reply.body));
    }

    const QNetworkReply::NetworkError error = reply.error;
    if (error == QNetworkReply::NoError)
        throw AppError::pairing(QStringLiteral("no HTTP response"));
    const QString &description = reply.errorString;
    // Only the host is logged, because the path of the address contains the pairing code.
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
    // A body that is not JSON gives a null document, so both texts stay empty and the status alone
    // picks the message.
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
        // An empty optional compares unequal to the string, so a 410 without a readable errcode is
        // reported as already used.
        if (errcode == QLatin1String("M_CODE_EXPIRED"))
            return QStringLiteral("This pairing code has expired — generate a new one.");
        return QStringLiteral("This pairing code was already used — generate a new one.");
    case 429:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    case 503:
        return QStringLiteral("Server unavailable. Please try again.");
    default:
        // The server's own text is shown only for statuses without a fixed message, and an empty
        // one is passed over so that the person never sees a blank error.
        if (errorText && !errorText->isEmpty())
            return Text::shownServerError(*errorText);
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
    // Short input is returned as it is and long input is cut: "12-34" gives "1234", "1234567"
    // gives "123456".
    return pairingCodeDigits(text, codeLength);
}

QString MatrixPairing::scannedPairingCode(const QString &text)
{
    // One digit more than a code holds tells a longer run from a code.
    const QString digits = pairingCodeDigits(text, codeLength + 1);
    // With a limit of 7, "1234567" yields seven digits and is refused, as is "12345" with five.
    return digits.size() == codeLength ? digits : QString();
}

QString MatrixPairing::pairingCodeDigits(const QString &text, qsizetype limit)
{
    const QString trimmed = text.trimmed();
    // Trimming comes first so that surrounding whitespace cannot spoil the URL parse. A link with
    // an empty "code=" gives an empty result, not a search through the rest of the link.
    const QString source = codeQueryItem(trimmed).value_or(trimmed);

    // A character is judged by its first code point, so a digit carrying a combining mark still counts.
    QString digits;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, source);
    qsizetype start = 0;
    while (digits.size() < limit) {
        const qsizetype end = characters.toNextBoundary();
        // The finder returns -1 past the last boundary; a boundary that does not advance also ends
        // the loop, so it cannot spin.
        if (end < 0 || end <= start)
            break;
        const QList<uint> codePoints = QStringView(source).mid(start, end - start).toUcs4();
        start = end;
        if (codePoints.isEmpty())
            continue;
        const char32_t first = codePoints.first();
        // The category test is needed because superscript two also has a digit value. An
        // Arabic-Indic three has value 3 and becomes u'0' + 3, the ASCII "3"; separators and
        // letters are skipped.
        if (QChar::category(first) == QChar::Number_DecimalDigit)
            digits.append(QChar(u'0' + QChar::digitValue(first)));
    }
    return digits;
}
