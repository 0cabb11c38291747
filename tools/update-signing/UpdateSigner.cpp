/*
 * Generates Ed25519 keys and signs update bundles through OpenSSL's EVP interface. Keys pass
 * between functions as raw 32-byte arrays and become an OpenSSL key handle only for the length of
 * one call. Bundle signing turns the tree into a manifest, signs its JSON, and touches the disk
 * only once a signature exists. Failures come back as an empty array or an error text.
 */
#include "UpdateSigner.h"

#include "updates/UpdateManifest.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <variant>

namespace {

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyHandle privateKeyHandle(const QByteArray &privateKey)
{
    // OpenSSL gets only a pointer and the fixed length 32, so a shorter array would be read past
    // its end.
    if (privateKey.size() != 32)
        return KeyHandle(nullptr, &EVP_PKEY_free);
    return KeyHandle(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                                  reinterpret_cast<const unsigned char *>(privateKey.constData()), 32),
                     &EVP_PKEY_free);
}

QByteArray publicKeyBytes(EVP_PKEY *key)
{
    QByteArray bytes(32, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, hence the second
    // check.
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(bytes.data()), &length) != 1 || length != 32)
        return {};
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A partial write counts as failure: 64 bytes must report 64 written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

UpdateSigner::KeyPair UpdateSigner::generateKeyPair()
{
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY *raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1)
        return {};
    // Keygen allocated the key, so the handle takes ownership before any later return.
    const KeyHandle key(raw, &EVP_PKEY_free);
    KeyPair pair;
    pair.privateKey.resize(32);
    size_t length = 32;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char *>(pair.privateKey.data()), &length) != 1)
        return {};
    pair.publicKey = publicKeyBytes(key.get());
    return pair;
}

QByteArray UpdateSigner::publicKeyOf(const QByteArray &privateKey)
{
    const KeyHandle key = privateKeyHandle(privateKey);
    return key ? publicKeyBytes(key.get()) : QByteArray();
}

QByteArray UpdateSigner::sign(const QByteArray &message, const QByteArray &privateKey)
{
    const KeyHandle key = privateKeyHandle(privateKey);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing, and OpenSSL refuses a named one.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return {};
    QByteArray signature(64, '\0');
    size_t length = 64;
    // Ed25519 needs the whole message in one call; OpenSSL has no update and final steps for it.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
        != 1)
        return {};
    return signature;
}

std::optional<QString> UpdateSigner::signBundle(const QString &bundlePath, const QString &teamId,
                                                const QString &version, const QString &platform,
                                                const QByteArray &privateKey)
{
    auto described = UpdateManifest::describe(bundlePath);
    if (const QString *error = std::get_if<QString>(&described))
        return *error;
    UpdateManifest manifest = std::get<UpdateManifest>(std::move(described));
    manifest.teamId = teamId;
    manifest.version = version;
    manifest.platform = platform;
    // Team, version and platform must be set before this, or the signature would not cover them.
    // The same bytes are signed and written.
    const QByteArray json = manifest.toJson();
    const QByteArray signature = sign(json, privateKey);
    if (signature.isEmpty())
        return QStringLiteral("the private key is not a raw Ed25519 key");
    const QString folder = bundlePath + QLatin1Char('/') + UpdateManifest::signatureFolder;
    // The folder has to exist before the files open. An existing one is fine, so signing again
    // replaces both files.
    if (!QDir().mkpath(folder) || !writeFile(bundlePath + QLatin1Char('/') + UpdateManifest::manifestPath, json)
        || !writeFile(bundlePath + QLatin1Char('/') + UpdateManifest::signaturePath, signature))
        return QStringLiteral("cannot write into ") + folder;
    return std::nullopt;
}
