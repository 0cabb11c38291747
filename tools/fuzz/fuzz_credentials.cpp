// Arbitrary bytes into everything that reads a device's credentials: the registrar's answer to a
// redeemed pairing code (success body and error body), the pairing code a person typed, scanned or
// opened as a link, and the credentials file kept across launches. Besides crashes, hangs and
// sanitizer reports, a broken promise of a reader (below) stops the run.

#include "core/AppError.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixPairing.h"

#include "FuzzPromise.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void readPairingAnswer(const QByteArray &body)
{
    std::optional<MatrixPairing::Credentials> credentials;
    try {
        credentials = MatrixPairing::credentialsFromAnswer(body);
    } catch (const AppError &error) {
        check(error.kind() == AppError::Kind::Decode, "an unreadable answer is a decode error");
        return;
    }
    // What was read is all there is to read: the same four members written out read back the same.
    const QJsonObject rewritten{{QStringLiteral("gateway_url"), credentials->gatewayUrl},
                                {QStringLiteral("user_id"), credentials->userId},
                                {QStringLiteral("device_id"), credentials->deviceId},
                                {QStringLiteral("access_token"), credentials->accessToken}};
    check(MatrixPairing::credentialsFromAnswer(QJsonDocument(rewritten).toJson()) == *credentials,
          "pairing credentials read back the same");
}

void readPairingErrors(const QByteArray &body)
{
    for (const int status : {400, 410, 429, 418, 500, 503})
        check(!MatrixPairing::pairingErrorMessage(status, body).isEmpty(), "a failed status has a text");
}

void readPairingCode(const QByteArray &bytes)
{
    const QString code = MatrixPairing::normalizePairingCode(QString::fromUtf8(bytes));
    check(code.size() <= 6, "a code has at most 6 characters");
    for (const QChar digit : code)
        check(digit >= QLatin1Char('0') && digit <= QLatin1Char('9'), "a code holds ASCII digits only");
}

void readCredentialsFile(const QByteArray &bytes)
{
    const std::optional<MatrixCredentialStore::FileContents> contents = MatrixCredentialStore::parseFile(bytes);
    if (!contents)
        return;
    // The file written for what was read reads back the same, without any token.
    const MatrixCredentialStore::Stored stored{QStringLiteral("token"), contents->userId, contents->deviceId,
                                               contents->gatewayURL};
    const MatrixCredentialStore::FileContents expected{contents->userId, contents->deviceId, contents->gatewayURL,
                                                       std::nullopt};
    check(MatrixCredentialStore::parseFile(MatrixCredentialStore::fileBytes(stored)) == expected,
          "a written credentials file reads back the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    readPairingAnswer(bytes);
    readPairingErrors(bytes);
    readPairingCode(bytes);
    readCredentialsFile(bytes);
    return 0;
}
