/*
 * Exercises MatrixMedia's upload, download, attachment parsing and AES-CTR code against an HTTP
 * server running in the test process. Tests put answers into `routes`, run a coroutine task to its
 * end through settle() or a wrapper around it, then check the result, the error or the requests
 * the server recorded. The upload() helper produces a real attachment with its ciphertext, which
 * download tests serve back, in some cases after altering one of them. The server starts once in
 * initTestCase(), while init() empties the routes and recorded requests before each data row.
 */
#include "gateway/MatrixMedia.h"

#include "core/AppError.h"

#include "FakeHttpServer.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <QCoroTask>

using MediaError = MatrixMedia::MediaError;

// QtTest data columns store their values by metatype, and these types are used in addColumn and
// QFETCH below.
Q_DECLARE_METATYPE(FakeHttpResponse)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<MatrixMedia::EncryptedFile>)

namespace {

// Holds no query, because routes are looked up by path alone; the file name an upload adds as a
// query doesn't affect the match.
const QByteArray uploadPath = "/_matrix/media/v3/upload";
const QByteArray downloadPrefix = "/_matrix/client/v1/media/download/";

// The buffer may start uninitialised because the loop writes each byte. bounded(256) gives 0 to
// 255, and a count of 0 gives an empty array.
QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// fromBase64 accepts missing padding and by default skips characters outside the alphabet, so this
// helper doesn't detect malformed text. Tests check lengths and forbidden characters themselves.
QByteArray decodeUnpadded(const QString &text, QByteArray::Base64Options alphabet = QByteArray::Base64Encoding)
{
    return QByteArray::fromBase64(text.toLatin1(), alphabet);
}

// Uses the standard alphabet, as the attachment's iv and hash do, while the key's `k` is URL-safe.
// Sixteen bytes give 22 characters instead of 24 with padding.
QString unpadded(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::OmitTrailingEquals));
}

FakeHttpResponse binary(int status, const QByteArray &body)
{
    FakeHttpResponse response = FakeHttpResponse::json(status, body);
    response.contentType = "application/octet-stream";
    return response;
}

