/*
 * Encrypts a bundle under a passphrase: a random salt and the passphrase yield key and IV, AES
 * encrypts the bundle, and the salt is put in front of the result. Every failure throws, so a
 * caller gets a whole container or none.
 */
#include "support/DiagnosticsContainer.h"

#include "core/AppError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <limits>
#include <memory>

namespace {

constexpr int keyBytes = 32;
constexpr int ivBytes = 16;
constexpr int blockBytes = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// The derived key and IV are wiped when they go, whichever way encrypt() leaves.
struct KeyMaterial {
    std::array<unsigned char, keyBytes + ivBytes> bytes{};
    ~KeyMaterial() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    const unsigned char *key() const { return bytes.data(); }
    // The IV follows the key in the derived bytes: 0 to 31 are the key, 32 to 47 the IV. Swapping
    // them would break decryption with `openssl enc`.
    const unsigned char *iv() const { return bytes.data() + keyBytes; }
};

} // namespace

QByteArray DiagnosticsContainer::encrypt(const QByteArray &bundle, const QString &passphrase)
{
    if (passphrase.isEmpty())
        throw AppError::invalidConfiguration(QStringLiteral("diagnostics passphrase not configured"));

    // A new salt for each call gives the same bundle and passphrase a different key and IV every
    // time.
    QByteArray salt(saltBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), saltBytes) != 1)
        throw AppError::crypto(QStringLiteral("diag salt generation failed"));

    QByteArray secret = passphrase.toUtf8();
    KeyMaterial material;
    const int derived = PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                                          reinterpret_cast<const unsigned char *>(salt.constData()), saltBytes,
                                          iterations, EVP_sha256(), int(material.bytes.size()), material.bytes.data());
    // Wiped before the result is checked, so the failing path clears the passphrase copy too.
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    if (derived != 1)
        throw AppError::crypto(QStringLiteral("diag PBKDF2 derivation failed"));

    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so one extra block is always enough.
    QByteArray ciphertext(bundle.size() + blockBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(ciphertext.data());
    int written = 0;
    int finalWritten = 0;
    // EVP_EncryptUpdate takes an int length; a bundle is bounded far below that by its log tail.
    if (!context || bundle.size() > qsizetype(std::numeric_limits<int>::max() - blockBytes)
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key(), material.iv()) != 1
        || EVP_EncryptUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char *>(bundle.constData()),
                             int(bundle.size()))
            != 1
        || EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) != 1)
        throw AppError::crypto(QStringLiteral("diag AES encrypt failed"));
    // For a 20-byte bundle, update writes 16 bytes and final another 16, so the 36-byte buffer
    // shrinks to 32.
    ciphertext.truncate(written + finalWritten);

    return magic + salt + ciphertext;
}
