/*
 * Checks how MatrixEnvironment turns the bundle dictionary, one environment variable and the data
 * directory into a staging or production choice, server addresses, a gateway rule and store
 * directories. Tests set the app environment through BundleInfo's test override, call the static
 * functions and compare the answers with literals or with the build values in AppConfiguration.
 * The override and the environment variable are process-wide, so cleanup() clears both after each
 * data row. Where a test has a _data function, that function fills the table and the test of the
 * same name runs once per row.
 */
#include "gateway/EnvironmentValues.h"
#include "gateway/MatrixEnvironment.h"
#include "core/BundleInfo.h"
#include "platform/AppConfiguration.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QtTest>

namespace {

// An invalid QVariant leaves the key out of the dictionary, which is a different case from a key
// that holds an empty string. The identifier is put in regardless, because the store directory
// tests expect it as a path component.
void setAppEnv(const QVariant &value)
{
    QVariantMap dictionary{{BundleInfo::identifierKey, QStringLiteral("org.example.k9test")}};
    if (value.isValid())
        dictionary.insert(BundleInfo::appEnvKey, value);
    BundleInfo::overrideForTesting(dictionary);
}

void setProduction() { setAppEnv(QStringLiteral("prod")); }

// Takes the expected address from the build configuration instead of a literal, so the tests hold
// for whatever addresses are built in.
QString builtInRegistrar(bool production)
{
    return AppConfiguration::buildValue(production ? AppConfiguration::Key::RegistrarProductionURL
                                                   : AppConfiguration::Key::RegistrarStagingURL);
}

// Masks out the owner bits, so an owner-only entry gives an empty flag set. Mode 0750, for
// example, would leave ReadGroup and ExeGroup.
QFile::Permissions groupOrOther(const QString &path)
{
    return QFileInfo(path).permissions()
           & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

} // namespace

class TestMatrixEnvironment : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    // QtTest calls this even when a check has failed and left the test early, so a production
    // setting or an override address can't leak into the next row.
    void cleanup()
    {
        BundleInfo::resetForTesting();
        qunsetenv(MatrixEnvironment::registrarOverrideVariable);
    }

    // Production needs the exact string "prod". A missing value, another case, extra characters, a
    // leading space or a number must all fall back to staging.
    void stagingUnlessExactlyProd_data()
    {
        QTest::addColumn<QVariant>("appEnv");
        QTest::addColumn<bool>("staging");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("empty") << QVariant(QString()) << true;
        QTest::newRow("other case") << QVariant(QStringLiteral("Prod")) << true;
        QTest::newRow("longer") << QVariant(QStringLiteral("prod1")) << true;
        QTest::newRow("padded") << QVariant(QStringLiteral(" prod")) << true;
        QTest::newRow("number") << QVariant(1) << true;
        QTest::newRow("staging") << QVariant(QStringLiteral("staging")) << true;
        QTest::newRow("prod") << QVariant(QStringLiteral("prod")) << false;
    }
    void stagingUnlessExactlyProd()
    {
        QFETCH(QVariant, appEnv);
        QFETCH(bool, staging);
        setAppEnv(appEnv);
        QCOMPARE(MatrixEnvironment::isStaging(), staging);
        // No override variable is set here, so the address has to follow the same staging decision
        // as isStaging().
        QCOMPARE(MatrixEnvironment::registrarBaseURL(),
                 builtInRegistrar(!staging));
    }

    void noBundleDictionaryIsStaging()
    {
        // nullopt stands for having no dictionary at all, unlike the "absent" row above, where a
        // dictionary exists but lacks the key.
        BundleInfo::overrideForTesting(std::nullopt);
        QVERIFY(MatrixEnvironment::isStaging());
    }

    void builtInAddressesHaveTheirForms()
    {
        for (const QString &base : {builtInRegistrar(true), builtInRegistrar(false)}) {
            const QUrl url(base);
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QVERIFY(!url.host().isEmpty());
            // Even a trailing slash would fail here, because QUrl then reports the path "/".
            QVERIFY(url.path().isEmpty());
        }
        const QUrl push(MatrixEnvironment::pushGatewayURL());
        QCOMPARE(push.scheme(), QStringLiteral("https"));
        // The .invalid top-level domain is reserved and never resolves, so this default can't
        // reach a real host.
        QVERIFY(push.host().endsWith(QStringLiteral(".invalid")));
        QCOMPARE(push.path(), QStringLiteral("/_matrix/push/v1/notify"));
        setProduction();
        // `push` was read before production was set, so this shows that the push address doesn't
        // depend on the environment.
        QCOMPARE(MatrixEnvironment::pushGatewayURL(), push.toString());
    }

