/*
 * Checks what makeResilientModelContainer hands back for a data folder that is empty, healthy,
 * damaged, read-only or blocked. A usable store is opened as it is, an unusable one is wiped and
 * recreated, and where no file store can be opened or made the result is a store in memory. Tests
 * put files on disk, build the container, then compare its configuration, the captured log lines
 * and the reports gathered through the reporter that initTestCase installs. init empties the data
 * folder before a test runs, and the log is read after AppLog::waitForPendingWrites.
 */
#include "core/AppError.h"
#include "store/ChatMessage.h"
#include "store/ModelContainer.h"
#include "store/ModelContext.h"
#include "store/ResilientModelContainer.h"
#include "store/StoreSchema.h"
#include "core/AppPaths.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QtTest>

#include <cstring>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Root ignores file modes through three capabilities. Dropping them from this thread's effective
// set (the thread that opens the store) lets a test see a read-only folder as a user does.
class FileModesEnforced
{
public:
    // Leaves m_active false if the capabilities cannot be read or reduced, so the caller can skip
    // instead of testing with root's powers still in force.
    FileModesEnforced()
    {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 of the capability interface splits each set into two 32-bit words, hence two
        // structs. Starting from a copy of the saved sets leaves the permitted set whole, which is
        // what lets the destructor raise the effective bits again.
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // The capability number picks the word and the bit: CAP_DAC_OVERRIDE is 1, so 1 / 32
        // selects word 0 and 1 % 32 clears bit 1 there.
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
        m_active = m_dropped;
    }
    ~FileModesEnforced()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    bool isActive() const { return m_active; }

private:
    // Pid 0 addresses the calling thread, so the object must be created and destroyed on the
    // thread that opens the store.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    // Set only when capset succeeded, so the destructor does not restore sets that were never
    // changed. For an ordinary user m_active is true while this stays false.
    bool m_dropped = false;
    bool m_active = false;
};

// One call of the model container reporter, with the error kept as its rendered text so tests can
// compare it with a plain string.
struct Report {
    QString rendering;
    QString site;
};

// Suffixes SQLite appends to the database path for its write-ahead log, shared-memory index and
// rollback journal.
const QStringList companions{"-wal", "-shm", "-journal"};
// The phrase is 35 bytes long, so this makes 7000 bytes that do not begin with SQLite's file
// header.
const QByteArray garbage = QByteArray("this is not a database, just bytes ").repeated(200);

// Fetches through a new context, so the count does not lean on the context that inserted the
// messages.
int messageCount(const std::shared_ptr<ModelContainer> &container)
{
    return int(container->makeContext()->fetch<ChatMessage>(FetchDescriptor()).size());
}

void storeOneMessage(const std::shared_ptr<ModelContainer> &container)
{
    auto context = container->makeContext();
    context->insert(std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(), .text = "kept", .timestamp = QDateTime::currentDateTimeUtc(), .roomId = "!r"}));
    context->save();
}

// Keeps just the group and other bits: mode 0600 gives an empty set, 0640 gives ReadGroup. A
// missing file also gives an empty set, so callers check that the file exists first.
QFile::Permissions otherThanOwner(const QString &path)
{
    return QFileInfo(path).permissions()
         & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
}

} // namespace

class TestResilientModelContainer : public QObject
{
    Q_OBJECT

    TestHome home;
    QList<Report> reports;
    QString store;

    // Builds the container while the data folder is read-only (the files in it stay readable);
    // none when this process is not held to file modes (root without the override dropped).
    void makeContainerInReadOnlyFolder(std::shared_ptr<ModelContainer> &container)
    {
        // The result comes back through a parameter because QVERIFY returns without a value and so
        // needs a void function. That return leaves just this helper, so callers must look at
        // QTest::currentTestFailed themselves.
        const QByteArray folder = QFile::encodeName(AppPaths::dataDirectory());
        QVERIFY(::chmod(folder.constData(), 0500) == 0);
        {
            // Lives in its own block so that the capabilities are restored before the folder gets
            // its write permission back.
            FileModesEnforced enforced;
            if (enforced.isActive())
                container = makeResilientModelContainer();
        }
        ::chmod(folder.constData(), 0700);
    }

private slots:
    void initTestCase()
    {
        setModelContainerReporter([this](const AppError &error, const QString &site) {
            reports.append({error.rendering(), site});
        });
    }

    void init()
    {
        // The reporter appends to one list for the whole run, so reports of the previous test or
        // data row must go before the next one counts them.
        reports.clear();
        QDir(AppPaths::dataDirectory()).removeRecursively();
        store = defaultStoreLocation();
    }

    void storeLivesInTheDataFolder()
    {
        QCOMPARE(defaultStoreLocation(), home.dataHome() + "/kestrel9/default.store");
    }

