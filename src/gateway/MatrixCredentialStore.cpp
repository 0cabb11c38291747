#include "gateway/MatrixCredentialStore.h"

#include "core/Text.h"
#include "core/AppPaths.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "protocol/SharedCredentials.h"
#include "gateway/MatrixEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString userIdKey = QStringLiteral("userId");
const QString deviceIdKey = QStringLiteral("deviceId");
const QString gatewayURLKey = QStringLiteral("gatewayURL");
const QString legacyTokenKey = QStringLiteral("accessToken");

} // namespace

SecretStore::Key MatrixCredentialStore::tokenKey(const QString &userId, const QString &deviceId)
{
    return {tokenService, userId + QLatin1Char('|') + deviceId};
}

QString MatrixCredentialStore::credentialsFilePath()
{
    // The application's own folder, parent of the stores: an empty store name gives "<…>/<bundle id>/",
    // created owner-only. A failure to create it shows when the file is written or read.
    const QString folder = MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport, QString());
    return QDir(folder).filePath(fileName);
}

bool MatrixCredentialStore::writeFile(const QString &path, const Stored &credentials, QString &error)
{
    const QJsonObject object{
        {userIdKey, credentials.userId},
        {deviceIdKey, credentials.deviceId},
        {gatewayURLKey, credentials.gatewayURL},
    };
    // Owner-only from the first byte; a failed write leaves the old file in place.
    return AppPaths::writeOwnerOnlyFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact), &error);
}

void MatrixCredentialStore::saveCredentials(const Stored &credentials)
{
    const SecretStore::Key key = tokenKey(credentials.userId, credentials.deviceId);
    SecretStore &secrets = SecretStore::standard();
    if (!secrets.save(key, credentials.accessToken.toUtf8()))
        throw AppError::storage(QStringLiteral("matrix credentials write: the secret store did not keep the access token"));

    QString error;
    if (!writeFile(credentialsFilePath(), credentials, error))
        throw AppError::storage(QStringLiteral("matrix credentials write: ") + error);

    // Only the device just saved may keep a token.
    for (const QString &account : secrets.accounts(tokenService)) {
        if (account != key.account)
            secrets.remove({tokenService, account});
    }
    AppLog::info(QStringLiteral("💾 Matrix credentials saved for ") + credentials.userId);
}

std::optional<MatrixCredentialStore::Stored> MatrixCredentialStore::loadCredentials()
{
    const QString path = credentialsFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue userId = object.value(userIdKey);
    const QJsonValue deviceId = object.value(deviceIdKey);
    const QJsonValue gatewayURL = object.value(gatewayURLKey);
    if (!userId.isString() || !deviceId.isString() || !gatewayURL.isString())
        return std::nullopt;

    Stored stored{QString(), userId.toString(), deviceId.toString(), gatewayURL.toString()};
    const SecretStore::Key key = tokenKey(stored.userId, stored.deviceId);
    SecretStore &secrets = SecretStore::standard();

    if (const QJsonValue legacyToken = object.value(legacyTokenKey); legacyToken.isString()) {
        // An older file that still holds the token: move the token into the secret store, and take
        // it out of the file only once it is safely there, so a failure never loses it.
        stored.accessToken = legacyToken.toString();
        QString ignored;
        if (secrets.save(key, stored.accessToken.toUtf8()))
            writeFile(path, stored, ignored);
        return stored;
    }

    const auto token = secrets.find(key);
    if (!token)
        return std::nullopt;
    const auto text = Text::fromStrictUtf8(*token);
    if (!text)
        return std::nullopt;
    stored.accessToken = *text;
    return stored;
}

void MatrixCredentialStore::deleteCredentials()
{
    QFile::remove(credentialsFilePath());
    SecretStore::standard().removeAll(tokenService);
    SharedCredentials::deleteSharedCredentials();
    AppLog::info(QStringLiteral("💾 Matrix credentials deleted"));
}