    void registrarOverride_data()
    {
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("used");
        QTest::addColumn<QString>("logLine");
        const QString notHttp = "🌐 KESTREL9_REGISTRAR_URL ignored: not an http(s) address";
        const QString needsHttps = "🌐 KESTREL9_REGISTRAR_URL ignored: production builds need https or a loopback host";
        QTest::newRow("staging local http") << false << "http://127.0.0.1:4567" << true << "";
        // Staging takes plain http to a remote host. The port and the trailing slash must come
        // back exactly as given.
        QTest::newRow("staging remote http") << false << "http://registrar.test:80/" << true << "";
        QTest::newRow("prod https") << true << "https://registrar.test" << true << "";
        QTest::newRow("prod loopback http") << true << "http://127.0.0.1:4567" << true << "";
        QTest::newRow("prod localhost http") << true << "http://localhost:4567" << true << "";
        QTest::newRow("prod ipv6 loopback") << true << "http://[::1]:4567" << true << "";
        QTest::newRow("prod remote http") << true << "http://registrar.test" << false << needsHttps;
        // The loopback address is just the start of this host name, so a prefix comparison would
        // wrongly accept it.
        QTest::newRow("prod loopback-looking name") << true << "http://127.0.0.1.evil.test" << false << needsHttps;
        QTest::newRow("no scheme") << false << "registrar.test" << false << notHttp;
        QTest::newRow("other scheme") << false << "ftp://registrar.test" << false << notHttp;
        QTest::newRow("unparseable") << false << "http://[::1" << false << notHttp;
    }
    void registrarOverride()
    {
        QFETCH(bool, production);
        QFETCH(QString, value);
        QFETCH(bool, used);
        QFETCH(QString, logLine);
        setAppEnv(production ? QStringLiteral("prod") : QStringLiteral("staging"));
        qputenv(MatrixEnvironment::registrarOverrideVariable, value.toUtf8());
        LogCapture log;
        const QString builtIn = builtInRegistrar(production);
        QCOMPARE(MatrixEnvironment::registrarBaseURL(), used ? value : builtIn);
        // Compares the whole list of messages, so an accepted override must log nothing and a
        // refused one exactly one line.
        QCOMPARE(log.messages(), logLine.isEmpty() ? QStringList() : QStringList{logLine});
    }

    void emptyOverrideIsUnset()
    {
        // An empty value must act like an unset variable: the built-in address is used without the
        // "not an http(s) address" line that other unusable values cause.
        qputenv(MatrixEnvironment::registrarOverrideVariable, "");
        LogCapture log;
        QCOMPARE(MatrixEnvironment::registrarBaseURL(), builtInRegistrar(false));
        QVERIFY(log.messages().isEmpty());
    }

    void homeserverFromGateway_data()
    {
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("homeserver"); // "none" for no answer
        QTest::newRow("wss with path and query") << false << "wss://gw.example:8443/ws?x=1" << "https://gw.example:8443";
        QTest::newRow("ws loopback") << false << "ws://127.0.0.1:9000/a" << "http://127.0.0.1:9000";
        QTest::newRow("ws remote in staging") << false << "ws://gw.example/a" << "http://gw.example";
        QTest::newRow("http") << false << "http://h" << "https://h";
        QTest::newRow("https") << false << "https://h/p" << "https://h";
        // QUrl lowercases a scheme when it parses, so a check on the parsed scheme would see "ws"
        // and give http. Expecting https pins the match to the text as written.
        QTest::newRow("scheme case-sensitive") << false << "WS://h/p" << "https://h";
        // Just the path and query are removed; user info and fragment are carried over.
        QTest::newRow("user and fragment stay") << false << "wss://u:pw@h:1/p?q=2#f" << "https://u:pw@h:1#f";
        QTest::newRow("unparseable") << false << "http://[::1" << "none";
        // Ports end at 65535, so QUrl treats this address as invalid.
        QTest::newRow("bad port") << false << "wss://h:99999/" << "none";
        QTest::newRow("prod wss") << true << "wss://gw.example:8443/ws?x=1" << "https://gw.example:8443";
        QTest::newRow("prod ws remote refused") << true << "ws://gw.example/a" << "none";
        QTest::newRow("prod https refused") << true << "https://gw.example/a" << "none";
        QTest::newRow("prod ws loopback") << true << "ws://127.0.0.1:9000/a" << "http://127.0.0.1:9000";
        QTest::newRow("prod ws localhost") << true << "ws://localhost:9000/a" << "http://localhost:9000";
        QTest::newRow("prod ws ipv6 loopback") << true << "ws://[::1]:9000/a" << "http://[::1]:9000";
    }
    void homeserverFromGateway()
    {
        QFETCH(bool, production);
        QFETCH(QString, gateway);
        QFETCH(QString, homeserver);
        setAppEnv(production ? QStringLiteral("prod") : QStringLiteral("staging"));
        // value_or() folds a missing answer into "none", which lets one string column describe
        // both outcomes.
        QCOMPARE(MatrixEnvironment::homeserverURL(gateway).value_or(QStringLiteral("none")), homeserver);
    }

