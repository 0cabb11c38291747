/*
 * Exercises the journal functions against real files under a test home. The tests append ids
 * through the journal or write raw bytes themselves, then compare the loaded set and, where the
 * format matters, the exact bytes on disk. After each test the data home is pointed back at the
 * shared one and the data folder is deleted, so the next test finds no journal from the one
 * before.
 */
#include "core/AppPaths.h"
#include "session/ProcessedIdJournal.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

// The per-user file of handled event ids: where it lies, what an append writes, and what a load
// returns and trims.
class TestProcessedIdJournal : public QObject
{
    Q_OBJECT

    TestHome home;

    // Gives an empty array for a file that cannot be opened as well as for an empty one, so a
    // comparison with empty content does not prove that the file exists.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QFile does not create missing folders. Callers ask processedIdJournalURL for the path first,
    // and that call leaves the data folder in place, as fileNames checks.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Both ends are included: 1 to 3 gives "$1\n$2\n$3\n".
    static QByteArray numberedLines(int from, int to)
    {
        QByteArray bytes;
        // Eight bytes fit the longest line used here: "$", six digits and the line feed, as in
        // "$200001\n".
        bytes.reserve((to - from + 1) * 8);
        for (int i = from; i <= to; ++i)
            bytes += "$" + QByteArray::number(i) + "\n";
        return bytes;
    }

private slots:
    void cleanup()
    {
        // Comes before the removal because anEmptyAppendCreatesNothing leaves the variable on
        // another folder, and dataDirectory() would then name the wrong one.
        qputenv("XDG_DATA_HOME", home.dataHome().toUtf8());
        QDir(AppPaths::dataDirectory()).removeRecursively();
    }

    void fileNames_data()
    {
        QTest::addColumn<std::optional<QString>>("userId");
        QTest::addColumn<QString>("name");
        QTest::newRow("Matrix user") << std::optional<QString>("@u:t") << "sync-processed-_u_t.txt";
        QTest::newRow("no user") << std::optional<QString>() << "sync-processed-anon.txt";
        QTest::newRow("letters of other scripts stay") << std::optional<QString>("@jürgen.ß١:t.de")
                                                         << "sync-processed-_jürgen_ß١_t_de.txt";
        // The emoji takes two UTF-16 units in a QString yet gives one underscore; the second one
        // in "_a__t" stands for the colon.
        QTest::newRow("one underscore per character") << std::optional<QString>("@a😀:t") << "sync-processed-_a__t.txt";
        QTest::newRow("slash and space") << std::optional<QString>("@a/b c:t") << "sync-processed-_a_b_c_t.txt";
    }

    void fileNames()
    {
        QFETCH(std::optional<QString>, userId);
        QFETCH(QString, name);
        const QString path = ProcessedIdJournal::processedIdJournalURL(userId);
        QCOMPARE(QFileInfo(path).fileName(), name);
        QCOMPARE(QFileInfo(path).absolutePath(), AppPaths::dataDirectory());
        // Asking for the path is enough to create the folder, which cleanup removed after the
        // previous row.
        QVERIFY(QFileInfo(AppPaths::dataDirectory()).isDir());
    }

    void appendsWriteOneIdPerLine()
    {
        const std::optional<QString> user("@u:t");
        ProcessedIdJournal::appendProcessedIds({"$a", "$b"}, user);
        ProcessedIdJournal::appendProcessedIds({"$c"}, user);
        const QString path = ProcessedIdJournal::processedIdJournalURL(user);
        QCOMPARE(read(path), QByteArray("$a\n$b\n$c\n"));
        // Only the read bits of group and others are masked in: 0600 leaves nothing, 0644 would
        // leave both.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        QCOMPARE(ProcessedIdJournal::loadProcessedIdJournal(user), (QSet<QString>{"$a", "$b", "$c"}));
        // Each user has a file of their own.
        QVERIFY(ProcessedIdJournal::loadProcessedIdJournal(std::nullopt).isEmpty());
    }

