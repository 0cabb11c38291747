/*
 * Runs pairing-code redemption against a scripted registrar on the local machine and checks the
 * request sent, the text a person reads for each answer, and what is logged. Network tests start a
 * FakeRegistrar, script its answers and call redeem, which waits for the coroutine and folds its
 * result into an Outcome, so that one text comparison covers success and failure. The retry delay
 * is replaced for the whole run by a recorder, which also lets a test act between two attempts.
 * Tests change process-wide settings freely and rely on cleanup to put them back.
 */
#include "gateway/MatrixPairing.h"

#include "core/AppError.h"
#include "telemetry/InstallIdentity.h"
#include "telemetry/TelemetryManager.h"
#include "core/BundleInfo.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"

#include "AwaitTask.h"
#include "FakeRegistrar.h"
#include "LogCapture.h"
#include "ResidentMemory.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

// Columns of a test data table go through Qt's meta-type system, so the types named in addColumn
// and QFETCH have to be known to it.
Q_DECLARE_METATYPE(FakeHttpResponse)
Q_DECLARE_METATYPE(QList<FakeHttpResponse>)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QString deviceName = QStringLiteral("kestrel9 Mac");
// A distinctive text, because answers() searches each captured log message for it.
const QString token = QStringLiteral("syt_secret_token_value");

// The default gateway is a loopback address, which gatewayScheme shows is accepted even in
// production. The ids and the token appear again in answers(), which compares the parsed
// credentials with them field by field.
FakeHttpResponse paired(const QString &gatewayUrl = QStringLiteral("ws://127.0.0.1:9/gw"))
{
    return FakeRegistrar::credentials(gatewayUrl, "@u:s", "DEV", token);
}

// The outcome of one redemption.
struct Outcome {
    // After outcomeOf returns, exactly one of these two is set. Tests compare text() first, and
    // since a failed QCOMPARE leaves the test, they can then dereference the matching one.
    std::optional<MatrixPairing::Credentials> credentials;
    std::optional<AppError> error;

    QString text() const { return error ? error->userMessage() : QStringLiteral("ok"); }
};

// Only AppError becomes an Outcome. Any other exception passes through to the test, so an
// unexpected failure can't look like an expected message.
Outcome outcomeOf(QCoro::Task<MatrixPairing::Credentials> redemption)
{
    Outcome outcome;
    try {
        outcome.credentials = awaitTask(std::move(redemption));
    } catch (const AppError &error) {
        outcome.error = error;
    }
    return outcome;
}

// The waits before a second attempt, as asked for (in ms); the real delay is never waited here.
QList<qint64> retryWaits;
// Runs inside each such wait, between the two attempts.
std::function<void()> duringRetryWait;

// Stands in for the retry delay: it notes the length, runs the hook and finishes without a timer,
// so the second attempt follows at once. The hook runs to its end before the retry starts, which
// lets a test restart the registrar or count requests there.
QCoro::Task<> recordRetryWait(std::chrono::milliseconds delay)
{
    retryWaits.append(delay.count());
    // The hook is empty unless a test sets it, and calling an empty std::function throws.
    if (duringRetryWait)
        duringRetryWait();
    co_return;
}

// The code is handed over as it is, without normalizePairingCode, so that requestShape and
// invalidRegistrarAddress can pass blanks, slashes and dots.
Outcome redeem(const QString &base, const QString &code = QStringLiteral("123456"))
{
    return outcomeOf(MatrixPairing::redeemPairingCode(code, deviceName, base));
}

// Joins the values without escaping, so they must not contain quotes, backslashes or control
// characters. In return, each value takes exactly as many bytes in the JSON as were passed in,
// which the bound tests count on.
QByteArray credentialsJson(const QByteArray &gatewayUrl, const QByteArray &userId, const QByteArray &deviceId,
                           const QByteArray &accessToken)
{
    return R"({"gateway_url":")" + gatewayUrl + R"(","user_id":")" + userId + R"(","device_id":")" + deviceId
        + R"(","access_token":")" + accessToken + R"("})";
}

QStringList networkErrorLines(const LogCapture &log)
{
    return log.startingWith(QStringLiteral("❌ redeem network error"));
}

} // namespace

