/*
 * Checks the two places where secrets can be kept, a Secret Service on the session bus and an
 * owner-only file, and the choice between them. One table of steps runs against both stores
 * through the SecretStore interface, so they have to give the same answers. The other tests look
 * at one side: the fallback to the file, sharing through the service, and the file's permissions,
 * damage, failed writes and concurrent writers. The fallback test has to come first, while there
 * is still no bus; the private service is started later, on first need.
 */
#include "platform/FileSecretStore.h"
#include "platform/SecretServiceModule.h"
#include "platform/SecretStore.h"
#include "platform/SecretStoreRouter.h"

#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "PrivateSecretService.h"
#include "TestHome.h"

#include <QtTest>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

namespace {

enum class Op { Add, Update, Save, Find, Remove, RemoveAll, Accounts };

// One operation and what it must answer: an AddResult (as int) for Add, a bool for Update, Save,
// Remove and RemoveAll, the data or an invalid QVariant (none) for Find, a QStringList for Accounts.
struct Step {
    Op op;
    QString service;
    // Left empty for RemoveAll and Accounts, which work on a whole service.
    QString account;
    // Used by Add, Update and Save; the other operations leave it empty.
    QByteArray data;
    QVariant expected;
};

// As an int the result can share one QVariant column with the other answers and be compared and
// printed like them.
QVariant added(SecretStore::AddResult result)
{
    return int(result);
}

// An invalid QVariant is not equal to one that holds an empty QByteArray, so a missing item stays
// distinct from an item with empty data.
QVariant none()
{
    return QVariant();
}

// Gives the permission bits alone: a regular file of mode 0100600 gives 0600. When stat fails the
// result is -1, which equals no mode.
int fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestSecretStore : public QObject
{
    Q_OBJECT

    TestHome home; // first: it also points the session bus at nowhere
    PrivateSecretService secretService;
    // Empty until the service is first needed. After that it keeps the outcome, so a failed start
    // is not tried again by every test.
    std::optional<bool> secretServiceStarted;
    // Shared by all the file scenarios; the numbered service names in operations() keep them
    // apart.
    QTemporaryDir fileStoreDir;
    int scenarioNumber = 0;

    // The private Secret Service, started on first use; skips the calling test when it cannot run.
    std::shared_ptr<SecretStore> libsecretStore()
    {
        if (!secretServiceStarted)
            secretServiceStarted = secretService.start();
        if (!*secretServiceStarted)
            return nullptr;
        // The service is started once, but each call makes a new connection to it.
        return SecretServiceModule::connect();
    }

// A macro because QSKIP returns from the function it stands in; inside a helper it would leave
// only the helper and the test would go on with a null store.
#define REQUIRE_SECRET_SERVICE(store)                                                                           \
    if (!(store))                                                                                                \
        QSKIP(qPrintable("no private Secret Service could be started: " + secretService.failureReason()));

private slots:
    // While nothing answers on the session bus, the process keeps its secrets in the file and says so once.
    void standardFallsBackToTheFileWithoutABus()
    {
        LogCapture log;
        // Holds only until a later test starts the private bus. Qt Test runs the slots in the
        // order of their declaration, so this one stands first.
        QVERIFY(!SecretServiceModule::connect());
        SecretStore &store = SecretStore::standard();
        auto *router = dynamic_cast<SecretStoreRouter *>(&store);
        QVERIFY(router);
        QCOMPARE(router->mode(), SecretStoreRouter::Mode::File);
        const QString filePath = home.dataHome() + "/kestrel9/keyring/items.json";
        QCOMPARE(router->file().filePath(), filePath);
        // A second call must give the same object, so the backend is chosen once and the message
        // below is logged once.
        QVERIFY(&SecretStore::standard() == &store);
        QVERIFY(store.save({"svc", "acct"}, "tok"));
        // A separate store over the same folder finds the item, so the save reached the file and
        // not just the router's memory.
        QCOMPARE(FileSecretStore(QFileInfo(filePath).path()).find({"svc", "acct"}), std::optional<QByteArray>("tok"));
        QCOMPARE(log.messages(),
                 QStringList{"🔐 no Secret Service on the session bus; keeping secrets in the owner-only file " + filePath});
        QVERIFY(store.remove({"svc", "acct"}));
        SecretStore::overrideForTesting(nullptr);
    }

    void busWithoutSecretServiceIsNoSecretService()
    {
        if (!secretService.startBus())
            QSKIP(qPrintable("no private session bus could be started: " + secretService.failureReason()));
        // A bus on which nobody offers the service must give null, just as no bus at all does.
        QVERIFY(!SecretServiceModule::connect());
    }

    void operations_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QList<Step>>("steps");
        using R = SecretStore::AddResult;
        // The service names are short here because operations() puts a prefix before them. Steps
        // of a scenario build on each other and run in order, so a failing step ends the row.
        const QList<QPair<const char *, QList<Step>>> scenarios = {
            {"add then find",
             {{Op::Add, "s", "a", "token-1", added(R::Added)},
              {Op::Find, "s", "a", {}, QByteArray("token-1")},
              {Op::Find, "s", "b", {}, none()},
              {Op::Find, "other", "a", {}, none()}}},
            {"add over an item is a duplicate and changes nothing",
             {{Op::Add, "s", "a", "first", added(R::Added)},
              {Op::Add, "s", "a", "second", added(R::Duplicate)},
              {Op::Find, "s", "a", {}, QByteArray("first")}}},
            {"update needs an item",
             {{Op::Update, "s", "a", "x", false},
              {Op::Find, "s", "a", {}, none()},
              {Op::Add, "s", "a", "old", added(R::Added)},
              {Op::Update, "s", "a", "new", true},
              {Op::Find, "s", "a", {}, QByteArray("new")},
              {Op::Accounts, "s", {}, {}, QStringList{"a"}}}},
            {"save adds, then updates",
             {{Op::Save, "s", "a", "one", true},
              {Op::Save, "s", "a", "two", true},
              {Op::Find, "s", "a", {}, QByteArray("two")},
              {Op::Accounts, "s", {}, {}, QStringList{"a"}}}},
            {"remove one item",
             {{Op::Save, "s", "a", "1", true},
              {Op::Save, "s", "b", "2", true},
              {Op::Remove, "s", "a", {}, true},
              {Op::Remove, "s", "a", {}, false},
              {Op::Find, "s", "a", {}, none()},
              {Op::Find, "s", "b", {}, QByteArray("2")},
              {Op::Accounts, "s", {}, {}, QStringList{"b"}}}},
            {"remove every item of a service",
             {{Op::Save, "s", "@u:x|DEV1", "1", true},
              {Op::Save, "s", "@u:x|DEV2", "2", true},
              {Op::Save, "other", "@u:x|DEV1", "3", true},
              {Op::Accounts, "s", {}, {}, QStringList{"@u:x|DEV1", "@u:x|DEV2"}},
              {Op::RemoveAll, "s", {}, {}, true},
              {Op::Accounts, "s", {}, {}, QStringList{}},
              {Op::Find, "s", "@u:x|DEV2", {}, none()},
              {Op::Find, "other", "@u:x|DEV1", {}, QByteArray("3")},
              {Op::RemoveAll, "s", {}, {}, true}}},
            {"data is kept byte for byte",
             {{Op::Save, "s", "binary", QByteArray("\x00\xff\xfe" "a\n", 5), true},
              {Op::Find, "s", "binary", {}, QByteArray("\x00\xff\xfe" "a\n", 5)},
              {Op::Save, "s", "empty", QByteArray(""), true},
              {Op::Find, "s", "empty", {}, QByteArray("")},
              {Op::Save, "s", "ünïcødé ✓", "✓", true},
              {Op::Find, "s", "ünïcødé ✓", {}, QByteArray("✓")}}},
        };
        // Seven scenarios for two backends make fourteen rows, with names such as "file: add then
        // find".
        for (const char *backend : {"file", "libsecret"}) {
            for (const auto &[name, steps] : scenarios)
                QTest::addRow("%s: %s", backend, name) << QString::fromLatin1(backend) << steps;
        }
    }

