#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/PrivateFolders.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

bool makeFolder(const QString &path, int mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

bool makeFile(const QString &path, int mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1
        && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

class TestPrivateFolders : public QObject
{
    Q_OBJECT

    TestHome home;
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
        QVERIFY(makeFolder(root + "/open/inner", 0755));
        QVERIFY(makeFolder(root + "/closed", 0700));
        QVERIFY(::chmod(QFile::encodeName(root + "/open").constData(), 0775) == 0);
        QVERIFY(::chmod(QFile::encodeName(root).constData(), 0755) == 0);
        QVERIFY(makeFile(root + "/open/inner/settings.ini", 0644));
        QVERIFY(makeFile(root + "/closed/key", 0600));
        QVERIFY(makeFile(root + "/.hidden", 0666));
        QVERIFY(makeFile(root + "/tool", 0755));
        // A link is never followed: what it points to belongs to somebody else's tree.
        const QString outside = home.path() + "/outside-file";
        QVERIFY(makeFile(outside, 0644));
        QVERIFY(QFile::link(outside, root + "/link"));

        const PrivateFolders::Narrowed narrowed = PrivateFolders::narrowTree(root);
        QCOMPARE(narrowed.folders, 3);
        QCOMPARE(narrowed.files, 3);
        QCOMPARE(modeOf(root), 0700);
        QCOMPARE(modeOf(root + "/open"), 0700);
        QCOMPARE(modeOf(root + "/open/inner"), 0700);
        QCOMPARE(modeOf(root + "/open/inner/settings.ini"), 0600);
        QCOMPARE(modeOf(root + "/.hidden"), 0600);
        QCOMPARE(modeOf(root + "/tool"), 0700);
        QCOMPARE(modeOf(root + "/closed/key"), 0600);
        QCOMPARE(modeOf(outside), 0644);

        QVERIFY(!PrivateFolders::narrowTree(root).any());
    }

    void secureAppFolders_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: a fresh install, nothing there yet
        QTest::addColumn<QString>("line"); // the INFO line, empty for none

        QTest::newRow("fresh install") << -1 << QString();
        QTest::newRow("folders left 0755 with files 0644")
            << 0755
            << QString("🔒 made owner-only (0700 folders, 0600 files): data, state, config, cache; 5 folders, 4 files");
        QTest::newRow("already owner-only") << 0700 << QString();
    }

    void secureAppFolders()
    {
        QFETCH(int, existingMode);
        QFETCH(QString, line);

        freshPlace();
        const QStringList roots{AppPaths::dataDirectory(), AppPaths::stateDirectory(), AppPaths::configDirectory(),
                                AppPaths::cacheDirectory()};
        if (existingMode >= 0) {
            for (const QString &root : roots) {
                QVERIFY(makeFolder(root, existingMode));
                QVERIFY(makeFile(root + "/file", existingMode & 0666));
            }
            QVERIFY(makeFolder(AppPaths::logsDirectory(), existingMode));
        }
        AppLog::waitForPendingWrites();
        LogCapture log;

        PrivateFolders::secureAppFolders();

        for (const QString &root : roots)
            QCOMPARE(modeOf(root), 0700);
        QCOMPARE(log.messages(), line.isEmpty() ? QStringList() : QStringList{line});
        if (existingMode >= 0) {
            for (const QString &root : roots)
                QCOMPARE(modeOf(root + "/file"), 0600);
            QCOMPARE(modeOf(AppPaths::logsDirectory()), 0700);
        }
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolders)
#include "tst_privatefolders.moc"