    void productionGatewayRule_data()
    {
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<bool>("acceptedInProduction");
        QTest::newRow("wss") << "wss://gw.example/ws" << true;
        QTest::newRow("ws") << "ws://gw.example/ws" << false;
        QTest::newRow("ws loopback") << "ws://127.0.0.1:1/ws" << true;
        QTest::newRow("ws loopback range") << "ws://127.8.9.10:1/ws" << true;
        QTest::newRow("ws private address") << "ws://10.0.0.1:1/ws" << false;
        QTest::newRow("no scheme") << "gw.example" << false;
    }
    void productionGatewayRule()
    {
        QFETCH(QString, gateway);
        QFETCH(bool, acceptedInProduction);
        // Runs before setProduction(), so it covers the staging rule: each row must be accepted
        // there, even the one without a scheme.
        QVERIFY(MatrixEnvironment::acceptsGatewayURL(QUrl(gateway)));
        setProduction();
        QCOMPARE(MatrixEnvironment::acceptsGatewayURL(QUrl(gateway)), acceptedInProduction);
    }

    void storeDirectoryIsCreatedOwnerOnly()
    {
        setAppEnv(QVariant());
        const QString expected = home.dataHome() + "/kestrel9/org.example.k9test/matrix-crypto";
        const QString first = MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                                QStringLiteral("matrix-crypto"));
        QCOMPARE(first, expected);
        QVERIFY(QFileInfo(first).isDir());
        QCOMPARE(groupOrOther(first), QFile::Permissions());
        // The parent directory named after the identifier must be closed to group and others as
        // well, not just the leaf.
        QCOMPARE(groupOrOther(home.dataHome() + "/kestrel9/org.example.k9test"), QFile::Permissions());
        // The second call finds the directory already there and must give the same path.
        QCOMPARE(MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                   QStringLiteral("matrix-crypto")),
                 expected);
        QVERIFY(QFileInfo(first).isDir());
    }

    void storeDirectoryWithoutBundleIdentifier()
    {
        // An empty dictionary has no identifier, so the path must use a fixed fallback name
        // instead of an empty component.
        BundleInfo::overrideForTesting(QVariantMap{});
        const QString path = MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                               QStringLiteral("s"));
        QCOMPARE(path, home.dataHome() + "/kestrel9/com.brisklab.kestrelmb/s");
        QVERIFY(QFileInfo(path).isDir());
    }

    void storeDirectoryProductionAndStagingShare()
    {
        setAppEnv(QStringLiteral("staging"));
        const QString staging = MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport, "x");
        setProduction();
        // Both environments must resolve to one path, so switching between them keeps using the
        // same store.
        QCOMPARE(MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport, "x"), staging);
    }

    void storeDirectoryCreationFailureStillAnswers()
    {
        setAppEnv(QVariant());
        const QString blocker = home.dataHome() + "/kestrel9/org.example.k9test/blocked";
        // The parent has to exist first, or the blocking file below could not be created.
        QDir().mkpath(QFileInfo(blocker).path());
        // A regular file now holds the path, so no directory can be made there. The path is still
        // returned, so callers can't learn of the failure from the return value.
        QFile(blocker).open(QIODevice::WriteOnly);
        QCOMPARE(MatrixEnvironment::storeDirectory(MatrixEnvironment::SearchPathDirectory::ApplicationSupport,
                                                   QStringLiteral("blocked")),
                 blocker);
    }
};

QTEST_GUILESS_MAIN(TestMatrixEnvironment)
#include "tst_matrixenvironment.moc"
