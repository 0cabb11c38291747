/*
 * Checks where the data and log folders lie and that folders and files made for the app are closed
 * to other users. TestHome supplies the home folder and the XDG variables that the paths are
 * derived from. These variables belong to the whole process, so the test that changes them sets
 * them back at its end.
 */
#include "platform/AppPaths.h"

#include "TestHome.h"

#include <QtTest>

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
        // The XDG specification requires absolute paths, so a relative value counts as unset and
        // the default below the home folder applies.
        qputenv("XDG_STATE_HOME", "relative/ignored");
        QCOMPARE(AppPaths::dataDirectory(), home.path() + "/.local/share/kestrel9");
        QCOMPARE(AppPaths::logsDirectory(), home.path() + "/.local/state/kestrel9/Logs");
        qputenv("XDG_DATA_HOME", home.dataHome().toUtf8());
        qputenv("XDG_STATE_HOME", home.stateHome().toUtf8());
    }

    void createdFoldersAreOwnerOnly()
    {
        const QString folder = AppPaths::dataDirectory() + "/a/b";
        QVERIFY(AppPaths::ensurePrivateDirectory(folder));
        QVERIFY(AppPaths::ensurePrivateDirectory(folder)); // already there
        // The parent is checked too, since "a" is created on the way to "b" and must be just as
        // private.
        for (const QString &path : {folder, AppPaths::dataDirectory() + "/a"}) {
            const auto permissions = QFileInfo(path).permissions();
            QCOMPARE(permissions & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther),
                     QFile::Permissions());
        }

        const QString file = folder + "/secret";
        // The temporary QFile closes at the end of the statement, leaving an empty file with
        // default permissions for makeOwnerOnly() to tighten.
        QFile(file).open(QIODevice::WriteOnly);
        QVERIFY(AppPaths::makeOwnerOnly(file));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    void aFileInTheWayFails()
    {
        // A regular file cannot hold a subfolder, so creation must report failure through its
        // result.
        const QString blocker = home.path() + "/blocker";
        QFile(blocker).open(QIODevice::WriteOnly);
        QVERIFY(!AppPaths::ensurePrivateDirectory(blocker + "/inside"));
    }
};

QTEST_GUILESS_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
