/*
 * Tests a bounded event queue that keeps its contents in a file of JSON lines. Most checks open a
 * second queue on the same path, because that one can know only what reached the disk, and compare
 * the numbers it yields with those expected. The cases cover order after a reload, dropping at
 * capacity, removal by sequence number, damaged lines and a write that fails. The path is built
 * from the test's name, so the tests do not see each other's files.
 */
#include "telemetry/PersistentEventQueue.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QtTest>

namespace {

QJsonObject item(int n)
{
    return QJsonObject{{"n", n}};
}

// Asks for as many entries as the queue holds, so the result is the whole content, oldest first,
// and nothing is taken out.
QList<int> numbers(const PersistentEventQueue &queue)
{
    QList<int> result;
    for (const auto &entry : queue.front(queue.size()))
        result.append(entry.object.value("n").toInt());
    return result;
}

} // namespace

class TestPersistentEventQueue : public QObject
{
    Q_OBJECT

    TestHome home;
    QString path;

private slots:
    // Only the path is set here. Nothing creates its directories, so the queue has to do that on
    // its first write.
    void init() { path = home.path() + "/q/" + QTest::currentTestFunction() + "/queue.jsonl"; }

    void survivesReloadInOrder()
    {
        {
            PersistentEventQueue queue(path, 10, "test");
            for (int n = 1; n <= 4; ++n)
                queue.append(item(n));
        }
        PersistentEventQueue reloaded(path, 10, "test");
        QCOMPARE(numbers(reloaded), (QList<int>{1, 2, 3, 4}));
        // Group and others must have no read or write access to the file. The directory is checked
        // for others only.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QCOMPARE(QFileInfo(QFileInfo(path).path()).permissions() & (QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
    }

    // A rewrite that cannot reach the disk leaves the previous file whole, never a cut-short one.
    void failedRewriteKeepsEveryStoredEvent()
    {
        QList<int> all;
        {
            PersistentEventQueue queue(path, 100, "test");
            for (int n = 1; n <= 20; ++n) {
                queue.append(QJsonObject{{"n", n}, {"padding", QString(50, 'p')}});
                all.append(n);
            }
            QVERIFY(QFileInfo(path).size() > 1024);
            // The 19 events left after the removal carry 50 characters of padding each, at least
            // 950 bytes, so rewriting them must run into the 512-byte limit.
            FileSizeLimit limit(512);
            queue.remove({queue.front(1).first().sequence});
        }
        // The removal is lost on disk too, so event 1 comes back: a repeated event is accepted, a
        // lost one is not.
        QCOMPARE(numbers(PersistentEventQueue(path, 100, "test")), all);
    }

    void dropsOldestPastCapacityWithALine()
    {
        LogCapture log;
        PersistentEventQueue queue(path, 3, "test");
        for (int n = 1; n <= 5; ++n)
            queue.append(item(n));
        QCOMPARE(numbers(queue), (QList<int>{3, 4, 5}));
        // Events 4 and 5 each push one out, 1 and then 2, and each drop writes its own line.
        QCOMPARE(log.messages(), (QStringList{"📊 test queue full, dropped 1 oldest", "📊 test queue full, dropped 1 oldest"}));
        QCOMPARE(numbers(PersistentEventQueue(path, 3, "test")), (QList<int>{3, 4, 5}));

        // A smaller limit on the next run trims what was stored.
        log.clear();
        PersistentEventQueue smaller(path, 1, "test");
        QCOMPARE(numbers(smaller), QList<int>{5});
        QCOMPARE(log.messages(), QStringList{"📊 test queue full, dropped 2 oldest"});
        // Opening with the larger limit again shows that the trimming was written to the file and
        // not just applied in memory.
        QCOMPARE(numbers(PersistentEventQueue(path, 3, "test")), QList<int>{5});
    }

    // An upload removes what it sent even when the queue moved on meanwhile.
    void removesBySequenceAfterDrops()
    {
        PersistentEventQueue queue(path, 3, "test");
        queue.append(item(1));
        queue.append(item(2));
        QList<quint64> sent;
        for (const auto &entry : queue.front(2))
            sent.append(entry.sequence);
        queue.append(item(3));
        queue.append(item(4)); // drops 1
        // `sent` still names event 1, which is already gone and must be ignored. Removing two
        // entries from the front by position would wrongly take 2 and 3.
        queue.remove(sent);
        QCOMPARE(numbers(queue), (QList<int>{3, 4}));
        QCOMPARE(numbers(PersistentEventQueue(path, 3, "test")), (QList<int>{3, 4}));
    }

    void damagedLinesAreSkippedAndTheFileRepaired()
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Besides two good events the file has text that is not JSON, an array, a blank line and a
        // last line cut short with no line break.
        file.write("{\"n\":1}\nnot json\n[1,2]\n\n{\"n\":2}\n{\"n\":3");
        file.close();
        {
            PersistentEventQueue queue(path, 10, "test");
            QCOMPARE(numbers(queue), (QList<int>{1, 2}));
            // If the cut-short line were still at the end of the file, event 4 would be joined to
            // it and lost on the next load.
            queue.append(item(4));
        }
        QCOMPARE(numbers(PersistentEventQueue(path, 10, "test")), (QList<int>{1, 2, 4}));
    }

    void clearRemovesTheFile()
    {
        PersistentEventQueue queue(path, 10, "test");
        queue.append(item(1));
        QVERIFY(QFile::exists(path));
        queue.clear();
        QVERIFY(queue.isEmpty());
        QVERIFY(!QFile::exists(path));
        // Clearing deletes the file but not the queue's use: the next append must create it anew.
        queue.append(item(2));
        QCOMPARE(numbers(PersistentEventQueue(path, 10, "test")), QList<int>{2});
    }
};

QTEST_GUILESS_MAIN(TestPersistentEventQueue)
#include "tst_persistenteventqueue.moc"
