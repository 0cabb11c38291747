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
        QVERIFY(defaults.keysWithPrefix(key).contains(key));

        // A fresh reader of the same file sees the same key.
        UserDefaults reread(defaults.filePath());
        QCOMPARE(reread.string(key), std::optional<QString>("v1"));

        defaults.remove(key);
        QVERIFY(!defaults.contains(key));
    }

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
        QCOMPARE(defaults.boolean("text"), std::nullopt);
    }

    void fileIsUnderTheConfigFolder()
    {
        QCOMPARE(UserDefaults::standard().filePath(), home.configHome() + "/kestrel9/kestrel9.ini");
    }
};

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"
