#include "gateway/MatrixMedia.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/PathSegment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <QCoroNetworkReply>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int requestTimeoutMs = 60'000;

// Replies may still be inside their own signal emission when the awaiting coroutine resumes, so
// the manager (and with it the reply) is deleted from the event loop rather than on the spot.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using NetworkPtr = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

QString unpaddedBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
}

QString unpaddedBase64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Standard base64, completed with "=" to a whole number of quads and decoded strictly: any
// character outside the alphabet, or padding anywhere but the end, makes it fail.
std::optional<QByteArray> decodePaddedBase64(QString text)
{
    while (text.size() % 4 != 0)
        text.append(u'=');
    qsizetype end = text.size();
    for (int i = 0; i < 2 && end > 0 && text[end - 1] == u'='; ++i)
        --end;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                                || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<QByteArray> decodeBase64url(QString text)
{
    text.replace(u'-', u'+').replace(u'_', u'/');
    return decodePaddedBase64(text);
}

QByteArray sha256(const QByteArray &bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw MatrixMedia::MediaError::crypto();
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

// A key or IV must never come from a source that failed: that would make it guessable.
QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw MatrixMedia::MediaError::crypto();
    return bytes;
}

// Only an absolute http(s) address with a host can be requested.
std::optional<QUrl> requestableUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return std::nullopt;
    return url;
}

QNetworkRequest authorisedRequest(const QUrl &url, const QString &accessToken)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    return request;
}

int httpStatus(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Errors below 200 are the connection's and the proxy's, not an HTTP status Qt translated; they
// also cover a connection lost after the status line arrived.
void throwIfTransportFailed(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return;
    if (error < 200 || httpStatus(reply) == 0)
        throw AppError::network(reply.errorString());
}

} // namespace

MatrixMedia::MediaError::MediaError(Kind kind, int status)
    : m_kind(kind)
    , m_status(status)
{
    m_what = errorDescription().toUtf8();
}

QString MatrixMedia::MediaError::errorDescription() const
{
    switch (m_kind) {
    case Kind::Upload: return QStringLiteral("Media upload failed (HTTP %1)").arg(m_status);
    case Kind::Download: return QStringLiteral("Media download failed (HTTP %1)").arg(m_status);
    case Kind::Crypto: return QStringLiteral("Media encryption/decryption failed");
    case Kind::BadMxc: return QStringLiteral("Malformed mxc:// URI");
    case Kind::HashMismatch: return QStringLiteral("Downloaded media failed its SHA-256 check");
    }
    return {};
}

std::optional<QByteArray> MatrixMedia::aesCTR(const QByteArray &bytes, const QByteArray &key, const QByteArray &iv)
{
    const EVP_CIPHER *cipher = nullptr;
    switch (key.size()) {
    case 16: cipher = EVP_aes_128_ctr(); break;
    case 24: cipher = EVP_aes_192_ctr(); break;
    case 32: cipher = EVP_aes_256_ctr(); break;
    default: return std::nullopt;
    }
    // The cipher reads one whole block as the initial counter.
    if (iv.size() != 16)
        return std::nullopt;

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context
        || EVP_EncryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
        return std::nullopt;

    // The update takes an int length, so very large inputs go in pieces; counter mode continues
    // across them exactly as over one buffer.
    constexpr qsizetype piece = qsizetype(1) << 30;
    QByteArray output(bytes.size(), Qt::Uninitialized);
    qsizetype consumed = 0;
    qsizetype produced = 0;
    while (consumed < bytes.size()) {
        const int length = int(std::min(piece, bytes.size() - consumed));
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(output.data()) + produced, &written,
                              reinterpret_cast<const unsigned char *>(bytes.constData()) + consumed, length) != 1)
            return std::nullopt;
        consumed += length;
        produced += written;
    }
    output.truncate(produced);
    return output;
}

QCoro::Task<QJsonObject> MatrixMedia::encryptAndUpload(QByteArray clear, QString homeserverBase,
                                                       QString accessToken, QString fileName)
{
    const QByteArray key = secureRandomBytes(32);
    // The random half is the high-order part of the counter block; the counter starts at zero.
    const QByteArray iv = secureRandomBytes(8) + QByteArray(8, '\0');

    const std::optional<QByteArray> ciphertext = aesCTR(clear, key, iv);
    if (!ciphertext)
        throw MediaError::crypto();
    const QByteArray digest = sha256(*ciphertext);

    const QString contentUri = co_await uploadCiphertext(*ciphertext, homeserverBase, accessToken, fileName);

    co_return QJsonObject{
        {"v", "v2"},
        {"url", contentUri},
        {"key", QJsonObject{
                    {"kty", "oct"},
                    {"alg", "A256CTR"},
                    {"ext", true},
                    {"k", unpaddedBase64url(key)},
                    {"key_ops", QJsonArray{"encrypt", "decrypt"}},
                }},
        {"iv", unpaddedBase64(iv)},
        {"hashes", QJsonObject{{"sha256", unpaddedBase64(digest)}}},
    };
}

