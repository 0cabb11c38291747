/*
 * Checks the error type of the gateway and its translation into AppError. One table pins the text
 * of the error kinds, both as errorDescription() and as what(). A second table wraps errors in
 * std::exception_ptr, passes them through mapToAppError and compares the rendering of the result,
 * while a recording callback shows whether the error was reported and under which site. Errors
 * with a known meaning map silently; the rest become Unexpected and are reported once.
 */
#include "gateway/GatewayError.h"
#include "gateway/GatewayTransportError.h"

#include <QtTest>

#include <stdexcept>

// Lets the mapping table carry std::exception_ptr as a column type, which addColumn and QFETCH
// need.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestGatewayError : public QObject
{
    Q_OBJECT

private slots:
    void descriptions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("description");
        QTest::newRow("authError") << 0 << "Gateway auth failed: token_revoked";
        QTest::newRow("unsupportedClientVersion") << 1 << "Gateway auth failed: unsupported client version";
        QTest::newRow("requestFailed") << 2 << "Gateway request failed: boom";
        QTest::newRow("badURL") << 3 << "Invalid gateway URL";
        QTest::newRow("notConnected") << 4 << "Gateway not connected";
        QTest::newRow("socketClosed") << 5 << "Gateway socket closed";
    }

    void descriptions()
    {
        QFETCH(int, index);
        QFETCH(QString, description);
        // The index column of the table points into this array, so the order here must match the
        // numbers there: index 2 is requestFailed("boom"), for example. The version window given
        // at index 1 does not show up in the expected text.
        const GatewayError errors[] = {
            GatewayError::authError("token_revoked"),
            GatewayError::unsupportedClientVersion({QString("2.0.0"), std::nullopt}),
            GatewayError::requestFailed("boom"),
            GatewayError::badUrl(),
            GatewayError::notConnected(),
            GatewayError::socketClosed(),
        };
        QCOMPARE(errors[index].errorDescription(), description);
        QCOMPARE(QString::fromUtf8(errors[index].what()), description);
    }

    void versionWindowsCompareBothBounds()
    {
        using Window = GatewayError::VersionWindow;
        // The extra parentheses keep the commas inside the braces from being read as separators of
        // macro arguments.
        QVERIFY((Window{QString("1"), QString("2")} == Window{QString("1"), QString("2")}));
        QVERIFY(!(Window{QString("1"), std::nullopt} == Window{QString("1"), QString("2")}));
        QVERIFY(!(Window{std::nullopt, QString("2")} == Window{QString("1"), QString("2")}));
    }

    void mapping_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("rendering");
        QTest::addColumn<bool>("reported");

        // Takes the error by value, so the exception_ptr holds an object of exactly the type
        // passed in and a later catch by type can tell the rows apart.
        auto ptr = [](auto error) { return std::make_exception_ptr(error); };
        QTest::newRow("cancellation") << ptr(AppError::cancelled()) << "cancelled" << false;
        QTest::newRow("authError") << ptr(GatewayError::authError("unknown")) << R"(pairing("unknown"))" << false;
        // The reason is the gateway's text and reaches a person: it is cut to 300 characters.
        QTest::newRow("authError with a long reason") << ptr(GatewayError::authError(QString(300, 'r') + "cut"))
                                                      << "pairing(\"" + QString(300, 'r') + "\")" << false;
        QTest::newRow("unsupportedClientVersion")
            << ptr(GatewayError::unsupportedClientVersion({QString("2.0.0"), QString("3.0.0")}))
            << R"(unsupportedClientVersion(minClientVersion: "2.0.0", maxClientVersion: "3.0.0"))" << false;
        QTest::newRow("requestFailed") << ptr(GatewayError::requestFailed("boom")) << R"(network("boom"))" << false;
        QTest::newRow("badURL") << ptr(GatewayError::badUrl()) << R"(invalidConfiguration("gateway URL"))" << false;
        QTest::newRow("notConnected") << ptr(GatewayError::notConnected()) << "notReady" << false;
        QTest::newRow("socketClosed") << ptr(GatewayError::socketClosed()) << "notReady" << false;
        QTest::newRow("transport") << ptr(GatewayTransportError("Connection refused")) << R"(network("Connection refused"))"
                                   << false;
        // Being an AppError is not enough to pass through: cancelled() keeps its meaning, but a
        // storage error arriving here counts as unexpected and is reported.
        QTest::newRow("another AppError") << ptr(AppError::storage("disk")) << "unexpected" << true;
        QTest::newRow("anything else") << ptr(std::runtime_error("odd")) << "unexpected" << true;
    }

    void mapping()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, rendering);
        QFETCH(bool, reported);

        QStringList sites;
        std::exception_ptr seen;
        const AppError mapped = GatewayError::mapToAppError(error, "GatewayClient.request", [&](std::exception_ptr e, const QString &site) {
            seen = e;
            sites.append(site);
        });
        // For reported rows only the opening "unexpected(" is compared, so the rendering column
        // serves merely as a label there.
        if (reported)
            QVERIFY2(mapped.rendering().startsWith("unexpected("), qPrintable(mapped.rendering()));
        else
            QCOMPARE(mapped.rendering(), rendering);
        QCOMPARE(sites, reported ? QStringList("GatewayClient.request") : QStringList());
        // Two exception_ptr values are equal only when they refer to the same exception object, so
        // a copy with the same text would fail here.
        if (reported)
            QVERIFY(seen == error); // the original error is reported, not its wrapping
    }

    void unexpectedKeepsTheOriginalDescription()
    {
        // The callback is left empty although a runtime_error is a case that gets reported, so the
        // mapping has to work with nobody to report to.
        const AppError mapped = GatewayError::mapToAppError(std::make_exception_ptr(std::runtime_error("odd")), "s", {});
        QCOMPARE(mapped.kind(), AppError::Kind::Unexpected);
        QCOMPARE(mapped.userMessage(), QString("odd"));
    }
};

QTEST_GUILESS_MAIN(TestGatewayError)
#include "tst_gatewayerror.moc"
