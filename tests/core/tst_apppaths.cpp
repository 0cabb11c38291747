/*
 * Checks where the application's data and log folders land and that what is made there is open to
 * its owner alone. The expected paths come from one TestHome shared by the tests, while the modes
 * are read back from the file system. Two tests make a write or a folder creation fail on purpose,
 * to pin down the false result and, for the write, the old contents.
 */
#include "core/AppPaths.h"

#include "FileSizeLimit.h"
#include "TestHome.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

int fileMode(const QString &path)
{
    struct stat info {};
    // Masking with 0777 drops the file type bits, so the result compares with a plain 0600. A
    // failed stat gives -1, which equals no mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAppPaths : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    void foldersFollowXdg()
    {
        QCOMPARE(AppPaths::dataDirectory(), home.dataHome() + "/kestrel9");
        QCOMPARE(AppPaths::logsDirectory(), home.stateHome() + "/kestrel9/Logs");
    }

    void defaultsBelowHome()
    {
        qunsetenv("XDG_DATA_HOME");
        // An XDG path has to be absolute, so this relative one counts as unset and the default
        // below home is expected.
        qputenv("XDG_STATE_HOME", "relative/ignored");
        QCOMPARE(AppPaths::dataDirectory(), home.path() + "/.local/share/kestrel9");
        QCOMPARE(AppPaths::logsDirectory(), home.path() + "/.local/state/kestrel9/Logs");
        // The tests that follow ask for the data folder too, so both variables go back to the
        // home's own.
        qputenv("XDG_DATA_HOME", home.dataHome().toUtf8());
        qputenv("XDG_STATE_HOME", home.stateHome().toUtf8());
    }

    void createdFoldersAreOwnerOnly()
    {
        const QString folder = AppPaths::dataDirectory() + "/a/b";
        QVERIFY(AppPaths::ensurePrivateDirectory(folder));
        QVERIFY(AppPaths::ensurePrivateDirectory(folder)); // already there
        for (const QString &path : {folder, AppPaths::dataDirectory() + "/a"}) {
            const auto permissions = QFileInfo(path).permissions();
            // The owner's bits are masked out, so this checks just that group and others hold
            // none.
            QCOMPARE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther),
                     QFile::Permissions());
        }

        const QString file = folder + "/secret";
        QFile(file).open(QIODevice::WriteOnly);
        QVERIFY(AppPaths::makeOwnerOnly(file));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void ownerOnlyFileReplacesTheOldOne()
    {
        const QString file = home.path() + "/state.json";
        QFile loose(file);
        QVERIFY(loose.open(QIODevice::WriteOnly));
        loose.write("old");
        loose.close();
        // Sets 0644 whatever the umask was, so the 0600 below has to come from the write.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);

        QVERIFY(AppPaths::writeOwnerOnlyFile(file, "new contents"));
        QCOMPARE(contents(file), QByteArray("new contents"));
        QCOMPARE(fileMode(file), 0600);
    }

    void failedWriteKeepsTheOldFile()
    {
        const QString file = home.path() + "/kept.json";
        QVERIFY(AppPaths::writeOwnerOnlyFile(file, "old"));
        bool written = true;
        {
            // Small enough to stay in the write buffer: the failure only shows when it is flushed.
            FileSizeLimit limit(16);
            // The 200 bytes exceed the 16 given to the limit, which ends with this block, before
            // the results are compared.
            written = AppPaths::writeOwnerOnlyFile(file, QByteArray(200, 'x'));
        }
        QVERIFY(!written);
        QCOMPARE(contents(file), QByteArray("old"));
    }

    void aFileInTheWayFails()
    {
        const QString blocker = home.path() + "/blocker";
        QFile(blocker).open(QIODevice::WriteOnly);
        // No folder can be made below a regular file.
        QVERIFY(!AppPaths::ensurePrivateDirectory(blocker + "/inside"));
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
