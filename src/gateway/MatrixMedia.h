#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

// Encrypted attachments (images, voice notes) in the Matrix "v2" form: AES-256-CTR with a JSON Web
// Key and a SHA-256 of the ciphertext. Media bypasses the gateway socket: it goes straight to the
// homeserver's media repository over HTTP, authorised with the device's access token. The caller
// passes the homeserver base address (derived from the gateway address). Stateless.
//
// Failures of the transport itself (refused, dropped, timed out) reach the caller as
// AppError::network; everything this class decides about is a MediaError.
class MatrixMedia
{
public:
    MatrixMedia() = delete;

    // The reference to one encrypted attachment, as read from a message.
    struct EncryptedFile {
        QString mxc;                                    // "url": "mxc://<server>/<media id>"
        QString keyBase64url;                           // "key"."k"
        QString ivBase64;                               // "iv": the 16-byte counter block
        std::optional<QString> sha256Base64 = std::nullopt; // "hashes"."sha256" of the ciphertext

        bool operator==(const EncryptedFile &) const = default;
    };

    class MediaError : public std::exception
    {
    public:
        enum class Kind { Upload, Download, Crypto, BadMxc, HashMismatch };

        // `status`: the HTTP status, 0 when there was no HTTP answer (or, for uploads, no valid address).
        static MediaError upload(int status) { return MediaError(Kind::Upload, status); }
        static MediaError download(int status) { return MediaError(Kind::Download, status); }
        static MediaError crypto() { return MediaError(Kind::Crypto, 0); }
        static MediaError badMxc() { return MediaError(Kind::BadMxc, 0); }
        static MediaError hashMismatch() { return MediaError(Kind::HashMismatch, 0); }

        Kind kind() const { return m_kind; }
        int status() const { return m_status; }
        // The text a person reads, e.g. "Media download failed (HTTP 404)".
        QString errorDescription() const;
        const char *what() const noexcept override { return m_what.constData(); }

        bool operator==(const MediaError &other) const { return m_kind == other.m_kind && m_status == other.m_status; }

    private:
        MediaError(Kind kind, int status);

        Kind m_kind;
        int m_status;
        QByteArray m_what;
    };

    // Downloads above this size are refused (as a failed download) rather than held in memory.
    static constexpr qint64 maxDownloadBytes = 64 * 1024 * 1024;

    // Encrypts `clear` under a fresh key and IV, uploads the ciphertext as `fileName` and returns
    // the attachment object to put into the message content.
    static QCoro::Task<QJsonObject> encryptAndUpload(QByteArray clear, QString homeserverBase,
                                                     QString accessToken, QString fileName);
    // None unless "url", "key"."k" and "iv" are strings; "hashes"."sha256" is optional.
    static std::optional<EncryptedFile> parseEncryptedFile(const QJsonObject &attachment);
    // Downloads, verifies and decrypts one attachment, giving the clear bytes.
    static QCoro::Task<QByteArray> downloadAndDecrypt(EncryptedFile file, QString homeserverBase,
                                                      QString accessToken);

    // The steps of the operations above.
    static QCoro::Task<QString> uploadCiphertext(QByteArray ciphertext, QString homeserverBase,
                                                 QString accessToken, QString fileName);
    static QCoro::Task<QByteArray> downloadCiphertext(QString mxc, QString homeserverBase, QString accessToken);
    // AES in counter mode (big-endian counter, no padding); the same call encrypts and decrypts.
    // None for a key of another size than 16, 24 or 32 bytes or an IV other than one 16-byte block.
    static std::optional<QByteArray> aesCTR(const QByteArray &bytes, const QByteArray &key, const QByteArray &iv);
};