    void operations()
    {
        QFETCH(QString, backend);
        QFETCH(QList<Step>, steps);
        std::shared_ptr<SecretStore> store;
        if (backend == "file") {
            store = std::make_shared<FileSecretStore>(fileStoreDir.path());
        } else {
            store = libsecretStore();
            REQUIRE_SECRET_SERVICE(store);
        }
        // Each scenario has services of its own, so earlier scenarios leave nothing in its way.
        const QString prefix = QStringLiteral("com.brisklab.kestrel9.test%1.").arg(++scenarioNumber);

        for (int i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            // In the first row the scenario number is 1, so the service `s` gets a name that ends
            // in test1.s and `other` one that ends in test1.other.
            const SecretStore::Key key{prefix + step.service, step.account};
            // Stays invalid if Find has no item to give, which is what none() expects.
            QVariant answer;
            switch (step.op) {
            case Op::Add: answer = added(store->add(key, step.data)); break;
            case Op::Update: answer = store->update(key, step.data); break;
            case Op::Save: answer = store->save(key, step.data); break;
            case Op::Remove: answer = store->remove(key); break;
            case Op::RemoveAll: answer = store->removeAll(key.service); break;
            case Op::Find:
                if (const auto data = store->find(key))
                    answer = *data;
                break;
            case Op::Accounts: {
                QStringList accounts = store->accounts(key.service);
                // Sorted so that the result does not depend on the order in which a backend lists
                // its accounts; the expected lists are written in sorted order.
                accounts.sort();
                answer = accounts;
                break;
            }
            }
            // The failure message counts the steps from 0, as the loop does.
            QVERIFY2(answer == step.expected,
                     qPrintable(QStringLiteral("step %1: got %2, expected %3")
                                    .arg(i)
                                    .arg(QDebug::toString(answer), QDebug::toString(step.expected))));
        }
    }