QCoro::Task<QString> MatrixMedia::uploadCiphertext(QByteArray ciphertext, QString homeserverBase,
                                                   QString accessToken, QString fileName)
{
    // A name that is not valid text has no UTF-8 form to encode.
    const QString encodedName = encodedPathSegment(fileName).value_or(QStringLiteral("blob"));
    const std::optional<QUrl> url = requestableUrl(homeserverBase + "/_matrix/media/v3/upload?filename=" + encodedName);
    if (!url)
        throw MediaError::upload(0);

    QNetworkRequest request = authorisedRequest(*url, accessToken);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    NetworkPtr network(new QNetworkAccessManager);
    QNetworkReply *reply = network->post(request, ciphertext);
    co_await reply;

    throwIfTransportFailed(*reply);
    const int status = httpStatus(*reply);
    if (status < 200 || status > 299)
        throw MediaError::upload(status);
    const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
    const QJsonValue contentUri = answer.object().value("content_uri");
    if (!answer.isObject() || !contentUri.isString())
        throw MediaError::upload(status);
    co_return contentUri.toString();
}

QCoro::Task<QByteArray> MatrixMedia::downloadCiphertext(QString mxc, QString homeserverBase, QString accessToken)
{
    static const QString scheme = QStringLiteral("mxc://");
    if (!mxc.startsWith(scheme))
        throw MediaError::badMxc();

    // Server name, then everything after the next "/" as the media id (which may hold more "/");
    // empty pieces are skipped.
    const QString rest = mxc.mid(scheme.size());
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < rest.size() && pieces.isEmpty(); ++i) {
        if (rest[i] != u'/')
            continue;
        if (i > start)
            pieces.append(rest.mid(start, i - start));
        start = i + 1;
    }
    if (start < rest.size())
        pieces.append(rest.mid(start));
    if (pieces.size() != 2)
        throw MediaError::badMxc();
    // The URI comes from whoever sent the event: a "." or ".." piece would move the authorised
    // request to another path of the homeserver, so each piece must stay one path segment.
    const std::optional<QString> serverName = encodedPathSegment(pieces[0]);
    const std::optional<QString> mediaId = encodedPathSegment(pieces[1]);
    if (!serverName || !mediaId)
        throw MediaError::badMxc();

    const std::optional<QUrl> url
        = requestableUrl(homeserverBase + "/_matrix/client/v1/media/download/" + *serverName + u'/' + *mediaId);
    if (!url)
        throw MediaError::badMxc();

    NetworkPtr network(new QNetworkAccessManager);
    QNetworkReply *reply = network->get(authorisedRequest(*url, accessToken));
    // Refuse oversized media as soon as the announced length or the bytes so far exceed the limit.
    // The abort is queued so that the reply is never torn down inside its own signal.
    auto tooLarge = std::make_shared<bool>(false);
    auto refuseAbove = [reply, tooLarge](qint64 bytes) {
        if (*tooLarge || bytes <= maxDownloadBytes)
            return;
        *tooLarge = true;
        QTimer::singleShot(0, reply, &QNetworkReply::abort);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseAbove] {
        refuseAbove(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [refuseAbove](qint64 received, qint64) { refuseAbove(received); });
    co_await reply;

    const int status = httpStatus(*reply);
    if (*tooLarge || reply->size() > maxDownloadBytes)
        throw MediaError::download(status);
    throwIfTransportFailed(*reply);
    if (status < 200 || status > 299)
        throw MediaError::download(status);
    co_return reply->readAll();
}

std::optional<MatrixMedia::EncryptedFile> MatrixMedia::parseEncryptedFile(const QJsonObject &attachment)
{
    const QJsonValue url = attachment.value("url");
    const QJsonValue key = attachment.value("key").toObject().value("k");
    const QJsonValue iv = attachment.value("iv");
    if (!url.isString() || !attachment.value("key").isObject() || !key.isString() || !iv.isString())
        return std::nullopt;

    EncryptedFile file{url.toString(), key.toString(), iv.toString()};
    const QJsonValue hash = attachment.value("hashes").toObject().value("sha256");
    if (hash.isString())
        file.sha256Base64 = hash.toString();
    return file;
}

QCoro::Task<QByteArray> MatrixMedia::downloadAndDecrypt(EncryptedFile file, QString homeserverBase,
                                                        QString accessToken)
{
    const std::optional<QByteArray> key = decodeBase64url(file.keyBase64url);
    if (!key)
        throw MediaError::crypto();
    // An IV of any other length is no counter block this cipher can start from.
    const std::optional<QByteArray> iv = decodePaddedBase64(file.ivBase64);
    if (!iv || iv->size() != 16)
        throw MediaError::crypto();

    const QByteArray ciphertext = co_await downloadCiphertext(file.mxc, homeserverBase, accessToken);

    if (file.sha256Base64) {
        // A hash that cannot be read cannot vouch for the bytes: it fails like a wrong one.
        const std::optional<QByteArray> expected = decodePaddedBase64(*file.sha256Base64);
        if (!expected || *expected != sha256(ciphertext))
            throw MediaError::hashMismatch();
    } else {
        // Some senders leave the hash out; their media is still shown.
        AppLog::debug(QStringLiteral("📎 media without sha256 hash, decrypted unchecked"));
    }

    const std::optional<QByteArray> clear = aesCTR(ciphertext, *key, *iv);
    if (!clear)
        throw MediaError::crypto();
    co_return *clear;
}
