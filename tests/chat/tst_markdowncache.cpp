/*
 * Checks a cache of converted messages that drops the least recently used entry when it is full. A
 * key joins the message id and a hash of the text, so changed text gets an entry of its own. Most
 * tests use a private cache and read its access order, which runs from oldest to newest. The last
 * one goes through QML and shows that views use the shared instance.
 */
#include "chat/MarkdownCache.h"

#include "QmlObjects.h"

#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <memory>

// Statically linked QML modules have to be named here, or the import in the QML test below would
// not find them.
Q_IMPORT_QML_PLUGIN(Kestrel9_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Kestrel9_ThemePlugin)

namespace {

// The tests fill the cache under a single id, so each number must give a different text and with
// it a different key.
QString textNumber(int i)
{
    return QStringLiteral("message **%1**").arg(i);
}

} // namespace

class TestMarkdownCache : public QObject
{
    Q_OBJECT

private slots:
    void keyNamesTheMessageAndHashesTheText()
    {
        const QString key = MarkdownCache::key(QStringLiteral("m1"), QStringLiteral("hi"));
        QVERIFY2(key.startsWith(QLatin1String("m1|")), qPrintable(key));
        bool isNumber = false;
        // Skips the three characters of \"m1|\"; the rest must be a whole number that fits 64
        // bits.
        key.mid(3).toLongLong(&isNumber);
        QVERIFY2(isNumber, qPrintable(key));
        QCOMPARE(MarkdownCache::key(QStringLiteral("m1"), QStringLiteral("hi")), key);
        QVERIFY(MarkdownCache::key(QStringLiteral("m1"), QStringLiteral("hi!")) != key);
        QVERIFY(MarkdownCache::key(std::nullopt, QStringLiteral("hi")).startsWith(QLatin1String("nil|")));
    }

    void sameTextUnderTwoIdsMakesTwoEntries()
    {
        MarkdownCache cache(nullptr);
        const QString first = cache.attributedString(QStringLiteral("a"), QStringLiteral("**x**"));
        const QString second = cache.attributedString(std::nullopt, QStringLiteral("**x**"));
        // The converted text is the same although the keys differ, since the id plays no part in
        // the conversion.
        QCOMPARE(first, second);
        QCOMPARE(cache.accessOrder(),
                 (QStringList{MarkdownCache::key(QStringLiteral("a"), QStringLiteral("**x**")),
                              MarkdownCache::key(std::nullopt, QStringLiteral("**x**"))}));
    }

    void theEntryAfterCapacityEvictsTheLeastRecentlyUsed()
    {
        MarkdownCache cache(nullptr);
        QCOMPARE(cache.capacity(), 400);
        for (int i = 0; i < 400; ++i)
            cache.attributedString(QStringLiteral("m"), textNumber(i));
        QCOMPARE(cache.accessOrder().size(), 400);
        const QString oldest = MarkdownCache::key(QStringLiteral("m"), textNumber(0));
        QCOMPARE(cache.accessOrder().constFirst(), oldest);

        // The 401st text: the size stays at 400, number 0 goes and number 1 stays.
        cache.attributedString(QStringLiteral("m"), textNumber(400));
        QCOMPARE(cache.accessOrder().size(), 400);
        QVERIFY(!cache.contains(oldest));
        QVERIFY(cache.contains(MarkdownCache::key(QStringLiteral("m"), textNumber(1))));
        QCOMPARE(cache.accessOrder().constLast(), MarkdownCache::key(QStringLiteral("m"), textNumber(400)));
    }

    void aHitMovesItsKeyToTheNewestEnd()
    {
        MarkdownCache cache(nullptr);
        for (int i = 0; i < 400; ++i)
            cache.attributedString(QStringLiteral("m"), textNumber(i));
        const QString first = MarkdownCache::key(QStringLiteral("m"), textNumber(0));
        const QString second = MarkdownCache::key(QStringLiteral("m"), textNumber(1));
        // Asking for number 0 again is a hit. It moves to the newest end, which leaves number 1 as
        // the oldest.
        const QString converted = cache.attributedString(QStringLiteral("m"), textNumber(0));

        QCOMPARE(cache.accessOrder().size(), 400);
        QCOMPARE(cache.accessOrder().constLast(), first);
        // The key was moved and not added a second time; a duplicate would make the order disagree
        // with the entries.
        QCOMPARE(cache.accessOrder().count(first), 1);
        QCOMPARE(cache.accessOrder().constFirst(), second);
        QCOMPARE(cache.attributedString(QStringLiteral("m"), textNumber(0)), converted);

        // Without the hit this would evict number 0. Now number 1 goes in its place.
        cache.attributedString(QStringLiteral("m"), textNumber(400));
        QVERIFY(cache.contains(first));
        QVERIFY(!cache.contains(second));
    }

    void viewsReachTheSharedCache()
    {
        QQmlEngine engine;
        const auto view = createFromQml(engine, "import QtQuick\n"
                                                "import Kestrel9.Chat\n"
                                                "QtObject {\n"
                                                "  property string withId: MarkdownCache.styledText('$ev1', 'a *b*')\n"
                                                "  property string withoutId: MarkdownCache.styledText(null, 'view')\n"
                                                "}\n");
        QVERIFY(view);
        QCOMPARE(view->property("withId").toString(),
                 MarkdownCache::shared().attributedString(QStringLiteral("$ev1"), QStringLiteral("a *b*")));
        QVERIFY(view->property("withId").toString().contains(QLatin1String("<i>b</i>")));
        // Nothing in the test put this text into the shared cache directly, so its presence proves
        // that the view did. It also shows that null in QML counts as a missing id.
        QVERIFY(MarkdownCache::shared().contains(MarkdownCache::key(std::nullopt, QStringLiteral("view"))));
    }
};

QTEST_MAIN(TestMarkdownCache)
#include "tst_markdowncache.moc"