// Qt Test calls initTestCase once, then init, the test and cleanup for each data row, and
// cleanupTestCase at the end. A slot ending in _data fills the table for the slot of the same
// name.
class TestMatrixPairing : public QObject
{
    Q_OBJECT

    TestHome home;

    // Consent has three states: yes, no and never answered. The last is a missing key rather than
    // a stored false, because clientIdHeader expects the two to behave differently.
    static void setConsent(std::optional<bool> enabled)
    {
        if (enabled)
            UserDefaults::standard().setValue(TelemetryManager::collectionEnabledKey, *enabled);
        else
            UserDefaults::standard().remove(TelemetryManager::collectionEnabledKey);
    }

private slots:
    void initTestCase()
    {
        // Secrets go to files below the test home, so a run neither reads nor changes the keyring
        // of the person running it.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(home.path() + "/keyring"));
        // Without the recorder, each retry would really wait, and retryWaits would stay empty.
        MatrixPairing::setRetryWaitForTesting(recordRetryWait);
    }

    void cleanupTestCase()
    {
        SecretStore::overrideForTesting(nullptr);
        MatrixPairing::setRetryWaitForTesting({});
    }

    void init()
    {
        // Both are globals that outlive a row. The hooks capture a test's locals by reference, so
        // one left in place would reach into a destroyed registrar on the next retry.
        retryWaits.clear();
        duringRetryWait = nullptr;
    }

    // Runs after a failed row too. A failed QCOMPARE or QVERIFY leaves the test at once, so
    // anything a test alters for the whole process has to be undone here, not at the end of that
    // test.
    void cleanup()
    {
        BundleInfo::resetForTesting();
        MatrixPairing::setRequestTimeoutForTesting(MatrixPairing::defaultRequestTimeout);
        // requestShape expects no client id header although consent is unset there, and unset
        // consent lets a stored id through. It therefore needs the store emptied.
        SecretStore::standard().removeAll(InstallIdentity::keychainService());
        // Requests carry the id this process knows; the next test starts without one.
        InstallIdentity::forgetClientId();
        setConsent(std::nullopt);
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
    }