    void anEmptyAppendCreatesNothing()
    {
        // The path is not asked for through processedIdJournalURL here, since that would itself
        // create the folder whose absence is checked.
        const QString fresh = home.path() + "/fresh-data";
        qputenv("XDG_DATA_HOME", fresh.toUtf8());
        ProcessedIdJournal::appendProcessedIds({}, QString("@u:t"));
        QVERIFY(!QFileInfo::exists(fresh));
    }

    void anAppendAfterACutLineStartsANewLine()
    {
        const std::optional<QString> user("@u:t");
        const QString path = ProcessedIdJournal::processedIdJournalURL(user);
        // The last line has no line feed, as after an interrupted write. Appending straight onto
        // it would fuse two ids into "$b$c".
        write(path, "$a\n$b");
        ProcessedIdJournal::appendProcessedIds({"$c"}, user);
        QCOMPARE(read(path), QByteArray("$a\n$b\n$c\n"));
        QCOMPARE(ProcessedIdJournal::loadProcessedIdJournal(user), (QSet<QString>{"$a", "$b", "$c"}));
    }

    void loads_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QSet<QString>>("ids");
        QTest::newRow("blank lines, no final line feed") << QByteArray("$a\n\n$b\n\n\n$c") << QSet<QString>{"$a", "$b", "$c"};
        QTest::newRow("repeats") << QByteArray("$a\n$a\n") << QSet<QString>{"$a"};
        // Only the line feed separates ids; trimming would turn this one into a different id that
        // no longer matches.
        QTest::newRow("spaces and CR stay part of the id") << QByteArray(" $a\r\n") << QSet<QString>{" $a\r"};
        // The bytes 0xff and 0xfe never occur in UTF-8. One bad line voids the whole load, so even
        // the valid "$a" is not returned.
        QTest::newRow("not UTF-8") << QByteArray("$a\n\xff\xfe\n") << QSet<QString>();
        QTest::newRow("empty") << QByteArray() << QSet<QString>();
    }

    void loads()
    {
        QFETCH(QByteArray, content);
        QFETCH(QSet<QString>, ids);
        const std::optional<QString> user("@u:t");
        const QString path = ProcessedIdJournal::processedIdJournalURL(user);
        write(path, content);
        QCOMPARE(ProcessedIdJournal::loadProcessedIdJournal(user), ids);
        // A load that does not trim leaves the file as it was.
        QCOMPARE(read(path), content);
    }

    void aMissingFileLoadsAsNothing() { QVERIFY(ProcessedIdJournal::loadProcessedIdJournal(QString("@none:t")).isEmpty()); }

    void aLongJournalKeepsItsNewestLines_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("trimmed");
        // The threshold itself is still allowed: 200,000 lines stay untouched, and one more sets
        // off the trim.
        QTest::newRow("at the threshold") << 200'000 << false;
        QTest::newRow("one past it") << 200'001 << true;
    }

    void aLongJournalKeepsItsNewestLines()
    {
        QFETCH(int, lines);
        QFETCH(bool, trimmed);
        const std::optional<QString> user("@u:t");
        const QString path = ProcessedIdJournal::processedIdJournalURL(user);
        const QByteArray content = numberedLines(1, lines);
        write(path, content);

        const QSet<QString> ids = ProcessedIdJournal::loadProcessedIdJournal(user);
        if (!trimmed) {
            // The numbered ids are all different, so the size of the set equals the number of
            // lines.
            QCOMPARE(ids.size(), lines);
            QCOMPARE(read(path), content);
            return;
        }
        // A trim cuts to 120,000 lines, not just back to the threshold: of 200,001 the first
        // 80,001 go, and "$80002" is the oldest kept. Another 80,001 lines must be added before
        // the next trim.
        QCOMPARE(ids.size(), 120'000);
        QVERIFY(!ids.contains("$80001"));
        QVERIFY(ids.contains("$80002"));
        QVERIFY(ids.contains("$200001"));
        // The file is rewritten too, with the kept lines in their old order, so later trims still
        // drop the oldest first.
        QCOMPARE(read(path), numberedLines(80'002, 200'001));
    }
};

QTEST_GUILESS_MAIN(TestProcessedIdJournal)
#include "tst_processedidjournal.moc"
