/*
 * Checks the log file on disk: the format of a line, the escaping of control characters, rotation
 * by size, the verbosity switch, and writes from several threads or into a blocked folder. Writes
 * may still be pending when a log call returns, so the tests wait for them before they read,
 * delete or measure a file. init() removes both log files and the verbosity variable, so each test
 * starts from the default state.
 */
#include "core/AppLog.h"

#include "TestHome.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestAppLog : public QObject
{
    Q_OBJECT

    TestHome home;

    QString logPath() const { return home.stateHome() + "/kestrel9/Logs/kestrel9.log"; }
    QString rotatedPath() const { return logPath() + ".1"; }

    // A file that can't be opened reads as empty, so a missing log and an empty one look the same
    // to the caller.
    QByteArray readLog() const
    {
        AppLog::waitForPendingWrites();
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Leaves a log file of `size` bytes (older content, no line structure needed).
    void prefill(const QString &path, qint64 size)
    {
        // Truncating first drops the old content, and the resize then sets the exact length. Only
        // the size matters to the rotation test.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size));
    }

    // The wait comes first, because a late write could otherwise create the file again after it
    // was removed.
    void removeLogs()
    {
        AppLog::waitForPendingWrites();
        QFile::remove(logPath());
        QFile::remove(rotatedPath());
    }

private slots:
    void init()
    {
        qunsetenv("KESTREL9_VERBOSE");
        removeLogs();
    }

    void firstLineCreatesTheFile()
    {
        AppLog::info("🔌 connection: connecting → connected");
        const QByteArray content = readLog();
        QVERIFY(content.endsWith("\n"));
        QCOMPARE(content.count('\n'), 1);
        const QString line = QString::fromUtf8(content).chopped(1);
        // The time is in UTC, to the second, and ends in Z.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(INFO|DEBUG)\] )").match(line).hasMatch(),
                 qPrintable(line));
        QVERIFY(line.endsWith(" [INFO] 🔌 connection: connecting → connected"));

        QFileInfo folder(home.stateHome() + "/kestrel9/Logs");
        // The mask keeps just the two read bits for group and others, and both have to be off.
        QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // Characters that could break or disguise a line are written as visible escapes, so a line
    // feed inside a message can't start a second entry. Backslashes and quotes in the message stay
    // as they are.
    void everyCallWritesExactlyOneLine_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("written"); // the message as the file holds it

        QTest::newRow("own line, unchanged") << QString("🔌 connection: connecting → connected \\ \"x\"")
                                             << QByteArray("🔌 connection: connecting → connected \\ \"x\"");
        QTest::newRow("line feed") << QString("⚙️ gateway error frame: a\n2026-01-01T00:00:00Z [INFO] forged")
                                   << QByteArray("⚙️ gateway error frame: a\\n2026-01-01T00:00:00Z [INFO] forged");
        QTest::newRow("carriage return and tab") << QString("a\r\tb") << QByteArray("a\\r\\tb");
        // The length of 8 is passed because the conversion would otherwise stop at the NUL and
        // keep only "cut".
        QTest::newRow("NUL") << QString::fromUtf16(u"cut\u0000here", 8) << QByteArray("cut\\u0000here");
        QTest::newRow("escape and DEL") << QString::fromUtf16(u"\u001b[2J\u007f") << QByteArray("\\u001b[2J\\u007f");
        QTest::newRow("C1 next line") << QString::fromUtf16(u"a\u0085b") << QByteArray("a\\u0085b");
        QTest::newRow("line and paragraph separators")
            << QString::fromUtf16(u"a\u2028b\u2029c") << QByteArray("a\\u2028b\\u2029c");
        // Built from code units, since a string literal can't hold half of a surrogate pair as an
        // escape. Each half is escaped, while the complete pair in the next row is kept.
        const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
        QTest::newRow("lone surrogates") << QString::fromUtf16(lone, 4) << QByteArray("a\\ud800b\\udc00");
        QTest::newRow("surrogate pair kept") << QString::fromUtf16(u"\U0001F6F0\uFE0F") << QByteArray("🛰️");
    }

    void everyCallWritesExactlyOneLine()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, written);

        AppLog::info(message);
        const QByteArray content = readLog();
        QCOMPARE(content.count('\n'), 1);
        QVERIFY(!content.contains('\r') && !content.contains('\0'));
        // Comparing from the bracket that closes the level leaves the time out of the check.
        QVERIFY2(content.endsWith("] " + written + "\n"), content.constData());
    }

    // The limit is inclusive: a file may reach the threshold exactly, and only a larger one
    // rotates.
    void rotation_data()
    {
        QTest::addColumn<qint64>("sizeAfterAppend");
        QTest::addColumn<bool>("rotates");
        QTest::newRow("exactly the threshold stays") << AppLog::rotationThreshold << false;
        QTest::newRow("one byte more rotates") << AppLog::rotationThreshold + 1 << true;
    }

    void rotation()
    {
        QFETCH(qint64, sizeAfterAppend);
        QFETCH(bool, rotates);
        const QString message = "x";
        // The time takes 20 characters and " [INFO] " takes 8, so with the one-letter message and
        // the line feed the line has 30 bytes. Prefilling to the threshold minus 30 makes the
        // append land on the threshold exactly.
        const qint64 lineLength = 20 + 8 + message.size() + 1; // "<time>Z [INFO] x\n"
        prefill(logPath(), sizeAfterAppend - lineLength);
        prefill(rotatedPath(), 3); // an older generation, replaced at rotation

        AppLog::info(message);
        AppLog::waitForPendingWrites();

        if (!rotates) {
            QCOMPARE(QFileInfo(logPath()).size(), sizeAfterAppend);
            QCOMPARE(QFileInfo(rotatedPath()).size(), 3);
            return;
        }
        // Rotation follows the append, so the line that crosses the limit moves away with the old
        // content. No current log exists until the next line is written.
        QVERIFY(!QFile::exists(logPath()));
        QCOMPARE(QFileInfo(rotatedPath()).size(), sizeAfterAppend);
        // Just one older generation is kept: the 3-byte file was replaced, not moved one step
        // further.
        QVERIFY(!QFile::exists(rotatedPath() + ".1"));

        AppLog::info("fresh");
        QVERIFY(readLog().endsWith("] fresh\n"));
        QCOMPARE(readLog().count('\n'), 1);
        const QStringList files = QDir(home.stateHome() + "/kestrel9/Logs").entryList(QDir::Files);
        QCOMPARE(files, QStringList({"kestrel9.log", "kestrel9.log.1"}));
    }

    // Only the exact text "0" turns debug lines off. "false", "no", "00" and an empty value all
    // leave them on, as does an absent variable.
    void verbosity_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("unset");
        QTest::addColumn<bool>("verbose");
        QTest::newRow("absent") << QByteArray() << true << true;
        QTest::newRow("0") << QByteArray("0") << false << false;
        QTest::newRow("false") << QByteArray("false") << false << true;
        QTest::newRow("no") << QByteArray("no") << false << true;
        QTest::newRow("empty") << QByteArray("") << false << true;
        QTest::newRow("00") << QByteArray("00") << false << true;
    }

    void verbosity()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, unset);
        QFETCH(bool, verbose);
        if (unset)
            qunsetenv("KESTREL9_VERBOSE");
        else
            qputenv("KESTREL9_VERBOSE", value);

        // The rows run in one process with different values, so the variable has to be read again
        // rather than remembered.
        QCOMPARE(AppLog::isVerbose(), verbose);
        AppLog::debug("🔐 detail");
        AppLog::info("ℹ️ always");
        const QByteArray content = readLog();
        QCOMPARE(content.contains("[DEBUG] 🔐 detail"), verbose);
        QVERIFY(content.contains("[INFO] ℹ️ always"));
    }

    // Lines from different threads may come in any order, but none may be mixed with another or
    // lost. Eight threads with 1000 lines each give 8000 lines, and therefore 8001 pieces after
    // the split.
    void concurrentLinesStayWhole()
    {
        constexpr int threads = 8;
        constexpr int perThread = 1000;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, because the loop variable changes while the
            // threads are running.
            writers.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    AppLog::info(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('.'))));
            });
        }
        // All threads have to be done before the log is read, as waiting for pending writes covers
        // only calls already made.
        for (auto &writer : writers)
            writer.join();

        const QList<QByteArray> lines = readLog().split('\n');
        QCOMPARE(lines.size(), threads * perThread + 1); // the final line feed leaves one empty piece
        QVERIFY(lines.last().isEmpty());
        const QRegularExpression whole(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[INFO\] thread \d line \d+ \.{40}$)");
        for (int i = 0; i < lines.size() - 1; ++i)
            QVERIFY2(whole.match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
    }

    void unwritableLogFolderNeverThrows()
    {
        // A file where the Logs folder should be: every append fails quietly.
        const QString blocked = home.path() + "/blocked-state";
        QFile(blocked).open(QIODevice::WriteOnly);
        qputenv("XDG_STATE_HOME", blocked.toUtf8());
        AppLog::info("lost");
        // Waits before the variable is restored, so that the pending write can't end up in the
        // real log folder.
        AppLog::waitForPendingWrites();
        qputenv("XDG_STATE_HOME", home.stateHome().toUtf8());
        QVERIFY(!readLog().contains("lost"));
    }
};

QTEST_GUILESS_MAIN(TestAppLog)
#include "tst_applog.moc"
