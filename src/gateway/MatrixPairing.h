#pragma once

#include "gateway/MatrixEnvironment.h"
#include "gateway/RegistrarRequest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

// Turns a 6-digit pairing code into the Matrix credentials of a new device by redeeming it at
// the registrar, and extracts such a code from whatever a person typed, scanned or opened.
// Stateless: concurrent redemptions do not interfere. Never logs the access token.
class MatrixPairing
{
public:
    MatrixPairing() = delete;

    // The registrar's answer to a redeemed code. The token is a secret: it never reaches a log line.
    struct Credentials {
        QString gatewayUrl;
        QString userId;
        QString deviceId;
        QString accessToken;

        bool operator==(const Credentials &) const = default;
    };

    // Bounds on what the registrar may answer. A larger answer is not read on (for a success it is
    // a decode error; for a failed status the status alone decides), and a longer field is a decode
    // error: a broken or hostile registrar cannot make the client hold or show megabytes.
    static constexpr qint64 maxAnswerBytes = RegistrarRequest::maxAnswerBytes;
    static constexpr qsizetype maxAccessTokenBytes = 8192;
    static constexpr qsizetype maxUserIdBytes = 255; // the Matrix limit for a user id
    static constexpr qsizetype maxDeviceIdBytes = 255;
    static constexpr qsizetype maxGatewayUrlBytes = 2048;

    // A pairing code is this many decimal digits.
    static constexpr qsizetype codeLength = 6;

    static constexpr std::chrono::milliseconds retryDelay{600};
    static constexpr std::chrono::milliseconds defaultRequestTimeout{60'000};

    // POSTs the code to "<registrar>/codes/<code>/redeem", retrying once after a 503 or a transport
    // failure; "X-Client-Id" goes along only while analytics is allowed. Throws AppError: pairing
    // (with the text a person reads), decode, or cancelled. Production builds refuse credentials
    // whose gateway would carry the token without TLS (see MatrixEnvironment::acceptsGatewayURL).
    static QCoro::Task<Credentials> redeemPairingCode(QString code, QString deviceName,
                                                      QString registrarBase = MatrixEnvironment::registrarBaseURL());

    // One attempt (0 or 1) against the full address.
    static QCoro::Task<Credentials> postRedeemRequest(QUrl address, QString deviceName, int attempt);

    // The credentials in the body of a successful answer. Throws AppError (decode) when the body is
    // not a JSON object with the four members as text, or when a member is longer than its bound.
    static Credentials credentialsFromAnswer(const QByteArray &body);

    // What a person reads for a failed HTTP status with this body (an error text from the body is
    // cut to Text::shownServerErrorLength characters).
    static QString pairingErrorMessage(int status, const QByteArray &body);
    // What a person reads when the request never got an HTTP answer.
    static QString networkErrorMessage(QNetworkReply::NetworkError error);

    // At most 6 ASCII digits taken from `text`: a link's "code" query item when there is one,
    // otherwise the whole text. Decimal digits of any script count as their ASCII digit; other
    // numeric characters ("½", superscripts) are dropped since no registrar code contains them.
    static QString normalizePairingCode(const QString &text);
    // The code a scanned QR carries, read as normalizePairingCode reads it but whole: exactly six
    // digits, or empty when it holds fewer or more. A longer run is not cut down to a code that
    // was never issued (a scan is handed on without the person seeing it first).
    static QString scannedPairingCode(const QString &text);

    // A stalled registrar would otherwise keep a test waiting a full minute.
    static void setRequestTimeoutForTesting(std::chrono::milliseconds timeout);
    // Replaces the wait before the second attempt (it is handed `retryDelay`); an empty function
    // restores the real timer. Lets a test check the delay asked for without waiting it.
    using RetryWait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    static void setRetryWaitForTesting(RetryWait wait);

private:
    // At most `limit` ASCII digits, taken as normalizePairingCode describes.
    static QString pairingCodeDigits(const QString &text, qsizetype limit);
    static void refuseInsecureGateway(const Credentials &credentials);
};