QString sha256Of(const QByteArray &bytes)
{
    return unpadded(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// QCoro's waitFor never returns when the task throws, so tests settle a task into its value or error.
template <typename T>
struct Settled {
    // After settle() exactly one of the two members is set: the value when the task returned, the
    // error when it threw.
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T>
Settled<T> settle(QCoro::Task<T> task)
{
    // The inner coroutine turns a throw into a normal result, so waitFor() gets a task that
    // finishes either way. The task comes in as a parameter, which puts it in the coroutine's own
    // frame for as long as the coroutine is suspended.
    auto capture = [](QCoro::Task<T> task) -> QCoro::Task<Settled<T>> {
        Settled<T> settled;
        try {
            settled.value = co_await std::move(task);
        } catch (...) {
            // current_exception() keeps the exception object alive after the handler ends, so the
            // wrappers below can rethrow it later.
            settled.error = std::current_exception();
        }
        co_return settled;
    };
    return QCoro::waitFor(capture(std::move(task)));
}

// The value of a task that must succeed; an empty value (and a failed check) when it throws.
template <typename T>
T succeeded(QCoro::Task<T> task)
{
    Settled<T> settled = settle(std::move(task));
    if (settled.error) {
        try {
            std::rethrow_exception(settled.error);
        } catch (const std::exception &error) {
            // qFail() records the failure but doesn't leave the calling test. The test goes on
            // with the default value returned below, so code after a call must cope with an empty
            // result.
            QTest::qFail(error.what(), __FILE__, __LINE__);
        }
        return T();
    }
    return *settled.value;
}

// Gives nullopt both when the task succeeds and when it throws some other type. Comparing with an
// expected MediaError therefore fails in both cases, but nullopt alone doesn't prove success.
template <typename T>
std::optional<MediaError> mediaErrorOf(QCoro::Task<T> task)
{
    Settled<T> settled = settle(std::move(task));
    if (!settled.error)
        return std::nullopt;
    try {
        std::rethrow_exception(settled.error);
    } catch (const MediaError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// Works like mediaErrorOf() for AppError, the type that tests expect for transport failures
// instead of a MediaError.
template <typename T>
std::optional<AppError> appErrorOf(QCoro::Task<T> task)
{
    Settled<T> settled = settle(std::move(task));
    if (!settled.error)
        return std::nullopt;
    try {
        std::rethrow_exception(settled.error);
    } catch (const AppError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// Runs the openssl command line over `input` in AES-256-CTR with the given key and IV.
QByteArray opensslCtr(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool decrypt)
{
    QProcess openssl;
    // -K and -iv take the raw key and IV as hex, so openssl derives nothing from a password and
    // writes no salt header. Its output is then plain ciphertext that can be compared byte for
    // byte.
    QStringList arguments{"enc", "-aes-256-ctr", "-K", QString::fromLatin1(key.toHex()),
                          "-iv", QString::fromLatin1(iv.toHex())};
    if (decrypt)
        arguments << "-d";
    openssl.start(QStandardPaths::findExecutable("openssl"), arguments);
    // Failures come back as readable bytes, so the caller's comparison fails and shows the reason.
    if (!openssl.waitForStarted())
        return "openssl did not start";
    openssl.write(input);
    // openssl reads standard input until it ends. Without closing the channel it would keep
    // waiting, and waitForFinished() would run into its 30 second limit.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return "openssl failed: " + openssl.readAllStandardError();
    return openssl.readAllStandardOutput();
}

} // namespace

class TestMatrixMedia : public QObject
{
    Q_OBJECT

    TestHome home;
    FakeHttpServer server;
    // Filled once in initTestCase() and then passed to MatrixMedia as the server address.
    QString base;
    QHash<QByteArray, FakeHttpResponse> routes; // "METHOD /path" → answer; anything else 404

    void route(const QByteArray &method, const QByteArray &path, const FakeHttpResponse &response)
    {
        // insert() replaces an earlier answer for the same method and path, so a test can call
        // upload() repeatedly with different content URIs.
        routes.insert(method + ' ' + path, response);
    }

    // Uploads `clear` and returns the attachment object together with the ciphertext the server got.
    QPair<QJsonObject, QByteArray> upload(const QByteArray &clear, const QString &contentUri)
    {
        // Drops earlier requests so that last() below is this call's own upload. A test that
        // counts requests after using upload() must still filter by method, since the POST stays
        // recorded.
        server.clearRequests();
        route("POST", uploadPath, FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"content_uri", contentUri}}).toJson()));
        const QJsonObject attachment = succeeded(MatrixMedia::encryptAndUpload(clear, base, "tok", "f.bin"));
        const auto requests = server.requests("POST", uploadPath);
        // If the upload never reached the server, the ciphertext is empty instead of last() being
        // called on an empty list.
        return {attachment, requests.isEmpty() ? QByteArray() : requests.last().body};
    }

    void serveDownload(const QByteArray &path, const FakeHttpResponse &response)
    {
        route("GET", path, response);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl().toString();
        // The handler reads `routes` on each request, so answers added after the server has
        // started take effect. A request for an unexpected path gets a 404 and shows up as a
        // failed download or upload.
        server.setHandler([this](const FakeHttpRequest &request) {
            return routes.value(request.method + ' ' + request.path(),
                                FakeHttpResponse::json(404, "{\"errcode\":\"M_NOT_FOUND\"}"));
        });
    }

    void init()
    {
        routes.clear();
        server.clearRequests();
    }

    void uploadSendsTheCiphertextAndDescribesIt()
    {
        route("POST", uploadPath, FakeHttpResponse::json(200, "{\"content_uri\":\"mxc://example.org/abc\"}"));
        const QByteArray clear = "a picture's bytes, long enough to span more than one AES block";
        const QJsonObject attachment =
            succeeded(MatrixMedia::encryptAndUpload(clear, base, "secret-token", "my pic\u00e9.jpg"));

        const auto requests = server.requests("POST", uploadPath);
        QCOMPARE(requests.size(), 1);
        const FakeHttpRequest &request = requests.first();
        // The name is sent as percent-encoded UTF-8: the space becomes %20, not "+", and é
        // (U+00E9) becomes the two bytes C3 A9.
        QCOMPARE(request.target, QByteArray("/_matrix/media/v3/upload?filename=my%20pic%C3%A9.jpg"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer secret-token"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        // CTR mode works as a stream cipher and needs no padding, so the ciphertext has exactly
        // the length of the clear text.
        QCOMPARE(request.body.size(), clear.size());
        QVERIFY(request.body != clear);

        QCOMPARE(attachment.value("v").toString(), QString("v2"));
        QCOMPARE(attachment.value("url").toString(), QString("mxc://example.org/abc"));
        const QJsonObject key = attachment.value("key").toObject();
        QCOMPARE(key.value("kty").toString(), QString("oct"));
        QCOMPARE(key.value("alg").toString(), QString("A256CTR"));
        QCOMPARE(key.value("ext"), QJsonValue(true));
        QCOMPARE(key.value("key_ops").toArray(), (QJsonArray{"encrypt", "decrypt"}));

        // The two texts use different alphabets: `k` is URL-safe base64, the iv standard base64.
        // Mixing them up would corrupt values that contain "+", "/", "-" or "_".
        const QByteArray keyBytes = decodeUnpadded(key.value("k").toString(), QByteArray::Base64UrlEncoding);
        const QByteArray iv = decodeUnpadded(attachment.value("iv").toString());
        QCOMPARE(keyBytes.size(), 32);
        QCOMPARE(iv.size(), 16);
        // The low eight bytes hold the block counter. Starting them at zero leaves the full 64-bit
        // range before a carry could reach the upper half of the IV.
        QCOMPARE(iv.right(8), QByteArray(8, '\0'));
        // The hash covers the encrypted bytes, so a receiver can check a download before
        // decrypting it.
        QCOMPARE(attachment.value("hashes").toObject().value("sha256").toString(), sha256Of(request.body));
        QCOMPARE(MatrixMedia::aesCTR(request.body, keyBytes, iv), std::optional<QByteArray>(clear));
    }

    void attachmentTextsAreUnpaddedAndUrlSafe()
    {
        // Random keys: enough uploads that the standard alphabet's "+" and "/" would show up.
        QByteArrayList keys;
        for (int i = 0; i < 12; ++i) {
            const QJsonObject attachment = upload("x", "mxc://example.org/abc").first;
            const QString k = attachment.value("key").toObject().value("k").toString();
            const QString iv = attachment.value("iv").toString();
            const QString hash = attachment.value("hashes").toObject().value("sha256").toString();
            // 32 bytes are 256 bits, and at 6 bits a character that makes 43 characters once the
            // padding is left off.
            QCOMPARE(k.size(), 43);
            // With the standard alphabet about one character in 32 would be "+" or "/". Twelve
            // keys of 43 characters would then show roughly sixteen of them, so a wrong alphabet
            // almost surely fails here.
            QVERIFY2(!k.contains('+') && !k.contains('/') && !k.contains('='), qPrintable(k));
            QVERIFY2(!iv.contains('='), qPrintable(iv));
            QVERIFY2(!hash.contains('='), qPrintable(hash));
            keys.append(k.toLatin1());
        }
        // Fresh key material every time.
        QCOMPARE(QSet<QByteArray>(keys.begin(), keys.end()).size(), keys.size());
    }

    void downloadedMediaDecryptsToTheOriginal_data()
    {
        QTest::addColumn<QByteArray>("clear");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one byte") << QByteArray("z");
        QTest::newRow("one block") << randomBytes(16);
        // 100,003 bytes are 6,250 full AES blocks and 3 bytes more, which covers a long body with
        // a partial last block. The rows above cover an empty body, a partial block alone and
        // exactly one block.
        QTest::newRow("ragged") << randomBytes(100'003);
    }

    void downloadedMediaDecryptsToTheOriginal()
    {
        QFETCH(QByteArray, clear);
        const auto [attachment, ciphertext] = upload(clear, "mxc://example.org/abc");
        serveDownload(downloadPrefix + "example.org/abc", binary(200, ciphertext));

        // Parses the object the upload itself produced, so the writing and reading sides must
        // agree on member names and encodings.
        const auto file = MatrixMedia::parseEncryptedFile(attachment);
        QVERIFY(file);
        QCOMPARE(succeeded(MatrixMedia::downloadAndDecrypt(*file, base, "tok")), clear);
        // Filters for GET because the helper's upload is also among the recorded requests.
        const auto gets = server.requests("GET", downloadPrefix + "example.org/abc");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(gets.first().header("Authorization"), QByteArray("Bearer tok"));
    }

    void hashIsChecked_data()
    {
        QTest::addColumn<bool>("tamper");
        QTest::addColumn<std::optional<QString>>("hash"); // none: keep the uploaded hash
        QTest::addColumn<bool>("accepted");
        QTest::newRow("tampered ciphertext") << true << std::optional<QString>() << false;
        QTest::newRow("hash of other bytes") << false << std::optional<QString>(sha256Of("other")) << false;
        QTest::newRow("undecodable hash") << false << std::optional<QString>("not*base64!") << false;
        // Carries no hash of its own. Together with accepted = true this makes the test append "="
        // to the uploaded hash, turning 43 characters into the padded form of 44.
        QTest::newRow("padded hash") << false << std::optional<QString>() << true;
    }

    void hashIsChecked()
    {
        QFETCH(bool, tamper);
        QFETCH(std::optional<QString>, hash);
        QFETCH(bool, accepted);
        const QByteArray clear = "voice note";
        auto [attachment, ciphertext] = upload(clear, "mxc://example.org/h");
        auto file = *MatrixMedia::parseEncryptedFile(attachment);
        // The three sources of the hash are a replacement from the row, the uploaded one with
        // padding added, or the uploaded one untouched. The last is used by the tampering row.
        if (hash)
            file.sha256Base64 = *hash;
        else if (accepted)
            file.sha256Base64 = *file.sha256Base64 + "=";
        // Flips one bit in the fourth byte. CTR decryption reports no error for altered data and
        // would just yield one wrong byte, so the hash is what has to catch this.
        if (tamper)
            ciphertext[3] = char(ciphertext[3] ^ 0x01);
        serveDownload(downloadPrefix + "example.org/h", binary(200, ciphertext));

        if (accepted) {
            QCOMPARE(succeeded(MatrixMedia::downloadAndDecrypt(file, base, "tok")), clear);
        } else {
            // Text that can't be decoded as a hash must count as a mismatch, not as an absent
            // hash, which would be accepted.
            QCOMPARE(mediaErrorOf(MatrixMedia::downloadAndDecrypt(file, base, "tok")),
                     std::optional<MediaError>(MediaError::hashMismatch()));
        }
    }

    void absentHashIsAcceptedWithADebugLine()
    {
        // Capturing starts before the upload, so other log lines may be collected too; the check
        // at the end looks for one line and not for an exact list.
        LogCapture log;
        const QByteArray clear = "from a peer that sends no hash";
        auto [attachment, ciphertext] = upload(clear, "mxc://example.org/nohash");
        // Takes out the whole `hashes` object, so the parsed file must have no hash at all.
        attachment.remove("hashes");
        const auto file = MatrixMedia::parseEncryptedFile(attachment);
        QVERIFY(file && !file->sha256Base64);
        serveDownload(downloadPrefix + "example.org/nohash", binary(200, ciphertext));

        QCOMPARE(succeeded(MatrixMedia::downloadAndDecrypt(*file, base, "tok")), clear);
        QVERIFY(log.contains("📎 media without sha256 hash, decrypted unchecked"));
    }

    void keyAndIvMustDecode_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("iv");
        QTest::addColumn<bool>("downloads"); // whether the failure only shows once the cipher runs
        const QString goodKey = QString::fromLatin1(QByteArray(32, 'k').toBase64(QByteArray::Base64UrlEncoding));
        const QString goodIv = unpadded(QByteArray(16, 'i'));
        QTest::newRow("key not base64") << "k*y" << goodIv << false;
        // One base64 character carries 6 bits, less than a byte, so no key can come out of it.
        QTest::newRow("key of one stray character") << "A" << goodIv << false;
        QTest::newRow("iv not base64") << goodKey << "i v" << false;
        QTest::newRow("iv of 8 bytes") << goodKey << unpadded(QByteArray(8, 'i')) << false;
        QTest::newRow("iv of 17 bytes") << goodKey << unpadded(QByteArray(17, 'i')) << false;
        // 20 bytes decode well but are not an AES key size. The refusal comes from the cipher,
        // after the download, while a wrong IV length is refused before any request.
        QTest::newRow("key of 20 bytes") << unpadded(QByteArray(20, 'k')) << goodIv << true;
    }

    void keyAndIvMustDecode()
    {
        QFETCH(QString, key);
        QFETCH(QString, iv);
        QFETCH(bool, downloads);
        // Without this route the 20-byte key row would end in a 404 download error and never reach
        // the cipher.
        serveDownload(downloadPrefix + "example.org/k", binary(200, "ciphertext"));
        // Leaves out the hash on purpose, since a hash mismatch would otherwise hide the crypto
        // error under test.
        const MatrixMedia::EncryptedFile file{"mxc://example.org/k", key, iv, std::nullopt};
        QCOMPARE(mediaErrorOf(MatrixMedia::downloadAndDecrypt(file, base, "tok")),
                 std::optional<MediaError>(MediaError::crypto()));
        // Counts recorded requests to tell an early refusal (0) from one that comes after fetching
        // (1).
        QCOMPARE(server.requests().size(), downloads ? 1 : 0);
    }

    void contentUris_data()
    {
        QTest::addColumn<QString>("mxc");
        QTest::addColumn<QByteArray>("target"); // empty: refused as malformed without a request
        QTest::newRow("no media id") << "mxc://server" << QByteArray();
        QTest::newRow("only a slash after the server") << "mxc://server/" << QByteArray();
        QTest::newRow("other scheme") << "http://x" << QByteArray();
        QTest::newRow("nothing at all") << "mxc://" << QByteArray();
        QTest::newRow("slashes only") << "mxc:///" << QByteArray();
        // A piece that is just "." or ".." has a special meaning in a URL path and could lead out
        // of the media prefix, so it must be refused before any request.
        QTest::newRow("dot-dot server name") << "mxc://../config" << QByteArray();
        QTest::newRow("dot server name") << "mxc://./x" << QByteArray();
        QTest::newRow("dot-dot media id") << "mxc://server/.." << QByteArray();
        QTest::newRow("plain") << "mxc://server/abc" << downloadPrefix + "server/abc";
        // Only the slash after the server name separates the pieces. Later ones belong to the
        // media id and are sent as %2F, so "a/b" stays a single path segment.
        QTest::newRow("slash in media id") << "mxc://server/a/b" << downloadPrefix + "server/a%2Fb";
        QTest::newRow("leading slashes skipped") << "mxc:///server/abc" << downloadPrefix + "server/abc";
        // Dots are refused only when they make up the whole piece; "..x" is an ordinary media id.
        QTest::newRow("dots inside a piece") << "mxc://a.b/..x" << downloadPrefix + "a.b/..x";
        QTest::newRow("encoded server name") << "mxc://my server:8448/x y" << downloadPrefix + "my%20server%3A8448/x%20y";
    }

    void contentUris()
    {
        QFETCH(QString, mxc);
        QFETCH(QByteArray, target);
        // The target also serves as the route's path because these requests carry no query. It is
        // compared in its percent-encoded form.
        if (!target.isEmpty())
            route("GET", target, binary(200, "bytes"));
        if (target.isEmpty()) {
            QCOMPARE(mediaErrorOf(MatrixMedia::downloadCiphertext(mxc, base, "tok")),
                     std::optional<MediaError>(MediaError::badMxc()));
            // A malformed URI must be refused without any traffic, so an error after a wasted
            // request would not pass.
            QCOMPARE(server.requests().size(), 0);
        } else {
            QCOMPARE(succeeded(MatrixMedia::downloadCiphertext(mxc, base, "tok")), QByteArray("bytes"));
            QCOMPARE(server.requests().size(), 1);
            QCOMPARE(server.requests().first().target, target);
        }
    }

    void failedRequests_data()
    {
        QTest::addColumn<bool>("isUpload");
        QTest::addColumn<FakeHttpResponse>("response");
        QTest::addColumn<QString>("text");
        QTest::newRow("download 404") << false << FakeHttpResponse::json(404, "{\"errcode\":\"M_NOT_FOUND\"}")
                                      << "Media download failed (HTTP 404)";
        QTest::newRow("download 500") << false << FakeHttpResponse::json(500, "{}") << "Media download failed (HTTP 500)";
        // A success status is not enough: without a text content_uri the upload fails, and the
        // message still carries the status received, here 200.
        QTest::newRow("upload 200 empty object") << true << FakeHttpResponse::json(200, "{}")
                                                 << "Media upload failed (HTTP 200)";
        QTest::newRow("upload 201 not JSON") << true << binary(201, "mxc://a/b")
                                             << "Media upload failed (HTTP 201)";
        QTest::newRow("upload content_uri not text") << true << FakeHttpResponse::json(200, "{\"content_uri\":7}")
                                                     << "Media upload failed (HTTP 200)";
        QTest::newRow("upload 413") << true << FakeHttpResponse::json(413, "{\"errcode\":\"M_TOO_LARGE\"}")
                                    << "Media upload failed (HTTP 413)";
    }

    void failedRequests()
    {
        QFETCH(bool, isUpload);
        QFETCH(FakeHttpResponse, response);
        QFETCH(QString, text);
        route(isUpload ? "POST" : "GET", isUpload ? uploadPath : downloadPrefix + "example.org/gone", response);
        const std::optional<MediaError> error =
            isUpload ? mediaErrorOf(MatrixMedia::encryptAndUpload("clear", base, "tok", "a.png"))
                     : mediaErrorOf(MatrixMedia::downloadCiphertext("mxc://example.org/gone", base, "tok"));
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), text);
        // what() must give the same text as errorDescription(), as UTF-8, so that handlers
        // catching std::exception show the same message.
        QCOMPARE(QString::fromUtf8(error->what()), text);
    }

    void unusableBaseAddressFailsTheUploadWithStatusZero()
    {
        // The same unusable address gives different errors by direction: uploads report status 0,
        // as no response exists, while downloads report badMxc even though the content URI is
        // valid.
        for (const QString &badBase : {QString(), QString("not a url"), QString("ftp://example.org")}) {
            QCOMPARE(mediaErrorOf(MatrixMedia::encryptAndUpload("clear", badBase, "tok", "a.png")),
                     std::optional<MediaError>(MediaError::upload(0)));
            QCOMPARE(mediaErrorOf(MatrixMedia::downloadCiphertext("mxc://s/m", badBase, "tok")),
                     std::optional<MediaError>(MediaError::badMxc()));
        }
        QCOMPARE(server.requests().size(), 0);
    }

    void transportFailuresAreNetworkErrors()
    {
        route("GET", downloadPrefix + "example.org/drop", FakeHttpResponse::dropped());
        const auto dropped = appErrorOf(MatrixMedia::downloadCiphertext("mxc://example.org/drop", base, "tok"));
        QVERIFY(dropped);
        QCOMPARE(dropped->kind(), AppError::Kind::Network);

        // Opening a second server and closing it again yields an address on this machine where
        // nothing listens. The address is read before the close, and the connection is then
        // refused.
        FakeHttpServer closed;
        QVERIFY(closed.listen());
        const QString closedBase = closed.baseUrl().toString();
        closed.close();
        const auto refused = appErrorOf(MatrixMedia::encryptAndUpload("clear", closedBase, "tok", "a.png"));
        QVERIFY(refused);
        QCOMPARE(refused->kind(), AppError::Kind::Network);
    }

    void downloadsAboveTheLimitAreRefused_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("accepted");
        // The limit is inclusive: exactly maxDownloadBytes must pass, and one byte more must be
        // refused.
        QTest::newRow("at the limit") << MatrixMedia::maxDownloadBytes << true;
        QTest::newRow("one byte over") << MatrixMedia::maxDownloadBytes + 1 << false;
    }

    void downloadsAboveTheLimitAreRefused()
    {
        QFETCH(qint64, size);
        QFETCH(bool, accepted);
        // The body is built in memory at full size, so raising maxDownloadBytes also raises the
        // memory and time this test needs.
        serveDownload(downloadPrefix + "example.org/big", binary(200, QByteArray(size, 'c')));
        if (accepted) {
            QCOMPARE(succeeded(MatrixMedia::downloadCiphertext("mxc://example.org/big", base, "tok")).size(), size);
        } else {
            // The error carries status 200, because the server's answer was successful and the
            // refusal is due to size alone.
            QCOMPARE(mediaErrorOf(MatrixMedia::downloadCiphertext("mxc://example.org/big", base, "tok")),
                     std::optional<MediaError>(MediaError::download(200)));
        }
    }

    void parseEncryptedFile_data()
    {
        QTest::addColumn<QJsonObject>("attachment");
        QTest::addColumn<std::optional<MatrixMedia::EncryptedFile>>("expected");
        // "KEY", "IV" and "HASH" would not pass as real key material. Parsing must copy the texts
        // as they are; decoding and length checks come later, in downloadAndDecrypt().
        const QJsonObject full{{"v", "v2"},
                               {"url", "mxc://s/m"},
                               {"key", QJsonObject{{"k", "KEY"}, {"alg", "A256CTR"}}},
                               {"iv", "IV"},
                               {"hashes", QJsonObject{{"sha256", "HASH"}}}};
        using File = MatrixMedia::EncryptedFile;
        // Copies `full` and changes one member, so each row differs from a valid attachment in one
        // place. An undefined value removes the member instead of inserting it.
        auto with = [full](const QString &name, const QJsonValue &value) {
            QJsonObject changed = full;
            if (value.isUndefined())
                changed.remove(name);
            else
                changed.insert(name, value);
            return changed;
        };
        QTest::newRow("full") << full << std::optional<File>(File{"mxc://s/m", "KEY", "IV", "HASH"});
        QTest::newRow("only the required members")
            << QJsonObject{{"url", "mxc://s/m"}, {"key", QJsonObject{{"k", "KEY"}}}, {"iv", "IV"}}
            << std::optional<File>(File{"mxc://s/m", "KEY", "IV", std::nullopt});
        // The hash is optional, so a missing or wrongly typed sha256 gives a file without a hash.
        // Faults in url, key or iv below make the whole parse return nothing.
        QTest::newRow("hashes without sha256") << with("hashes", QJsonObject{{"sha512", "X"}})
                                               << std::optional<File>(File{"mxc://s/m", "KEY", "IV", std::nullopt});
        QTest::newRow("sha256 not text") << with("hashes", QJsonObject{{"sha256", 1}})
                                         << std::optional<File>(File{"mxc://s/m", "KEY", "IV", std::nullopt});
        QTest::newRow("key lacks k") << with("key", QJsonObject{{"alg", "A256CTR"}}) << std::optional<File>();
        QTest::newRow("key is text") << with("key", "KEY") << std::optional<File>();
        QTest::newRow("iv is a number") << with("iv", 16) << std::optional<File>();
        QTest::newRow("no url") << with("url", QJsonValue(QJsonValue::Undefined)) << std::optional<File>();
    }

    void parseEncryptedFile()
    {
        QFETCH(QJsonObject, attachment);
        QFETCH(std::optional<MatrixMedia::EncryptedFile>, expected);
        QCOMPARE(MatrixMedia::parseEncryptedFile(attachment), expected);
    }

    void aesCtrIsItsOwnInverse_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("ivSize");
        QTest::addColumn<bool>("works");
        // The AES variant follows from the key length, so 16, 24 and 32 bytes must all work,
        // always with a 16-byte IV.
        QTest::newRow("AES-256") << 32 << 16 << true;
        QTest::newRow("AES-192") << 24 << 16 << true;
        QTest::newRow("AES-128") << 16 << 16 << true;
        QTest::newRow("20-byte key") << 20 << 16 << false;
        QTest::newRow("empty key") << 0 << 16 << false;
        QTest::newRow("short iv") << 32 << 8 << false;
        QTest::newRow("long iv") << 32 << 32 << false;
    }

    void aesCtrIsItsOwnInverse()
    {
        QFETCH(int, keySize);
        QFETCH(int, ivSize);
        QFETCH(bool, works);
        // 1000 bytes are 62 full blocks and 8 bytes more, so the round trip includes a partial
        // last block.
        const QByteArray clear = randomBytes(1000);
        const QByteArray key = randomBytes(keySize);
        const QByteArray iv = randomBytes(ivSize);
        const auto once = MatrixMedia::aesCTR(clear, key, iv);
        QCOMPARE(once.has_value(), works);
        if (works) {
            QVERIFY(*once != clear);
            // CTR combines the data with a keystream by XOR. Running it twice with the same key
            // and IV therefore gives back the input, and one function serves both directions.
            QCOMPARE(MatrixMedia::aesCTR(*once, key, iv), std::optional<QByteArray>(clear));
        }
    }

    void interoperatesWithTheOpensslCommandLine()
    {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("no openssl command line");
        // An independent implementation is needed here, because a mistake made the same way in
        // encryption and decryption would pass the round-trip tests.
        const QByteArray clear = randomBytes(4099) + "and some text at the end";

        // Ours → openssl.
        const auto [attachment, ciphertext] = upload(clear, "mxc://example.org/ours");
        const QByteArray key = decodeUnpadded(attachment.value("key").toObject().value("k").toString(),
                                              QByteArray::Base64UrlEncoding);
        const QByteArray iv = decodeUnpadded(attachment.value("iv").toString());
        QCOMPARE(opensslCtr(ciphertext, key, iv, true), clear);

        // openssl → ours, with a counter that carries out of its low 64 bits within the file.
        const QByteArray theirKey = randomBytes(32);
        // The counter's low half starts at ...fe: block 0 uses ...fe, block 1 ...ff, and block 2
        // wraps to zero and carries into the upper half. The clear text is 4,123 bytes or 258
        // blocks, so a cipher that counts in just 64 bits would go wrong from byte 32 on.
        const QByteArray theirIv = randomBytes(8) + QByteArray::fromHex("fffffffffffffffe");
        const QByteArray theirCiphertext = opensslCtr(clear, theirKey, theirIv, false);
        // Stops early if opensslCtr() returned an error text instead of ciphertext of the expected
        // length.
        QCOMPARE(theirCiphertext.size(), clear.size());
        serveDownload(downloadPrefix + "example.org/theirs",
                      binary(200, theirCiphertext));
        const MatrixMedia::EncryptedFile file{
            "mxc://example.org/theirs",
            QString::fromLatin1(theirKey.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
            unpadded(theirIv), sha256Of(theirCiphertext)};
        QCOMPARE(succeeded(MatrixMedia::downloadAndDecrypt(file, base, "tok")), clear);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestMatrixMedia)
#include "tst_matrixmedia.moc"