    void libsecretItemsLiveInTheService()
    {
        auto first = libsecretStore();
        REQUIRE_SECRET_SERVICE(first);
        const SecretStore::Key key{"com.brisklab.kestrel9.shared-test", "acct"};
        QVERIFY(first->save(key, "shared"));
        // A second connection (as in a later launch) finds what the first stored.
        auto second = SecretServiceModule::connect();
        QVERIFY(second);
        QCOMPARE(second->find(key), std::optional<QByteArray>("shared"));
        // Nothing of it went to the file fallback.
        QVERIFY(!QFile::exists(FileSecretStore::defaultDirectory() + "/items.json")
                || !FileSecretStore(FileSecretStore::defaultDirectory()).find(key));
    }

    void fileIsOwnerOnly()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("data/keyring");
        // A folder left readable by others is closed up before a secret goes into it.
        QVERIFY(QDir().mkpath(folder));
        // The mode is set outright because the one that mkpath gives depends on the process's
        // umask.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        FileSecretStore store(folder);
        QVERIFY(store.save({"s", "a"}, "secret"));
        QCOMPARE(fileMode(folder), 0700);
        QCOMPARE(fileMode(store.filePath()), 0600);

        // Rewrites keep the mode, even over a file someone opened up.
        QVERIFY(::chmod(QFile::encodeName(store.filePath()).constData(), 0644) == 0);
        // A new key makes the store write the file again, which has to bring 0644 back to 0600.
        QVERIFY(store.save({"s", "b"}, "secret 2"));
        QCOMPARE(fileMode(store.filePath()), 0600);
        // Hidden files are listed too, so that a leftover of a rewrite with a leading dot would be
        // checked as well.
        const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        // Every file in the folder must be 0600, save for a lock file, which is let off by its
        // suffix.
        QVERIFY2(std::all_of(entries.begin(), entries.end(), [&](const QString &name) {
                     return fileMode(folder + "/" + name) == 0600 || name.endsWith(".lock");
                 }),
                 qPrintable(entries.join(", ")));
    }

    // Every item comes back whatever its service; once the last one goes, so does the file.
    void itemsAndTheEmptyStore()
    {
        QTemporaryDir dir;
        FileSecretStore store(dir.path());
        QVERIFY(store.save({"s", "a"}, "1"));
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end.
        QVERIFY(store.save({"t", "b"}, QByteArray("\x00\xff", 2)));
        const auto items = store.items();
        // The list comes in an optional, which must hold a value before it is read below.
        QVERIFY(items);
        QCOMPARE(items->size(), 2);
        QCOMPARE(items->at(0).key.service, "s");
        QCOMPARE(items->at(0).key.account, "a");
        QCOMPARE(items->at(0).data, QByteArray("1"));
        QCOMPARE(items->at(1).key.service, "t");
        QCOMPARE(items->at(1).data, QByteArray("\x00\xff", 2));

        QVERIFY(store.remove({"s", "a"}));
        // The item of service `t` is still there, so the file must stay; the removeAll() below
        // takes the last one.
        QVERIFY(QFile::exists(store.filePath()));
        QVERIFY(store.removeAll("t"));
        QVERIFY(!QFile::exists(store.filePath()));
        const auto none = store.items();
        // With the file gone the answer is an empty list, not a missing value.
        QVERIFY(none && none->isEmpty());
    }

    void damagedFileReadsAsEmptyAndIsReplaced()
    {
        QTemporaryDir dir;
        FileSecretStore store(dir.path());
        QVERIFY(store.save({"s", "a"}, "x"));
        QFile file(store.filePath());
        // Replaces the stored items with text that no JSON parser accepts.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{not json");
        file.close();
        QCOMPARE(store.find({"s", "a"}), std::nullopt);
        // The damaged text must not stand in the way of a new save. The old item is gone by then,
        // as the find above shows.
        QVERIFY(store.save({"s", "b"}, "y"));
        QCOMPARE(store.find({"s", "b"}), std::optional<QByteArray>("y"));
    }

    void failedWriteKeepsTheStoredItems()
    {
        QTemporaryDir dir;
        FileSecretStore store(dir.path());
        QVERIFY(store.save({"s", "a"}, "kept"));
        // Starts as true, so that the check below passes only if save() itself returned false.
        bool saved = true;
        {
            // Room for the lock file, not for the new items: the write fails only when flushed.
            FileSizeLimit limit(1024);
            // The 2000 bytes of data alone are past the limit of 1024.
            saved = store.save({"s", "b"}, QByteArray(2000, 'x'));
        }
        // The limit ended with the block, so the checks from here on run without it.
        QVERIFY(!saved);
        // The first item is still readable, so the failed write must have left the earlier
        // contents whole.
        QCOMPARE(store.find({"s", "a"}), std::optional<QByteArray>("kept"));
        QCOMPARE(store.find({"s", "b"}), std::nullopt);
    }

    // Two stores over one folder stand for two processes: neither loses the other's items.
    void concurrentWritersKeepEveryItem()
    {
        QTemporaryDir dir;
        FileSecretStore first(dir.path());
        FileSecretStore second(dir.path());
        constexpr int perWriter = 40;
        // The results of save() are not looked at here; an item that failed to be stored would
        // show in the count at the end.
        auto write = [](FileSecretStore *store, const QString &prefix) {
            for (int i = 0; i < perWriter; ++i)
                store->save({"s", prefix + QString::number(i)}, "v");
        };
        // Both stores keep their items in the same file. If two saves overlapped, each could write
        // back a list that lacks the other's new item.
        std::thread a(write, &first, QStringLiteral("a"));
        std::thread b(write, &second, QStringLiteral("b"));
        // Both threads use the stores through pointers, so they must be finished before the items
        // are counted and the stores are destroyed.
        a.join();
        b.join();
        // The keys run from a0 to a39 and from b0 to b39, all different, so 80 accounts are
        // expected.
        QCOMPARE(first.accounts("s").size(), 2 * perWriter);
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