    void noFileCreatesAStoreQuietly()
    {
        LogCapture log;
        auto container = makeResilientModelContainer();
        AppLog::waitForPendingWrites();
        QVERIFY(log.messages().isEmpty());
        QVERIFY(reports.isEmpty());
        QVERIFY(!container->configuration().isStoredInMemoryOnly);
        QVERIFY(QFile::exists(store));
        // A store holds private messages, so neither the file nor its folder may give group or
        // others any access.
        QCOMPARE(otherThanOwner(store), QFile::Permissions());
        QCOMPARE(otherThanOwner(AppPaths::dataDirectory()), QFile::Permissions());

        QCOMPARE(container->rows("PRAGMA journal_mode").value(0).value(0).toString(), QStringLiteral("wal"));
        // user_version counts the applied migrations, so a new store must already stand at the
        // latest one.
        QCOMPARE(container->rows("PRAGMA user_version").value(0).value(0).toInt(), StoreSchema::current().migrations().size());

        storeOneMessage(container);
        // The write-ahead log is a separate file holding recently saved rows, so it needs the same
        // private mode as the store.
        QVERIFY(QFile::exists(store + "-wal"));
        QCOMPARE(otherThanOwner(store + "-wal"), QFile::Permissions());
    }

    void healthyStoreIsKept()
    {
        // The temporary container is released at the end of this statement, before the store is
        // opened a second time.
        storeOneMessage(makeResilientModelContainer());
        LogCapture log;
        auto reopened = makeResilientModelContainer();
        AppLog::waitForPendingWrites();
        QVERIFY(log.messages().isEmpty());
        QCOMPARE(messageCount(reopened), 1);
    }

