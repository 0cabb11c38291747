/*
 * Checks how DiagnosticsUpload posts a container and turns the server's answer into an address or
 * an AppError. A FakeHttpServer, made anew for each test, gives queued answers and keeps the
 * requests it received, so a test can look at both the result and what was sent. upload() is a
 * coroutine; errorOf() waits for it and turns its exception into a value, which lets success and
 * failure rows share one comparison.
 */
#include "support/DiagnosticsUpload.h"

#include "core/AppError.h"

#include "AwaitTask.h"
#include "FakeHttpServer.h"
#include "TestHome.h"

#include <QtTest>

#include <optional>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeHttpResponse)
Q_DECLARE_METATYPE(std::optional<AppError>)

namespace {

// 64 bytes that text handling would damage: among them a zero byte, a byte that is not valid
// UTF-8, and a line end followed by two dashes, which is how a multipart delimiter begins. The
// explicit length 6 is needed because the literal starts with a zero byte and would otherwise be
// read as empty.
const QByteArray container = QByteArray("Salted__") + QByteArray(8, '\x01')
    + QByteArray("\x00\r\n--\xff", 6).repeated(8);

// The error `task` ends with, or none when it returns.
std::optional<AppError> errorOf(QCoro::Task<QString> task, QString *result = nullptr)
{
    // The result is written on success alone. After an error the caller's string keeps what it
    // held, which is why failure rows expect an empty address. Exceptions other than AppError pass
    // through.
    try {
        const QString value = awaitTask(std::move(task));
        if (result)
            *result = value;
        return std::nullopt;
    } catch (const AppError &error) {
        return error;
    }
}

} // namespace

class TestDiagnosticsUpload : public QObject
{
    Q_OBJECT

    TestHome home;
    std::unique_ptr<FakeHttpServer> host;

    // Reads host, so it works only between init() and cleanup().
    QString uploadUrl() const { return host->baseUrl().toString() + "/upload"; }

private slots:
    void init()
    {
        host = std::make_unique<FakeHttpServer>();
        QVERIFY(host->listen());
    }

    void cleanup() { host.reset(); }

    void requestIsTheOnePartFormByteForByte()
    {
        host->enqueue("POST", "/upload",
                      {FakeHttpResponse::json(200, "{\"files\":[{\"url\":\"https://files.example/a.enc\"}]}")});
        QString address;
        QCOMPARE(errorOf(DiagnosticsUpload::upload(container, uploadUrl()), &address), std::optional<AppError>());
        QCOMPARE(address, "https://files.example/a.enc");

        const QList<FakeHttpRequest> requests = host->requests();
        QCOMPARE(requests.size(), 1);
        const FakeHttpRequest &request = requests.first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/upload");
        QCOMPARE(request.header("user-agent"), "kestrel9-diagnose-inapp/1.0");

        const QByteArray contentType = request.header("content-type");
        const QByteArray prefix = "multipart/form-data; boundary=";
        QVERIFY(contentType.startsWith(prefix));
        // The boundary and the file name differ from run to run. Their shape is checked first,
        // then the values taken from the request go into the expected body, so that the whole can
        // be compared byte for byte.
        const QByteArray boundary = contentType.mid(prefix.size());
        QVERIFY2(
            QRegularExpression(R"(^----kestrel9-diag-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$)")
                .match(QString::fromLatin1(boundary))
                .hasMatch(),
            boundary.constData());

        // Latin-1 maps a byte to one character, so the binary part of the body cannot disturb the
        // search.
        const QRegularExpressionMatch name
            = QRegularExpression("filename=\"(kestrel9-diag-\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\.enc)\"")
                  .match(QString::fromLatin1(request.body));
        QVERIFY(name.hasMatch());
        // The boundary itself begins with four dashes and the delimiter adds two more in front;
        // the closing one has two behind it as well.
        const QByteArray expected = "--" + boundary
            + "\r\n"
              "Content-Disposition: form-data; name=\"files[]\"; filename=\""
            + name.captured(1).toLatin1()
            + "\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
            + container
            + "\r\n"
              "--"
            + boundary + "--\r\n";
        QCOMPARE(request.body, expected);
    }

    void everyRequestHasItsOwnBoundary()
    {
        QVERIFY(DiagnosticsUpload::newBoundary() != DiagnosticsUpload::newBoundary());
        // The 450 milliseconds do not appear in the name.
        QCOMPARE(DiagnosticsUpload::fileName(QDateTime(QDate(2024, 5, 1), QTime(9, 30, 7, 450), Qt::UTC)),
                 "kestrel9-diag-2024-05-01T09:30:07Z.enc");
    }

