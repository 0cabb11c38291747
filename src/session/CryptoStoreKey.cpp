#include "session/CryptoStoreKey.h"

#include "core/AppError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

namespace {

constexpr int keyLength = 32;

QByteArray randomKey()
{
    QByteArray bytes(keyLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), keyLength) != 1)
        throw AppError::crypto(QStringLiteral("no random bytes for the crypto store key"));
    return bytes;
}

void emptyFolder(const QString &path)
{
    QDir folder(path);
    const QStringList entries = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        const QString entryPath = folder.filePath(entry);
        if (QFileInfo(entryPath).isDir() && !QFileInfo(entryPath).isSymLink())
            QDir(entryPath).removeRecursively();
        else
            QFile::remove(entryPath);
    }
}

} // namespace

QString CryptoStoreKey::account(const QString &userId, const QString &deviceId)
{
    return userId + QLatin1Char('|') + deviceId;
}

std::optional<QString> CryptoStoreKey::storedAccount()
{
    const QStringList accounts = SecretStore::standard().accounts(service);
    if (accounts.isEmpty())
        return std::nullopt;
    return accounts.first();
}

CryptoStoreKey::Owner CryptoStoreKey::ownerOf(const QString &userId, const QString &deviceId)
{
    const QStringList accounts = SecretStore::standard().accounts(service);
    if (accounts.isEmpty())
        return Owner::None;
    return accounts.contains(account(userId, deviceId)) && accounts.size() == 1 ? Owner::Same : Owner::Another;
}

QByteArray CryptoStoreKey::loadOrCreate(const QString &userId, const QString &deviceId, const QString &storePath)
{
    SecretStore &secrets = SecretStore::standard();
    const SecretStore::Key key{service, account(userId, deviceId)};
    if (ownerOf(userId, deviceId) == Owner::Another)
        throw AppError::crypto(QStringLiteral("the crypto store belongs to another device"));
    const SecretStore::Lookup found = secrets.read(key);
    // A keyring that did not answer may well hold the key: a new one would cost the store.
    if (found.isUnanswered())
        throw AppError::storage(QStringLiteral("crypto store key unreadable: the keyring did not answer"));
    if (const std::optional<QByteArray> stored = found.value(); stored && stored->size() == keyLength)
        return *stored;

    const QByteArray fresh = randomKey();
    switch (secrets.add(key, fresh)) {
    case SecretStore::AddResult::Added:
        // Only now is it certain that there was no key: the secret store works and took a new one.
        emptyFolder(storePath);
        return fresh;
    case SecretStore::AddResult::Duplicate:
        // The key exists after all (the first read failed, or it is unusable): never replace it
        // silently, the store on disk may still open with it.
        if (const std::optional<QByteArray> stored = secrets.find(key); stored && stored->size() == keyLength)
            return *stored;
        throw AppError::storage(QStringLiteral("crypto store key unreadable"));
    case SecretStore::AddResult::Failed:
        break;
    }
    throw AppError::storage(QStringLiteral("crypto store key not saved"));
}

void CryptoStoreKey::removeAll()
{
    SecretStore::standard().removeAll(service);
}
