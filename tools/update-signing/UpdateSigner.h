#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Makes Ed25519 key pairs and signs update bundles: writes the bundle's manifest (every file as it
// is now) and the detached signature over its exact bytes into "CodeSignature".
class UpdateSigner
{
public:
    UpdateSigner() = delete;

    struct KeyPair {
        QByteArray privateKey; // raw 32 bytes
        QByteArray publicKey;  // raw 32 bytes
    };

    static KeyPair generateKeyPair();
    // The public key of a raw 32-byte private key; empty when it is not one.
    static QByteArray publicKeyOf(const QByteArray &privateKey);
    // The 64-byte signature of `message`; empty when the key is unusable.
    static QByteArray sign(const QByteArray &message, const QByteArray &privateKey);
    // Signs the bundle at `bundlePath`; the error text, or none.
    static std::optional<QString> signBundle(const QString &bundlePath, const QString &teamId, const QString &version,
                                             const QString &platform, const QByteArray &privateKey);
};
