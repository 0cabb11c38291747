#include "gateway/MatrixCredentialStore.h"

#include "core/Text.h"
#include "core/AppPaths.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "protocol/SharedCredentials.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/AsyncSecretStore.h"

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

QByteArray MatrixCredentialStore::fileBytes(const Stored &credentials)
{
    const QJsonObject object{
        {userIdKey, credentials.userId},
        {deviceIdKey, credentials.deviceId},
        {gatewayURLKey, credentials.gatewayURL},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool MatrixCredentialStore::writeFile(const QString &path, const Stored &credentials, QString &error)
{
    // Owner-only from the first byte; a failed write leaves the old file in place.
    return AppPaths::writeOwnerOnlyFile(path, fileBytes(credentials), &error);
}

QCoro::Task<> MatrixCredentialStore::saveCredentials(Stored credentials)
{
    auto work = [credentials](SecretStore &secrets) { save(secrets, credentials); };
    co_await AsyncSecretStore::run(std::move(work));
}

QCoro::Task<MatrixCredentialStore::Loaded> MatrixCredentialStore::loadCredentials()
{
    auto work = [](SecretStore &secrets) { return load(secrets); };
    co_return co_await AsyncSecretStore::run(std::move(work));
}

QCoro::Task<> MatrixCredentialStore::deleteCredentials()
{
    auto work = [](SecretStore &secrets) { remove(secrets); };
    co_await AsyncSecretStore::run(std::move(work));
}

void MatrixCredentialStore::save(SecretStore &secrets, const Stored &credentials)
{
    const SecretStore::Key key = tokenKey(credentials.userId, credentials.deviceId);
    const QByteArray token = credentials.accessToken.toUtf8();
    // The same device saved again replaces its own item; what it held is put back if the file fails.
    const SecretStore::AddResult added = secrets.add(key, token);
    std::optional<QByteArray> replaced;
    if (added == SecretStore::AddResult::Duplicate)
        replaced = secrets.find(key);
    if (added == SecretStore::AddResult::Failed || (added == SecretStore::AddResult::Duplicate && !secrets.update(key, token))) {
        // The keyring's own reason is in the log; the user learns what to do about it.
        if (secrets.usesSecretService())
            throw AppError::storage(keyringRefusedSave);
        throw AppError::storage(QStringLiteral("matrix credentials write: the secret store did not keep the access token"));
    }

    QString error;
    if (!writeFile(credentialsFilePath(), credentials, error)) {
        // The previous credentials stay the ones in use, so the new token must not stay behind.
        if (added == SecretStore::AddResult::Added)
            secrets.remove(key);
        else if (replaced)
            secrets.update(key, *replaced);
        throw AppError::storage(QStringLiteral("matrix credentials write: ") + error);
    }

    // Only the device just saved may keep a token.
    for (const QString &account : secrets.accounts(tokenService)) {
        if (account != key.account)
            secrets.remove({tokenService, account});
    }
    AppLog::info(QStringLiteral("💾 Matrix credentials saved for ") + credentials.userId);
}

std::optional<MatrixCredentialStore::FileContents> MatrixCredentialStore::parseFile(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue userId = object.value(userIdKey);
    const QJsonValue deviceId = object.value(deviceIdKey);
    const QJsonValue gatewayURL = object.value(gatewayURLKey);
    if (!userId.isString() || !deviceId.isString() || !gatewayURL.isString())
        return std::nullopt;
    FileContents contents{userId.toString(), deviceId.toString(), gatewayURL.toString(), std::nullopt};
    if (const QJsonValue legacyToken = object.value(legacyTokenKey); legacyToken.isString())
        contents.legacyAccessToken = legacyToken.toString();
    return contents;
}

std::optional<MatrixCredentialStore::FileContents> MatrixCredentialStore::readFile()
{
    QFile file(credentialsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parseFile(file.readAll());
}

MatrixCredentialStore::Loaded MatrixCredentialStore::load(SecretStore &secrets)
{
    const std::optional<FileContents> contents = readFile();
    if (!contents)
        return Loaded::notStored();

    Stored stored{QString(), contents->userId, contents->deviceId, contents->gatewayURL};
    const SecretStore::Key key = tokenKey(stored.userId, stored.deviceId);

    if (contents->legacyAccessToken) {
        // An older file that still holds the token: move the token into the secret store, and take
        // it out of the file only once it is safely there, so a failure never loses it.
        stored.accessToken = *contents->legacyAccessToken;
        QString ignored;
        if (secrets.save(key, stored.accessToken.toUtf8()))
            writeFile(credentialsFilePath(), stored, ignored);
        return Loaded::found(std::move(stored));
    }

    const SecretStore::Lookup token = secrets.read(key);
    if (token.isUnanswered())
        return Loaded::keyringUnanswered();
    const std::optional<QByteArray> bytes = token.value();
    if (!bytes)
        return Loaded::notStored();
    const auto text = Text::fromStrictUtf8(*bytes);
    if (!text)
        return Loaded::notStored();
    stored.accessToken = *text;
    return Loaded::found(std::move(stored));
}

void MatrixCredentialStore::remove(SecretStore &secrets)
{
    QFile::remove(credentialsFilePath());
    secrets.removeAll(tokenService);
    SharedCredentials::deleteSharedCredentials(secrets);
    AppLog::info(QStringLiteral("💾 Matrix credentials deleted"));
}