    // The rows fix these rules: a link with a scheme and a code value is searched in that value
    // only, other input is searched as a whole, decimal digits of any script become ASCII, and at
    // most six are kept. Fewer than six are returned as they are.
    void normalizePairingCode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("blanks around and between") << " 12 34 56 " << "123456";
        QTest::newRow("line breaks and tabs") << "\n123456\t\r\n" << "123456";
        // The 9 of the scheme stays out because the code item is used: 12ab34 loses its letters
        // and gives 1234.
        QTest::newRow("link code with letters") << "kestrel9://pair?code=12ab34" << "1234";
        QTest::newRow("https link") << "https://example.org/pair?x=1&code=654321" << "654321";
        QTest::newRow("first code item") << "kestrel9://pair?code=111111&code=222222" << "111111";
        QTest::newRow("percent-encoded code") << "kestrel9://pair?code=12%2034%2056" << "123456";
        // With no code item the whole text counts, so the 9 of the scheme and the 1 of x=1 give
        // 91.
        QTest::newRow("link without code item: whole text") << "kestrel9://pair?x=1" << "91";
        // A code item without "=" has no value and is treated like a missing one: 9 from the
        // scheme and 5 from x=5.
        QTest::newRow("code item without value: whole text") << "kestrel9://pair?code&x=5" << "95";
        QTest::newRow("no scheme: whole text") << "pair?code=123456" << "123456";
        QTest::newRow("more than six digits") << "1234567" << "123456";
        QTest::newRow("no digits") << "abc" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("full-width digits") << "１２３４５６" << "123456";
        QTest::newRow("full-width digits in a link") << "kestrel9://pair?code=１２３４５６" << "123456";
        QTest::newRow("Arabic-Indic digits") << "٠١٢٣٤٥" << "012345";
        // Each of these digits is a surrogate pair in a QString, so code that looks at single
        // QChars would find no digit here.
        QTest::newRow("digits outside the BMP") << "𝟏𝟐𝟑𝟒𝟓𝟔" << "123456";
        QTest::newRow("vulgar fraction dropped") << "12½3" << "123";
        // Unicode gives superscripts a digit value although they are not decimal digits. Only
        // decimal digits may count, so 1²3³ gives 13, not 1233.
        QTest::newRow("superscripts dropped") << "1²3³" << "13";
        QTest::newRow("roman numeral and CJK numeral dropped") << "1Ⅴ2五3" << "123";
        QTest::newRow("digit with combining mark") << "1\u20E32\u03013" << "123";
    }

    void normalizePairingCode()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(MatrixPairing::normalizePairingCode(input), expected);
    }

    // Unlike normalizePairingCode, a scan gives either exactly six digits or nothing. Cutting
    // 1234567 to 123456 would produce a code that was never in the scanned picture.
    void scannedPairingCodeIsWholeOrNothing_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("expected");

        QTest::newRow("six digits") << "123456" << "123456";
        QTest::newRow("link") << "kestrel9://pair?code=123456" << "123456";
        QTest::newRow("blanks between") << " 12 34 56 " << "123456";
        QTest::newRow("five digits") << "12345" << "";
        QTest::newRow("seven digits") << "1234567" << "";
        QTest::newRow("eight digits") << "12345678" << "";
        QTest::newRow("link with seven digits") << "kestrel9://pair?code=1234567" << "";
        QTest::newRow("no digits") << "hello" << "";
        QTest::newRow("full-width digits") << "１２３４５６" << "123456";
    }

    void scannedPairingCodeIsWholeOrNothing()
    {
        QFETCH(QString, payload);
        QFETCH(QString, expected);
        QCOMPARE(MatrixPairing::scannedPairingCode(payload), expected);
    }

    // Targets are compared as raw bytes, before any decoding, so the rows show how the code is
    // escaped and that a base ending in a slash does not lead to a double one.
    void requestShape_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("target");

        QTest::newRow("plain base") << "" << "123456" << QByteArray("/codes/123456/redeem");
        QTest::newRow("base ending in /") << "/" << "123456" << QByteArray("/codes/123456/redeem");
        QTest::newRow("code percent-encoded") << "" << "12 3?4" << QByteArray("/codes/12%203%3F4/redeem");
        // Each slash in the code becomes %2F, which keeps the code one path segment. Left
        // unescaped, 1/../admin would change which path is requested.
        QTest::newRow("slash in code stays in its segment") << "" << "1/../admin" << QByteArray("/codes/1%2F..%2Fadmin/redeem");
    }

    void requestShape()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, code);
        QFETCH(QByteArray, target);

        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // A handler answers whatever path arrives, since the code differs from row to row and the
        // path is what is being checked.
        registrar.http().setHandler([](const FakeHttpRequest &) { return paired(); });

        const Outcome outcome = redeem(registrar.baseUrl().toString() + suffix, code);
        QCOMPARE(outcome.text(), QStringLiteral("ok"));

        // Has to come before first(), which must not be called on an empty list.
        QCOMPARE(registrar.requests().size(), 1);
        const FakeHttpRequest request = registrar.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!request.headers.contains("x-client-id"));
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        // Compares the whole object, so an additional key in the request body fails the test as
        // well.
        QCOMPARE(body.object(), (QJsonObject{{"device_name", "kestrel9 Mac"}}));
    }

    // In rows that expect "ok" the kind is an unused 0, because answers() compares it only when
    // there is an error. The request count shows which answers are tried again: 503 is, while the
    // other statuses and unreadable 200 answers end after one request.
    void answers_data()
    {
        QTest::addColumn<QList<FakeHttpResponse>>("answers");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("requestCount");

        const int pairing = int(AppError::Kind::Pairing);
        const int decode = int(AppError::Kind::Decode);
        const auto json = &FakeHttpResponse::json;

        QTest::newRow("200") << QList{paired()} << "ok" << 0 << 1;
        QTest::newRow("200 with extra keys")
            << QList{json(200, "{\"gateway_url\":\"ws://127.0.0.1:9/gw\",\"user_id\":\"@u:s\",\"device_id\":\"DEV\","
                               "\"access_token\":\"syt_secret_token_value\",\"expires\":1}")}
            << "ok" << 0 << 1;
        QTest::newRow("503 then 200") << QList{json(503, ""), paired()} << "ok" << 0 << 2;
        // One scripted answer serves both attempts; the row can only reach two requests with this
        // text if the registrar repeats it.
        QTest::newRow("503 twice") << QList{json(503, "")} << "Server unavailable. Please try again." << pairing << 2;
        QTest::newRow("410 expired")
            << QList{FakeRegistrar::matrixError(410, "M_CODE_EXPIRED", "Code expired")}
            << "This pairing code has expired — generate a new one." << pairing << 1;
        QTest::newRow("410 empty body") << QList{json(410, "")}
                                        << "This pairing code was already used — generate a new one." << pairing << 1;
        // An error code is taken into account only together with an error text. Without one, this
        // 410 reads like the empty one above, as already used rather than expired.
        QTest::newRow("410 errcode without error text is no error body")
            << QList{json(410, "{\"errcode\":\"M_CODE_EXPIRED\"}")}
            << "This pairing code was already used — generate a new one." << pairing << 1;
        QTest::newRow("400") << QList{json(400, "")} << "Invalid pairing code." << pairing << 1;
        QTest::newRow("404 with error body")
            << QList{FakeRegistrar::matrixError(404, "M_NOT_FOUND", "no such code")} << "Invalid pairing code."
            << pairing << 1;
        QTest::newRow("429") << QList{json(429, "")} << "Too many attempts. Wait a moment and try again." << pairing
                             << 1;
        // A status without a text of its own shows the registrar's error text, provided the body
        // has both an error code and a non-empty text. The next rows take one of these away and
        // fall back to the HTTP status.
        QTest::newRow("500 with error body") << QList{FakeRegistrar::matrixError(500, "M_UNKNOWN", "x")} << "x"
                                             << pairing << 1;
        QTest::newRow("500 with error but no errcode")
            << QList{json(500, "{\"error\":\"x\"}")} << "Pairing failed (HTTP 500)" << pairing << 1;
        QTest::newRow("500 with empty error") << QList{FakeRegistrar::matrixError(500, "M_UNKNOWN", "")}
                                              << "Pairing failed (HTTP 500)" << pairing << 1;
        QTest::newRow("502 plain text") << QList{json(502, "Bad gateway")} << "Pairing failed (HTTP 502)" << pairing
                                        << 1;
        QTest::newRow("200 without access_token")
            << QList{json(200, "{\"gateway_url\":\"ws://h\",\"user_id\":\"@u:s\",\"device_id\":\"DEV\"}")}
            << "Couldn't read data: pairing credentials" << decode << 1;
        // A number is not turned into text: device_id 7 makes the whole answer unreadable instead
        // of becoming "7".
        QTest::newRow("200 with a number for a text")
            << QList{json(200, "{\"gateway_url\":\"ws://h\",\"user_id\":\"@u:s\",\"device_id\":7,\"access_token\":\"t\"}")}
            << "Couldn't read data: pairing credentials" << decode << 1;
        QTest::newRow("200 not JSON") << QList{json(200, "<html>")} << "Couldn't read data: pairing credentials"
                                      << decode << 1;
        QTest::newRow("200 array") << QList{json(200, "[]")} << "Couldn't read data: pairing credentials" << decode
                                   << 1;
    }

    void answers()
    {
        QFETCH(QList<FakeHttpResponse>, answers);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        QFETCH(int, requestCount);

        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", answers);
        LogCapture log;
        // Starts at -1 so that a hook that never ran can't be taken for one that saw no requests.
        qsizetype requestsDuringWait = -1;
        duringRetryWait = [&] { requestsDuringWait = registrar.redeemRequests("123456").size(); };

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        QCOMPARE(outcome.text(), expected);
        if (outcome.error)
            QCOMPARE(int(outcome.error->kind()), kind);
        else
            QCOMPARE(*outcome.credentials, (MatrixPairing::Credentials{"ws://127.0.0.1:9/gw", "@u:s", "DEV", token}));

        const QList<FakeHttpRequest> requests = registrar.redeemRequests("123456");
        QCOMPARE(requests.size(), requestCount);
        // A second attempt comes only after the full retry delay, asked for once the first was answered.
        QCOMPARE(retryWaits, requestCount == 2 ? QList<qint64>{600} : QList<qint64>{});
        if (requestCount == 2)
            QCOMPARE(requestsDuringWait, 1);
        // Only transport failures are logged, and the token never is.
        QVERIFY(networkErrorLines(log).isEmpty());
        for (const QString &line : log.messages())
            QVERIFY(!line.contains(token));
    }

    // Field bounds are inclusive and count bytes: a token of 8192 bytes passes and one of 8193 is
    // refused with the field's name. An answer over 64 KiB is refused as a whole, before any
    // single field is judged.
    void boundedAnswers_data()
    {
        QTest::addColumn<FakeHttpResponse>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind");

        const int pairing = int(AppError::Kind::Pairing);
        const int decode = int(AppError::Kind::Decode);
        const QByteArray gateway = "ws://127.0.0.1:9/gw";
        const auto ok = [&](const QByteArray &body) { return FakeHttpResponse::json(200, body); };

        QTest::newRow("token at its bound")
            << ok(credentialsJson(gateway, "@u:s", "DEV", QByteArray(8192, 't'))) << "ok" << 0;
        QTest::newRow("token over its bound")
            << ok(credentialsJson(gateway, "@u:s", "DEV", QByteArray(8193, 't')))
            << "Couldn't read data: pairing credentials (access_token longer than 8192 bytes)" << decode;
        // "@", 252 letters and ":s" make 1 + 252 + 2 = 255 bytes, the longest id accepted. The
        // next row adds one letter.
        QTest::newRow("user id at the Matrix bound")
            << ok(credentialsJson(gateway, "@" + QByteArray(252, 'u') + ":s", "DEV", "tok")) << "ok" << 0;
        QTest::newRow("user id over the Matrix bound")
            << ok(credentialsJson(gateway, "@" + QByteArray(253, 'u') + ":s", "DEV", "tok"))
            << "Couldn't read data: pairing credentials (user_id longer than 255 bytes)" << decode;
        QTest::newRow("device id over its bound")
            << ok(credentialsJson(gateway, "@u:s", QByteArray(256, 'D'), "tok"))
            << "Couldn't read data: pairing credentials (device_id longer than 255 bytes)" << decode;
        // The address is 19 + 1 + 2048 = 2068 bytes, over the field's bound but far below 64 KiB,
        // so the message names the field and not the answer.
        QTest::newRow("gateway address over its bound")
            << ok(credentialsJson(gateway + "/" + QByteArray(2048, 'g'), "@u:s", "DEV", "tok"))
            << "Couldn't read data: pairing credentials (gateway_url longer than 2048 bytes)" << decode;
        // The emoji is three code points in five UTF-16 units but one character to a reader, here
        // the 300th. The cut must keep it whole, hence left(299 + 5), where cutting at 300 units
        // would split it. The 60000 letters behind it still leave the body below 64 KiB, so the
        // text is read at all.
        const QString longError = QString(299, QChar(u'e')) + QStringLiteral("👩‍💻")
            + QString(60000, QChar(u'x'));
        QTest::newRow("long error text cut to 300 characters")
            << FakeRegistrar::matrixError(500, "M_UNKNOWN", longError) << longError.left(299 + 5) << pairing;

        const QByteArray tenMegabytes(10000000, 'x');
        QTest::newRow("10 MB token") << ok(credentialsJson(gateway, "@u:s", "DEV", tenMegabytes))
                                     << "Couldn't read data: pairing credentials (answer larger than 64 KiB)" << decode;
        QTest::newRow("10 MB user id") << ok(credentialsJson(gateway, "@" + tenMegabytes + ":s", "DEV", "tok"))
                                       << "Couldn't read data: pairing credentials (answer larger than 64 KiB)"
                                       << decode;
        // With no announced length, the client can't refuse by header alone and has to count the
        // bytes as they arrive.
        FakeHttpResponse unannounced = ok(credentialsJson(gateway, "@u:s", "DEV", tenMegabytes));
        unannounced.withoutLength = true;
        QTest::newRow("10 MB token, length not announced")
            << unannounced << "Couldn't read data: pairing credentials (answer larger than 64 KiB)" << decode;
        // An error body past the bound is not read, like any body that is no error body: the status decides.
        FakeHttpResponse teapot = FakeRegistrar::matrixError(418, "M_TEAPOT", QString::fromLatin1(tenMegabytes));
        QTest::newRow("10 MB error text") << teapot << "Pairing failed (HTTP 418)" << pairing;
        // The row above keeps its announced length, because streaming into the table stored a copy
        // of the answer.
        teapot.withoutLength = true;
        QTest::newRow("10 MB error text, length not announced") << teapot << "Pairing failed (HTTP 418)" << pairing;
    }

    // Whatever the registrar sends, a person reads a clear error, and a huge answer is never
    // held in memory: the client stops reading at 64 KiB.
    void boundedAnswers()
    {
        QFETCH(FakeHttpResponse, answer);
        QFETCH(QString, expected);
        QFETCH(int, kind);

        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", {answer});
        // Taken after the answer was scripted, so the registrar's own copy of it already belongs
        // to the starting level and is not counted as growth from building it.
        const bool measured = resetResidentPeak();
        const qint64 before = residentPeakKiB();

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        // Read straight after the redemption, before the comparisons can allocate anything.
        const qint64 growthKiB = residentPeakKiB() - before;
        QCOMPARE(outcome.text(), expected);
        if (outcome.error)
            QCOMPARE(int(outcome.error->kind()), kind);
        // Small answers are left out, since ordinary allocations can exceed their size. For a 10
        // MB answer the peak may grow by somewhat over 9765 KiB at most. The check is skipped
        // where the peak can't be reset or read.
        if (measured && before > 0 && answer.body.size() > MatrixPairing::maxAnswerBytes) {
            // Reading the whole answer takes its own size several times over (bytes, parsed JSON,
            // UTF-16 text); stopping at the bound leaves the peak below the size of the answer itself.
            QVERIFY2(growthKiB * 1024 < answer.body.size(), qPrintable(QString("peak grew by %1 KiB").arg(growthKiB)));
        }
    }

    void connectionRefusedTwice()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // Listening first and then stopping yields an address with a real port on which nothing
        // answers, so both attempts are refused at once.
        registrar.stop();
        LogCapture log;

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        QCOMPARE(outcome.text(),
                 QStringLiteral("Can't reach the server — check your connection (Wi-Fi/cellular) and try again."));
        QCOMPARE(int(outcome.error->kind()), int(AppError::Kind::Pairing));
        const QStringList lines = networkErrorLines(log);
        QCOMPARE(lines.size(), 2);
        // The code is the numeric Qt network error, and the host stands without its port.
        const QRegularExpression shape(QStringLiteral("^❌ redeem network error code=\\d+ host=127\\.0\\.0\\.1 desc=.+$"));
        for (const QString &line : lines)
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    }

    void transportFailureThenSuccess()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", {paired()});
        // The first attempt must find nobody listening. The base URL is read while the registrar
        // is down and used for both attempts, so the restart has to come back on the same address
        // with its script intact.
        registrar.stop();
        // Back up during the wait before the retry.
        duringRetryWait = [&registrar] { QVERIFY(registrar.restart()); };
        LogCapture log;

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        QCOMPARE(outcome.text(), QStringLiteral("ok"));
        QCOMPARE(outcome.credentials->accessToken, token);
        QCOMPARE(networkErrorLines(log).size(), 1);
        // The refused attempt never reached the registrar, so only the retry is counted.
        QCOMPARE(registrar.redeemRequests("123456").size(), 1);
    }

    void droppedConnections()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        // The single scripted drop meets both attempts, which is why two lines are logged.
        registrar.scriptRedeem("123456", {FakeHttpResponse::dropped()});
        LogCapture log;

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        QCOMPARE(outcome.text(), QStringLiteral("The connection dropped. Try again."));
        QCOMPARE(networkErrorLines(log).size(), 2);
    }

    void stalledRegistrarTimesOut()
    {
        // Far shorter than the 5000 ms the answer is held back, so both attempts run out after
        // about 0.4 s in total.
        MatrixPairing::setRequestTimeoutForTesting(200ms);
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        FakeHttpResponse late = paired();
        late.delayMs = 5000;
        registrar.scriptRedeem("123456", {late});
        LogCapture log;

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        // A time-out is a transport failure with one retry, never a cancellation.
        QCOMPARE(outcome.text(), QStringLiteral("The connection dropped. Try again."));
        const QStringList lines = networkErrorLines(log);
        QCOMPARE(lines.size(), 2);
        // The text alone proves little here, since a closed connection reads the same to a person.
        // The logged code tells a time-out from a drop.
        QVERIFY2(lines.first().startsWith(QStringLiteral("❌ redeem network error code=%1 host=127.0.0.1 desc=")
                                              .arg(int(QNetworkReply::TimeoutError))),
                 qPrintable(lines.first()));
    }

    void clientIdHeader_data()
    {
        QTest::addColumn<std::optional<bool>>("consent");
        QTest::addColumn<bool>("clientIdStored");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray id = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        // Consent never asked for counts like consent given; only an explicit no keeps the id off
        // the request.
        QTest::newRow("consent never given either way") << std::optional<bool>() << true << id;
        QTest::newRow("consent given") << std::optional(true) << true << id;
        QTest::newRow("consent withdrawn") << std::optional(false) << true << QByteArray();
        QTest::newRow("consent but no client id") << std::optional(true) << false << QByteArray();
    }

    void clientIdHeader()
    {
        QFETCH(std::optional<bool>, consent);
        QFETCH(bool, clientIdStored);
        QFETCH(QByteArray, expected);

        setConsent(consent);
        if (clientIdStored)
            InstallIdentity::writeClientId("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", {paired()});

        QCOMPARE(redeem(registrar.baseUrl().toString()).text(), QStringLiteral("ok"));

        // value(0) gives an empty request if none arrived, where first() would not be allowed.
        const FakeHttpRequest request = registrar.redeemRequests("123456").value(0);
        // Checked apart from the value, because a header sent with an empty value would compare
        // equal to a missing one.
        QCOMPARE(request.headers.contains("x-client-id"), !expected.isEmpty());
        QCOMPARE(request.header("X-Client-Id"), expected);
        // The id must never be minted by a registrar call.
        QCOMPARE(InstallIdentity::readClientId().has_value(), clientIdStored);
    }

    void consentIsReadAgainForTheRetry()
    {
        InstallIdentity::writeClientId("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        int served = 0;
        // A handler is used instead of a script because consent has to change between the two
        // requests. The first finds served at 0, withdraws consent and answers 503, which brings
        // on the retry; the second finds 1 and succeeds.
        registrar.http().setHandler([&served](const FakeHttpRequest &) {
            if (served++ > 0)
                return paired();
            setConsent(false); // withdrawn while the first answer is on its way
            return FakeHttpResponse::json(503, "");
        });

        QCOMPARE(redeem(registrar.baseUrl().toString()).text(), QStringLiteral("ok"));

        const QList<FakeHttpRequest> requests = registrar.redeemRequests("123456");
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].headers.contains("x-client-id"));
        QVERIFY(!requests[1].headers.contains("x-client-id"));
    }

    void defaultRegistrarIsTheEnvironments()
    {
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", {paired()});
        qputenv(MatrixEnvironment::registrarOverrideVariable, registrar.baseUrl().toString().toUtf8());

        // Leaves out the base address, which redeem always passes, so the address has to come from
        // the environment variable set above.
        const Outcome outcome = outcomeOf(MatrixPairing::redeemPairingCode("123456", deviceName));

        QCOMPARE(outcome.text(), QStringLiteral("ok"));
        QCOMPARE(registrar.redeemRequests("123456").size(), 1);
    }

    void invalidRegistrarAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("code");
        QTest::newRow("empty") << "" << "123456";
        QTest::newRow("no scheme") << "registrar.example.org" << "123456";
        QTest::newRow("blank in host") << "https://regis trar.example.org" << "123456";
        // Percent-encoding leaves dots alone, so as a path segment ".." would turn
        // /codes/../redeem into /redeem once the path is resolved. Such codes are refused, with
        // the same text as a bad address.
        QTest::newRow("dot-dot code") << "https://registrar.example.org" << "..";
        QTest::newRow("dot code") << "https://registrar.example.org" << ".";
    }

    void invalidRegistrarAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, code);
        LogCapture log;
        const Outcome outcome = redeem(base, code);
        QCOMPARE(outcome.text(), QStringLiteral("invalid registrar URL"));
        QCOMPARE(int(outcome.error->kind()), int(AppError::Kind::Pairing));
        // No transport failure is logged, in keeping with an address that is refused before any
        // connection is tried.
        QVERIFY(networkErrorLines(log).isEmpty());
    }

    // Production takes wss, and plain ws only for loopback hosts, where the traffic stays on the
    // machine. Staging takes ws to any host, as the last row shows with an address production
    // refuses.
    void gatewayScheme_data()
    {
        QTest::addColumn<QString>("appEnv");
        QTest::addColumn<QString>("gatewayUrl");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("production wss") << "prod" << "wss://gw.example.org/ws" << true;
        QTest::newRow("production ws refused") << "prod" << "ws://gw.example.org/ws" << false;
        QTest::newRow("production https refused") << "prod" << "https://gw.example.org/ws" << false;
        QTest::newRow("production unparsable refused") << "prod" << "not a url" << false;
        QTest::newRow("production ws loopback v4") << "prod" << "ws://127.0.0.1:8080/gw" << true;
        QTest::newRow("production ws loopback v6") << "prod" << "ws://[::1]:8080/gw" << true;
        QTest::newRow("production ws localhost") << "prod" << "ws://localhost:8080/gw" << true;
        QTest::newRow("staging ws") << "staging" << "ws://gw.example.org/ws" << true;
    }

    void gatewayScheme()
    {
        QFETCH(QString, appEnv);
        QFETCH(QString, gatewayUrl);
        QFETCH(bool, accepted);

        // Works on a copy of the current values with one key replaced, so that everything else
        // read from the bundle stays as it was.
        QVariantMap bundle = *BundleInfo::dictionary();
        bundle.insert(BundleInfo::appEnvKey, appEnv);
        BundleInfo::overrideForTesting(bundle);
        FakeRegistrar registrar;
        QVERIFY(registrar.listen());
        registrar.scriptRedeem("123456", {paired(gatewayUrl)});

        const Outcome outcome = redeem(registrar.baseUrl().toString());

        if (accepted) {
            QVERIFY2(outcome.credentials, qPrintable(outcome.text()));
            QCOMPARE(outcome.credentials->gatewayUrl, gatewayUrl);
        } else {
            QCOMPARE(outcome.text(), QStringLiteral("The pairing server returned an insecure gateway address."));
            // A refused gateway address is final: asking again would spend another request on a
            // code that was already redeemed.
            QCOMPARE(registrar.redeemRequests("123456").size(), 1);
        }
    }

    // Calls the mapping directly, since errors such as being offline can't be brought about with a
    // local registrar. The error travels as an int and is cast back in the test.
    void networkErrorMessage_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("expected");
        const QString unreachable = "Can't reach the server — check your connection (Wi-Fi/cellular) and try again.";
        QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << unreachable;
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << unreachable;
        QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << "The connection dropped. Try again.";
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << "The connection dropped. Try again.";
        QTest::newRow("offline") << int(QNetworkReply::TemporaryNetworkFailureError)
                                 << "You're offline. Connect to the internet and try again.";
        QTest::newRow("TLS") << int(QNetworkReply::SslHandshakeFailedError)
                             << "Network error. Check your connection and try again.";
    }

    void networkErrorMessage()
    {
        QFETCH(int, error);
        QFETCH(QString, expected);
        QCOMPARE(MatrixPairing::networkErrorMessage(QNetworkReply::NetworkError(error)), expected);
    }
};

// Provides a main with a QCoreApplication: the network code needs an event loop but no display.
// The moc include after it is required because a class with Q_OBJECT is defined in this source
// file.
QTEST_GUILESS_MAIN(TestMatrixPairing)
#include "tst_matrixpairing.moc"
