/*
 * Checks that folders and files left open to others are narrowed to their owner, first on a
 * hand-made tree and then on the application's four folders. Each run gets fresh XDG folders, so
 * the counts and modes depend on nothing an earlier run left. The second test also captures the
 * log, since the narrowing is announced in one line when something changed and not at all
 * otherwise.
 */
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/PrivateFolders.h"

#include "FileModes.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QtTest>

class TestPrivateFolders : public QObject
{
    Q_OBJECT

    TestHome home;
    // Counts the places handed out. It goes up before use, so the first is "round1" and no two
    // runs share a folder.
    int round = 0;

    // Points the four folders at a place of their own for one test.
    QString freshPlace()
    {
        const QString base = home.path() + QStringLiteral("/round%1").arg(++round);
        qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
        qputenv("XDG_STATE_HOME", (base + "/state").toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
        return base;
    }

private slots:
    void narrowTree()
    {
        const QString root = freshPlace() + "/tree";
        QVERIFY(FileModes::makeFolder(root + "/open/inner", 0755));
        QVERIFY(FileModes::makeFolder(root + "/closed", 0700));
        // This folder and the root came into being as parents of others, so their modes are set
        // outright.
        QVERIFY(FileModes::set(root + "/open", 0775));
        QVERIFY(FileModes::set(root, 0755));
        QVERIFY(FileModes::makeFile(root + "/open/inner/settings.ini", "x", 0644));
        QVERIFY(FileModes::makeFile(root + "/closed/key", "x", 0600));
        QVERIFY(FileModes::makeFile(root + "/.hidden", "x", 0666));
        QVERIFY(FileModes::makeFile(root + "/tool", "x", 0755));
        // A link is never followed: what it points to belongs to somebody else's tree.
        const QString outside = home.path() + "/outside-file";
        QVERIFY(FileModes::makeFile(outside, "x", 0644));
        QVERIFY(QFile::link(outside, root + "/link"));

        const PrivateFolders::Narrowed narrowed = PrivateFolders::narrowTree(root);
        // The root, "open" and "open/inner" change, while "closed" is 0700 already.
        QCOMPARE(narrowed.folders, 3);
        // These are settings.ini, .hidden and tool. The key is 0600 already, and the link counts
        // as nothing.
        QCOMPARE(narrowed.files, 3);
        QCOMPARE(FileModes::of(root), 0700);
        QCOMPARE(FileModes::of(root + "/open"), 0700);
        QCOMPARE(FileModes::of(root + "/open/inner"), 0700);
        QCOMPARE(FileModes::of(root + "/open/inner/settings.ini"), 0600);
        QCOMPARE(FileModes::of(root + "/.hidden"), 0600);
        // An executable keeps its owner's execute bit: 0755 becomes 0700, not 0600.
        QCOMPARE(FileModes::of(root + "/tool"), 0700);
        QCOMPARE(FileModes::of(root + "/closed/key"), 0600);
        QCOMPARE(FileModes::of(outside), 0644);

        // A second pass finds nothing left to change, so only real changes are counted.
        QVERIFY(!PrivateFolders::narrowTree(root).any());
    }

    void secureAppFolders_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: a fresh install, nothing there yet
        QTest::addColumn<QString>("line"); // the INFO line, empty for none

        QTest::newRow("fresh install") << -1 << QString();
        // The five folders are the four roots and the logs folder, and the four files are one in
        // each root.
        QTest::newRow("folders left 0755 with files 0644")
            << 0755
            << QString("🔒 made owner-only (0700 folders, 0600 files): data, state, config, cache; 5 folders, 4 files");
        QTest::newRow("already owner-only") << 0700 << QString();
    }

    void secureAppFolders()
    {
        QFETCH(int, existingMode);
        QFETCH(QString, line);

        // Has to come before the AppPaths calls, whose answers follow the XDG variables.
        freshPlace();
        const QStringList roots{AppPaths::dataDirectory(), AppPaths::stateDirectory(), AppPaths::configDirectory(),
                                AppPaths::cacheDirectory()};
        if (existingMode >= 0) {
            for (const QString &root : roots) {
                QVERIFY(FileModes::makeFolder(root, existingMode));
                // Files get the folder's mode without the execute bits: 0755 gives 0644, 0700
                // gives 0600.
                QVERIFY(FileModes::makeFile(root + "/file", "x", existingMode & 0666));
            }
            QVERIFY(FileModes::makeFolder(AppPaths::logsDirectory(), existingMode));
        }
        // Lets lines from earlier work go out before the capture begins, as the messages are
        // compared exactly.
        AppLog::waitForPendingWrites();
        LogCapture log;

        PrivateFolders::secureAppFolders();

        // Holds for a fresh install too, so missing folders have to be created.
        for (const QString &root : roots)
            QCOMPARE(FileModes::of(root), 0700);
        QCOMPARE(log.messages(), line.isEmpty() ? QStringList() : QStringList{line});
        if (existingMode >= 0) {
            for (const QString &root : roots)
                QCOMPARE(FileModes::of(root + "/file"), 0600);
            QCOMPARE(FileModes::of(AppPaths::logsDirectory()), 0700);
        }
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolders)
#include "tst_privatefolders.moc"