    void answerDecidesTheOutcome_data()
    {
        QTest::addColumn<FakeHttpResponse>("answer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<std::optional<AppError>>("error");

        const auto noUrl = std::optional(AppError::decode("diag upload response had no URL"));
        const auto ok = std::optional<AppError>();
        const QByteArray good = "{\"success\":true,\"files\":[{\"url\":\"https://files.example/x.enc\",\"size\":48}]}";

        QTest::newRow("200 with a url") << FakeHttpResponse::json(200, good) << "https://files.example/x.enc" << ok;
        QTest::newRow("the first of several files")
            << FakeHttpResponse::json(200, "{\"files\":[{\"url\":\"https://f/1\"},{\"url\":\"https://f/2\"}]}")
            << "https://f/1" << ok;
        // The body is the good one, so the status alone causes the failure.
        QTest::newRow("201 is a failure")
            << FakeHttpResponse::json(201, good) << "" << std::optional(AppError::httpStatus(201));
        QTest::newRow("500") << FakeHttpResponse::json(500, "{}") << "" << std::optional(AppError::httpStatus(500));
        // From here on the status is 200 but the body has the wrong shape, and these rows share a
        // single decode error.
        QTest::newRow("empty files") << FakeHttpResponse::json(200, R"({"files":[]})") << "" << noUrl;
        QTest::newRow("numeric url") << FakeHttpResponse::json(200, R"({"files":[{"url":7}]})") << "" << noUrl;
        QTest::newRow("no url") << FakeHttpResponse::json(200, R"({"files":[{"name":"x"}]})") << "" << noUrl;
        QTest::newRow("files not objects")
            << FakeHttpResponse::json(200, "{\"files\":[\"https://f/1\"]}") << "" << noUrl;
        QTest::newRow("files not a list")
            << FakeHttpResponse::json(200, "{\"files\":{\"url\":\"https://f/1\"}}") << "" << noUrl;
        QTest::newRow("not JSON") << FakeHttpResponse::bytes(200, "<html>ok</html>", "text/html") << "" << noUrl;
        QTest::newRow("a list") << FakeHttpResponse::json(200, "[{\"url\":\"https://f/1\"}]") << "" << noUrl;
    }

    void answerDecidesTheOutcome()
    {
        QFETCH(FakeHttpResponse, answer);
        QFETCH(QString, address);
        QFETCH(std::optional<AppError>, error);

        host->enqueue("POST", "/upload", {answer});
        QString result;
        QCOMPARE(errorOf(DiagnosticsUpload::upload(container, uploadUrl()), &result), error);
        QCOMPARE(result, address);
        // One request even for a 500: a failed upload is not repeated.
        QCOMPARE(host->requests().size(), 1);
    }

    void transportFailuresAreNetworkErrors()
    {
        host->enqueue("POST", "/upload", {FakeHttpResponse::dropped()});
        const std::optional<AppError> dropped = errorOf(DiagnosticsUpload::upload(container, uploadUrl()));
        QVERIFY(dropped);
        QCOMPARE(dropped->kind(), AppError::Kind::Network);
        QVERIFY(dropped->message().startsWith("diag upload: "));

        host->enqueue("POST", "/upload", {FakeHttpResponse::json(200, "{}").delayedBy(5000)});
        // The answer is held back well beyond the 200 ms given as the limit, so the failure comes
        // from waiting and not from the body without an address.
        const std::optional<AppError> late = errorOf(DiagnosticsUpload::upload(container, uploadUrl(), 200ms));
        QVERIFY(late);
        QCOMPARE(late->kind(), AppError::Kind::Network);
    }

    void unusableAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("none configured") << QString();
        QTest::newRow("plain http to another machine") << "http://files.example/upload";
        QTest::newRow("no address at all") << "files.example/upload";
        QTest::newRow("a file") << "file:///tmp/upload";
    }

    void unusableAddressSendsNothing()
    {
        QFETCH(QString, address);
        const std::optional<AppError> error = errorOf(DiagnosticsUpload::upload(container, address));
        QVERIFY(error);
        // The kind is InvalidConfiguration and not Network, so these addresses count as bad
        // settings rather than as failed transfers.
        QCOMPARE(error->kind(), AppError::Kind::InvalidConfiguration);
        QCOMPARE(host->requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticsUpload)
#include "tst_diagnosticsupload.moc"
