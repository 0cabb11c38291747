/*
 * Checks how a configuration value is chosen: the one from the build, or one from a JSON file
 * whose path is in an environment variable. init() puts the process back to a staging build with
 * no override before each test and each data row. A test then writes a file, points the variable
 * at it, and either calls load() or lets the first value() call do the reading. Log lines are
 * captured to check what is reported and what is kept out.
 */
#include "core/BundleInfo.h"
#include "platform/AppConfiguration.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QtTest>

using Key = AppConfiguration::Key;

class TestAppConfiguration : public QObject
{
    Q_OBJECT

    TestHome home;
    QTemporaryDir files;

    QString writeFile(const QByteArray &content)
    {
        // The counter gives every call its own file name, starting at config-1.json, so one test
        // never reads content left by another.
        static int count = 0;
        const QString path = files.filePath(QStringLiteral("config-%1.json").arg(++count));
        QFile file(path);
        // The size comparison also catches a short write. qFatal() stands in for QVERIFY, whose
        // plain return does not fit a function that returns a QString.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void setAppEnv(const QString &appEnv)
    {
        BundleInfo::overrideForTesting(QVariantMap{{BundleInfo::appEnvKey, appEnv}});
    }

private slots:
    // The reset matters as much as the variable: the configuration is read on first use and kept,
    // so without it a test would see the values of the one before.
    void init()
    {
        setAppEnv(QStringLiteral("staging"));
        qunsetenv(AppConfiguration::overrideVariable);
        AppConfiguration::resetForTesting();
    }

    void everyKeyHasItsOwnName()
    {
        QSet<QString> names;
        for (Key key : AppConfiguration::allKeys()) {
            const QString name = AppConfiguration::name(key);
            QVERIFY(!name.isEmpty());
            QVERIFY2(!names.contains(name), qPrintable(name));
            names.insert(name);
            // keyNamed() must be the inverse of name(), which works only while no two keys share a
            // name.
            QVERIFY(AppConfiguration::keyNamed(name) == key);
        }
        // Names are case sensitive: the override file's spelling starts with a small r, and this
        // one with a capital finds no key.
        QVERIFY(!AppConfiguration::keyNamed(QStringLiteral("RegistrarStagingURL")));
    }

    void withoutOverrideTheBuildValuesHold()
    {
        for (Key key : AppConfiguration::allKeys())
            QCOMPARE(AppConfiguration::value(key), AppConfiguration::buildValue(key));
        QCOMPARE(AppConfiguration::buildValue(Key::RegistrarStagingURL),
                 QStringLiteral("https://registrar.staging.kestrel9.example"));
    }

    void overrideFileReplacesTheKeysItNames()
    {
        // One file mixes three usable entries with an unknown key and a number where text is
        // expected, to show that bad entries do not stop the good ones.
        qputenv(AppConfiguration::overrideVariable,
                writeFile("{\"registrarStagingURL\": \"http://127.0.0.1:4567\", \"pairingHost\": \"pair.test\", "
                          R"("diagnosticsPassphrase": "sesame", "bogus": "x", "updateTeamId": 7})")
                    .toUtf8());
        // The capture has to exist before load() runs, or the line it writes would be missed.
        LogCapture log;
        AppConfiguration::load();
        QCOMPARE(AppConfiguration::value(Key::RegistrarStagingURL), QStringLiteral("http://127.0.0.1:4567"));
        QCOMPARE(AppConfiguration::value(Key::PairingHost), QStringLiteral("pair.test"));
        QCOMPARE(AppConfiguration::value(Key::DiagnosticsPassphrase), QStringLiteral("sesame"));
        // A value that is not text is skipped like an unknown key.
        QCOMPARE(AppConfiguration::value(Key::UpdateTeamId), AppConfiguration::buildValue(Key::UpdateTeamId));
        QCOMPARE(AppConfiguration::value(Key::RegistrarProductionURL),
                 AppConfiguration::buildValue(Key::RegistrarProductionURL));
        const QStringList lines = log.startingWith(QStringLiteral("⚙️ app configuration: "));
        // Both skipped keys are reported together in a single line, not one line each.
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().contains(QStringLiteral("skipped bogus, updateTeamId")));
        // Names only: the passphrase never reaches the log.
        QVERIFY(!lines.first().contains(QStringLiteral("sesame")));
    }

    // Relies on the reset in init(): nothing has been read yet, so value() itself must pick up the
    // file.
    void firstUseReadsTheFileWithoutLoad()
    {
        qputenv(AppConfiguration::overrideVariable, writeFile(R"({"pairingHost": "first.test"})").toUtf8());
        QCOMPARE(AppConfiguration::value(Key::PairingHost), QStringLiteral("first.test"));
    }

    void unusableFilesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("appEnv");
        // Valid JSON, but the top level is a list and not an object, so there are no keys to
        // apply.
        QTest::newRow("array") << QByteArray(R"(["pairingHost"])") << "staging";
        QTest::newRow("invalid JSON") << QByteArray(R"({"pairingHost": )") << "staging";
        // This content would be applied in a staging build; only the app environment makes it
        // ignored.
        QTest::newRow("production build") << QByteArray(R"({"pairingHost": "evil.test"})") << "prod";
    }
    void unusableFilesChangeNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, appEnv);
        // Must come before load(), which decides by the app environment whether an override
        // counts.
        setAppEnv(appEnv);
        qputenv(AppConfiguration::overrideVariable, writeFile(content).toUtf8());
        LogCapture log;
        AppConfiguration::load();
        QCOMPARE(AppConfiguration::value(Key::PairingHost), AppConfiguration::buildValue(Key::PairingHost));
        QCOMPARE(log.startingWith(QStringLiteral("⚙️ app configuration: ")).size(), 1);
    }

    void missingFileChangesNothing()
    {
        qputenv(AppConfiguration::overrideVariable, files.filePath(QStringLiteral("absent.json")).toUtf8());
        AppConfiguration::load();
        QCOMPARE(AppConfiguration::value(Key::PairingHost), AppConfiguration::buildValue(Key::PairingHost));
    }
};

QTEST_GUILESS_MAIN(TestAppConfiguration)
#include "tst_appconfiguration.moc"