    // Files that are no usable store are replaced by an empty one: one log line with the error,
    // one report, and the companions removed with the store file.
    void unusableStoreIsWipedAndRecreated_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");
        QTest::newRow("not a database") << "garbage" << "storage(\"journal mode: file is not a database (26)\")";
        // The 7 is the user_version written by the test, and the 1 is the number of migrations
        // this build knows. A new migration changes this text.
        QTest::newRow("newer schema") << "newer schema" << "storage(\"schema 7 is newer than this build\'s 1 (1.0.0)\")";
        // The file's user_version is still 0, so migration 1 runs and collides with the table the
        // test created.
        QTest::newRow("foreign tables") << "foreign tables"
                                        << "storage(\"migrate to 1: table \\\"ChatMessage\\\" already exists (1)\")";
    }

    void unusableStoreIsWipedAndRecreated()
    {
        QFETCH(QString, damage);
        QFETCH(QString, error);
        // The store file is written by hand here, so its folder has to exist before the container
        // code has had a chance to make it.
        QVERIFY(AppPaths::ensurePrivateDirectory(AppPaths::dataDirectory()));
        if (damage == "garbage") {
            QFile file(store);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        } else {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
            db.setDatabaseName(store);
            QVERIFY(db.open());
            QSqlQuery query(db);
            if (damage == "newer schema") {
                QVERIFY(query.exec("PRAGMA user_version = 7"));
            } else {
                QVERIFY(query.exec("CREATE TABLE ChatMessage (something TEXT)"));
            }
            // The query and the handle must both let go of the connection before removeDatabase,
            // or Qt warns that it is still in use. Closing also leaves the file free for the
            // container to open.
            query = QSqlQuery();
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase("writer");
        }
        // Companions are damaged in every row, so a wipe that took the store file alone would
        // leave bytes the checks below can find.
        for (const QString &suffix : companions) {
            QFile file(store + suffix);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }

        LogCapture log;
        auto container = makeResilientModelContainer();
        AppLog::waitForPendingWrites();

        QCOMPARE(log.messages(AppLog::Level::Info).size(), 1);
        const QString line = log.messages().first();
        // The line ends with the same rendering the reporter receives, so log and report can be
        // matched to each other.
        QVERIFY2(line.startsWith("🗄️ ") && line.endsWith(": " + error), qPrintable(line));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().site, QStringLiteral("ResilientModelContainer: store wiped + recreated"));
        QCOMPARE(reports.first().rendering, error);

        QVERIFY(!container->configuration().isStoredInMemoryOnly);
        QCOMPARE(messageCount(container), 0);
        // Writing and counting again shows that the recreated store has a working schema, not just
        // an empty file.
        storeOneMessage(container);
        QCOMPARE(messageCount(container), 1);
        // The old companions are gone; SQLite may have made new ones of its own since.
        QVERIFY(!QFile::exists(store + "-journal"));
        for (const QString &suffix : {QString("-wal"), QString("-shm")}) {
            QFile file(store + suffix);
            // A companion that is absent passes. The 40 bytes searched for span one whole 35-byte
            // phrase and the start of the next, so chance bytes in a new file will not match.
            if (file.open(QIODevice::ReadOnly))
                QVERIFY(!file.readAll().contains(garbage.left(40)));
        }
    }

    // A store that cannot be opened for a reason other than damage is not deleted: the process
    // runs on memory, and the file with its messages is there for the next launch.
    void unopenableStoreIsLeftAlone()
    {
        // Puts a valid store with one message on disk while the folder is still writable, so the
        // later failure comes from folder permissions alone.
        storeOneMessage(makeResilientModelContainer());
        LogCapture log;
        std::shared_ptr<ModelContainer> container;
        makeContainerInReadOnlyFolder(container);
        // A failed QVERIFY inside the helper returns from the helper only. Without this check the
        // test would go on and report a skip over the real failure.
        if (QTest::currentTestFailed())
            return;
        if (!container)
            QSKIP("file modes cannot be enforced for this process");
        AppLog::waitForPendingWrites();

        QVERIFY(container->configuration().isStoredInMemoryOnly);
        const QStringList lines = log.messages(AppLog::Level::Info);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith("🗄️ store could not be opened - keeping its files: storage("), qPrintable(lines.at(0)));
        QCOMPARE(lines.at(1), QStringLiteral("🗄️ on-disk store unavailable - falling back to an in-memory store"));
        // Reports belong to a wipe. Here nothing was deleted, so the two log lines are the sole
        // trace.
        QVERIFY(reports.isEmpty());

        // The folder is writable again, so a new container must find the message saved before the
        // failure.
        QCOMPARE(messageCount(makeResilientModelContainer()), 1);
    }

    void uncreatableFolderFallsBackToMemory()
    {
        // A file where the data folder should be: nothing can be created below it, even by root.
        QDir(AppPaths::dataDirectory()).removeRecursively();
        QFile blocker(AppPaths::dataDirectory());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        LogCapture log;
        auto container = makeResilientModelContainer();
        AppLog::waitForPendingWrites();
        // Removed before the checks, since a failing one would return early. init could not clear
        // it, because QDir::removeRecursively does not delete a plain file standing at that path.
        QFile::remove(AppPaths::dataDirectory());

        QVERIFY(container->configuration().isStoredInMemoryOnly);
        QCOMPARE(log.messages(AppLog::Level::Info).size(), 2);
        QVERIFY(reports.isEmpty());
        // The memory store works like the file.
        storeOneMessage(container);
        QCOMPARE(messageCount(container), 1);
    }

    // Wiped, and the store still cannot be made: two lines, one report, a store in memory.
    void failedRetryFallsBackToMemory()
    {
        QVERIFY(AppPaths::ensurePrivateDirectory(AppPaths::dataDirectory()));
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
        // QFile buffers its writes and this object lives until the test ends, so the bytes must be
        // flushed before the store is opened.
        file.close();
        // In a read-only folder the damaged file can be read but not removed or replaced.
        LogCapture log;
        std::shared_ptr<ModelContainer> container;
        makeContainerInReadOnlyFolder(container);
        if (QTest::currentTestFailed())
            return;
        if (!container)
            QSKIP("file modes cannot be enforced for this process");
        AppLog::waitForPendingWrites();

        QVERIFY(container->configuration().isStoredInMemoryOnly);
        const QStringList lines = log.messages(AppLog::Level::Info);
        QCOMPARE(lines.size(), 2);
        // The attempt to wipe is logged and reported even though the folder refuses it. The second
        // line then tells that the retry failed too.
        QVERIFY(lines.at(0).startsWith("🗄️ store unusable - wiping and recreating it"));
        QCOMPARE(lines.at(1), QStringLiteral("🗄️ on-disk store unavailable - falling back to an in-memory store"));
        QCOMPARE(reports.size(), 1);
        QCOMPARE(messageCount(container), 0);
    }

    void wipeRemovesWhatExists_data()
    {
        // Each row lists the suffixes to append to the store path, naming the files that exist
        // before the wipe.
        QTest::addColumn<QStringList>("present");
        QTest::newRow("nothing") << QStringList();
        QTest::newRow("store only") << QStringList{""};
        QTest::newRow("companions only") << QStringList{"-wal", "-shm", "-journal"};
        QTest::newRow("store and shm") << QStringList{"", "-shm"};
        QTest::newRow("all four") << QStringList{"", "-wal", "-shm", "-journal"};
    }

    void wipeRemovesWhatExists()
    {
        QFETCH(QStringList, present);
        QVERIFY(AppPaths::ensurePrivateDirectory(AppPaths::dataDirectory()));
        // Two of these names begin with the full store path, so a wipe that matched by prefix
        // would be caught deleting them.
        const QStringList bystanders{store + "-other", store + ".bak", AppPaths::dataDirectory() + "/matrix-session.json"};
        for (const QString &path : bystanders + [&] {
                 QStringList paths;
                 for (const QString &suffix : present)
                     paths.append(store + suffix);
                 return paths;
             }()) {
            QFile file(path);
            // Opening for writing is enough to create an empty file, and the wipe goes by name,
            // not by content.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        wipeStoreFiles(store);

        // Checks all four names whichever were present, so files missing at the start must neither
        // stop the wipe nor appear because of it.
        for (const QString &suffix : {QString(), QString("-wal"), QString("-shm"), QString("-journal")})
            QVERIFY2(!QFile::exists(store + suffix), qPrintable(suffix));
        for (const QString &path : bystanders)
            QVERIFY2(QFile::exists(path), qPrintable(path));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestResilientModelContainer)
#include "tst_resilientmodelcontainer.moc"
