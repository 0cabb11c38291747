/*
 * Checks a settings store through what it reads back, what a second instance on the same file
 * reads, and the file's place and permissions. Most slots share the store from
 * UserDefaults::standard(), whose file lies under the home member's config folder, and some leave
 * their keys behind. The permission test builds stores on paths of its own instead.
 */
#include "platform/UserDefaults.h"

#include "TestHome.h"

#include <QtTest>

class TestUserDefaults : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    void keysStayExact_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("user id") << "kestrel9.syncPos.@u:example.org";
        QTest::newRow("slash") << "kestrel9.syncPos.@a/b:s";
        QTest::newRow("backslash and percent") << "kestrel9.x.@a\\b%2F:s";
        QTest::newRow("pipe") << "kestrel9.a|b";
    }

    void keysStayExact()
    {
        QFETCH(QString, key);
        auto &defaults = UserDefaults::standard();
        defaults.setValue(key, "v1");
        QCOMPARE(defaults.string(key), std::optional<QString>("v1"));
        // A key counts as its own prefix, and the listing must return it in the spelling it was
        // stored under.
        QVERIFY(defaults.keysWithPrefix(key).contains(key));

        // A fresh reader of the same file sees the same key.
        UserDefaults reread(defaults.filePath());
        QCOMPARE(reread.string(key), std::optional<QString>("v1"));

        defaults.remove(key);
        QVERIFY(!defaults.contains(key));
    }

    // Both keys must live side by side: a store that took the slash as a group separator could mix
    // up "a" and the "b" inside it.
    void slashDoesNotCollideWithGroups()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setValue("a/b", "slash");
        defaults.setValue("a", "plain");
        QCOMPARE(defaults.string("a/b"), std::optional<QString>("slash"));
        QCOMPARE(defaults.string("a"), std::optional<QString>("plain"));
    }

    void typedReads()
    {
        auto &defaults = UserDefaults::standard();
        defaults.setValue("flag", true);
        UserDefaults reread(defaults.filePath());
        QCOMPARE(reread.boolean("flag"), std::optional<bool>(true));
        QCOMPARE(reread.boolean("missing"), std::nullopt);
        defaults.setValue("list", QStringList{"1.0", "2.0"});
        QCOMPARE(UserDefaults(defaults.filePath()).stringList("list"), std::optional<QStringList>(QStringList{"1.0", "2.0"}));
        defaults.setValue("text", "x");
        // Text that is not a boolean reads as absent rather than false, so a caller can still
        // apply its own default.
        QCOMPARE(defaults.boolean("text"), std::nullopt);
    }

    void fileIsUnderTheConfigFolder()
    {
        QCOMPARE(UserDefaults::standard().filePath(), home.configHome() + "/kestrel9/kestrel9.ini");
    }

    void fileIsOwnerOnly_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::newRow("new file") << -1;
        QTest::newRow("file an older build left 0644") << 0644;
    }

    // It holds the analytics device id and the sync positions; every rewrite keeps it owner-only.
    void fileIsOwnerOnly()
    {
        QFETCH(int, existingMode);
        // The row's name is part of the folder, so the "new file" row cannot find a file left by
        // the other row.
        const QString folder = home.path() + "/defaults-" + QTest::currentDataTag();
        const QString path = folder + "/kestrel9.ini";
        QVERIFY(QDir().mkpath(folder));
        if (existingMode >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("[General]\nold=1\n") > 0);
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::Permissions::fromInt(0x6644)));
        }

        UserDefaults defaults(path);
        defaults.setValue("kestrel9.syncPos.@u:s", "p1");
        defaults.setValue("kestrel9.syncPos.@u:s", "p2");
        // The comparison is exact, so one leftover group or other bit fails it. The user bits
        // appear beside the owner bits because the test runs as the file's owner.
        QCOMPARE(QFileInfo(path).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(UserDefaults(path).string("kestrel9.syncPos.@u:s"), std::optional<QString>("p2"));
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
