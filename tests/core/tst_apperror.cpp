/*
 * Checks how an AppError turns its payload into text for the user and into a rendering for telling
 * errors apart, how it wraps foreign exceptions, and how the app version is read from the bundle
 * dictionary. The larger cases are tables, each with a data function that fills the rows for the
 * test of the same name. The bundle override is shared by the whole process, so it is reset after
 * every test.
 */
#include "core/AppError.h"
#include "core/BundleInfo.h"

#include <QtTest>

#include <stdexcept>

class TestAppError : public QObject
{
    Q_OBJECT

private slots:
    // Without the reset, an override from one test would still be in place when
    // builtInBundleHasAVersion() reads the real bundle.
    void cleanup() { BundleInfo::resetForTesting(); }

    // Some kinds show their payload alone, so an empty payload gives an empty message. Others put
    // a prefix in front, so an empty storage payload leaves "Storage error: " with its trailing
    // space.
    void userMessage_data()
    {
        QTest::addColumn<AppError>("error");
        QTest::addColumn<QString>("expected");

        QTest::newRow("decode") << AppError::decode("x") << "Couldn't read data: x";
        QTest::newRow("encode") << AppError::encode("y") << "Couldn't prepare data: y";
        QTest::newRow("network") << AppError::network("offline") << "offline";
        QTest::newRow("network empty") << AppError::network("") << "";
        QTest::newRow("http 503") << AppError::httpStatus(503) << "Server error (HTTP 503).";
        QTest::newRow("http -1") << AppError::httpStatus(-1) << "Server error (HTTP -1).";
        QTest::newRow("storage") << AppError::storage("disk") << "Storage error: disk";
        QTest::newRow("storage empty") << AppError::storage("") << "Storage error: ";
        QTest::newRow("crypto") << AppError::crypto("decrypt: no key") << "Encryption error: decrypt: no key";
        QTest::newRow("pairing") << AppError::pairing("expired") << "expired";
        QTest::newRow("pairing empty") << AppError::pairing("") << "";
        const QString unsupported = "This version of kestrel9 is no longer supported by the gateway. Please update to continue.";
        QTest::newRow("unsupported, no window") << AppError::unsupportedClientVersion(std::nullopt, std::nullopt) << unsupported;
        QTest::newRow("unsupported, window") << AppError::unsupportedClientVersion("2.0.0", "3.0.0") << unsupported;
        QTest::newRow("invalid configuration") << AppError::invalidConfiguration("no key") << "Invalid configuration: no key";
        QTest::newRow("permission denied") << AppError::permissionDenied("camera") << "camera";
        QTest::newRow("permission denied empty") << AppError::permissionDenied("") << "";
        // The first value is the type name, which does not appear in the user's text.
        QTest::newRow("unexpected") << AppError::unexpected({"IOError", "the disk is gone"}) << "the disk is gone";
        QTest::newRow("unexpected empty") << AppError::unexpected({"IOError", ""}) << "";
        QTest::newRow("not found") << AppError::notFound() << "Not found.";
        QTest::newRow("not ready") << AppError::notReady() << "Not connected.";
        QTest::newRow("cancelled") << AppError::cancelled() << "Cancelled.";
    }

    void userMessage()
    {
        QFETCH(AppError, error);
        QFETCH(QString, expected);
        QCOMPARE(error.userMessage(), expected);
        // Code that catches the error as a std::exception has to see the same text, encoded as
        // UTF-8.
        QCOMPARE(QString::fromUtf8(error.what()), expected);
    }

    // A bound that was not given stays absent and does not turn into an empty text.
    void versionWindowIsCarriedButNotShown()
    {
        const auto error = AppError::unsupportedClientVersion("2.0.0", std::nullopt);
        QCOMPARE(error.minClientVersion(), std::optional<QString>("2.0.0"));
        QCOMPARE(error.maxClientVersion(), std::nullopt);
    }

    // A standard exception contributes its what() text and a readable type name. A wrapped
    // AppError contributes its full user message, so the result is "Storage error: full" and not
    // just "full".
    void unexpectedWrapsWhatWasThrown()
    {
        const auto fromStd = AppError::unexpected(std::make_exception_ptr(std::runtime_error("boom")));
        QCOMPARE(fromStd.userMessage(), "boom");
        QCOMPARE(fromStd.underlying()->typeName, "std::runtime_error");

        const auto fromAppError = AppError::unexpected(std::make_exception_ptr(AppError::storage("full")));
        QCOMPARE(fromAppError.userMessage(), "Storage error: full");
    }

    // Text payloads are quoted, numbers stand bare, and a kind without a payload has no
    // parentheses.
    void renderingSeparatesPayloads()
    {
        QCOMPARE(AppError::storage("a").rendering(), R"(storage("a"))");
        QVERIFY(AppError::storage("a").rendering() != AppError::storage("b").rendering());
        QCOMPARE(AppError::httpStatus(500).rendering(), "httpStatus(500)");
        QCOMPARE(AppError::cancelled().rendering(), "cancelled");
    }

    // Only a text value counts as a version: the number 14 gives "0", not "14", just as a missing
    // key or a missing dictionary does.
    void currentAppVersion_data()
    {
        QTest::addColumn<std::optional<QVariantMap>>("dictionary");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << std::optional<QVariantMap>(QVariantMap{{"CFBundleShortVersionString", "1.4.2"}}) << "1.4.2";
        QTest::newRow("number") << std::optional<QVariantMap>(QVariantMap{{"CFBundleShortVersionString", 14}}) << "0";
        QTest::newRow("missing key") << std::optional<QVariantMap>(QVariantMap{}) << "0";
        QTest::newRow("no dictionary") << std::optional<QVariantMap>() << "0";
    }

    void currentAppVersion()
    {
        QFETCH(std::optional<QVariantMap>, dictionary);
        QFETCH(QString, expected);
        BundleInfo::overrideForTesting(dictionary);
        // The leading :: is needed because this test function has the same name and would hide the
        // free function.
        QCOMPARE(::currentAppVersion(), expected);
    }

    // The second override must show at once, so the version can't be cached after the first read.
    void currentAppVersionIsReadAtEveryCall()
    {
        BundleInfo::overrideForTesting(QVariantMap{{"CFBundleShortVersionString", "1.0"}});
        QCOMPARE(::currentAppVersion(), "1.0");
        BundleInfo::overrideForTesting(QVariantMap{{"CFBundleShortVersionString", "2.0"}});
        QCOMPARE(::currentAppVersion(), "2.0");
    }

    void builtInBundleHasAVersion()
    {
        QVERIFY(!::currentAppVersion().isEmpty());
        // "0" is the fallback, so getting it here would mean that no version was found in the
        // bundle.
        QVERIFY(::currentAppVersion() != "0");
    }

    void hardCodedUrlKeepsAWellFormedLiteral()
    {
        QCOMPARE(hardCodedUrl("https://example.org/a?b=c").toString(), "https://example.org/a?b=c");
        // The character takes two bytes in UTF-8, so this also depends on the compiler reading the
        // source as UTF-8.
        QCOMPARE(utf8Literal("é"), QByteArray("\xc3\xa9"));
    }
};

QTEST_GUILESS_MAIN(TestAppError)
#include "tst_apperror.moc"
