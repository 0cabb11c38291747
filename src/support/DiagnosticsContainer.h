#pragma once

#include <QByteArray>
#include <QString>

// Seals a diagnostics bundle in the container of OpenSSL's `enc` command, which the makers' tooling
// opens: "Salted__", 8 fresh random salt bytes, then the bundle in AES-256-CBC with PKCS#7 padding,
// key and IV being the 48 bytes PBKDF2-HMAC-SHA256 derives from the passphrase and the salt in
// 100,000 rounds. `openssl enc -d -aes-256-cbc -pbkdf2 -iter 100000 -md sha256` decrypts it.
class DiagnosticsContainer
{
public:
    static inline const QByteArray magic = QByteArrayLiteral("Salted__");
    static constexpr int saltBytes = 8;
    static constexpr int iterations = 100'000;

    // The container of `bundle`: 16 header bytes and 16 × (n / 16 + 1) bytes of ciphertext. Throws
    // AppError::crypto ("diag salt generation failed", "diag PBKDF2 derivation failed", "diag AES
    // encrypt failed"), and AppError::invalidConfiguration when `passphrase` is empty: a container
    // anyone could open would only look protected. Synchronous; the derivation takes a moment.
    static QByteArray encrypt(const QByteArray &bundle, const QString &passphrase);

    DiagnosticsContainer() = delete;
};
