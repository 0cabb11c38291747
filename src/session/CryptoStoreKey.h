#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The key that encrypts the encryption engine's store ("matrix-crypto"): 32 random bytes kept in
// the secret store, never on disk beside the store it opens. The item's account names the device
// the store was opened for ("<user id>|<device id>"), so a store that belongs to another device is
// recognised before the engine is asked to open it. Stateless. Every call may wait for the desktop's
// keyring, so it runs on the secret store's thread (AsyncSecretStore), never on the main thread.
class CryptoStoreKey
{
public:
    CryptoStoreKey() = delete;

    static inline const QString service = QStringLiteral("com.brisklab.kestrel9.crypto-store");

    enum class Owner {
        None,    // no key is stored (or none could be read)
        Same,    // the key belongs to the device asked about
        Another, // the key, and so the store, belongs to another user or device
    };

    // Who the stored key belongs to, compared with `userId`/`deviceId`.
    static Owner ownerOf(const QString &userId, const QString &deviceId);
    // The account the stored key is kept under, none when no key is stored.
    static std::optional<QString> storedAccount();

    // The key of `userId`/`deviceId`'s store at `storePath`. Without one a new key is created;
    // since a store whose key is gone can never be opened again, the folder is emptied first.
    // Throws AppError (storage) when the secret store cannot keep the key, or does not answer (a
    // locked keyring); the store is then left alone. Refuses (crypto) a key that belongs to another
    // device: the caller decides about that.
    static QByteArray loadOrCreate(const QString &userId, const QString &deviceId, const QString &storePath);

    // Deletes every stored key. Never throws.
    static void removeAll();

    static QString account(const QString &userId, const QString &deviceId);
};
