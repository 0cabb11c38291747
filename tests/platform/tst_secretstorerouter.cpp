#include "platform/FileSecretStore.h"
#include "platform/SecretStoreRouter.h"

#include "LogCapture.h"
#include "MemorySecretStore.h"
#include "TestHome.h"

#include <QtTest>

namespace {

const SecretStore::Key tokenKey{"com.brisklab.kestrel9.test.token", "@u:s|DEV"};
const SecretStore::Key clientIdKey{"com.brisklab.kestrel9.test.analytics", "client_id"};

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// The process's secret store over the Secret Service (here a store in memory) and the owner-only
// file, with the record of which one holds the secrets.
class TestSecretStoreRouter : public QObject
{
    Q_OBJECT

    TestHome home;
    QTemporaryDir dir;
    std::shared_ptr<MemorySecretStore> service;
    std::shared_ptr<FileSecretStore> file;

    QString recordPath() const { return dir.filePath("data/secret-store-backend"); }
    QString keyringDir() const { return dir.filePath("data/keyring"); }

    std::unique_ptr<SecretStoreRouter> router(bool withService)
    {
        return std::make_unique<SecretStoreRouter>(withService ? service : nullptr, file, recordPath());
    }

    QString movedLine(int count) const
    {
        return QStringLiteral("🔐 moved %1 secret item(s) from the owner-only file %2 into the Secret Service")
            .arg(count)
            .arg(file->filePath());
    }

private slots:
    void init()
    {
        QDir(dir.filePath("data")).removeRecursively();
        QDir(dir.filePath("keyring")).removeRecursively();
        service = std::make_shared<MemorySecretStore>();
        file = std::make_shared<FileSecretStore>(keyringDir());
    }

    void withoutASecretServiceTheFileHoldsTheSecrets()
    {
        LogCapture log;
        auto store = router(false);
        QCOMPARE(store->mode(), SecretStoreRouter::Mode::File);
        QVERIFY(store->isAvailable());
        QCOMPARE(readBytes(recordPath()), QByteArray("file\n"));
        QVERIFY(store->save(tokenKey, "tok"));
        QCOMPARE(file->find(tokenKey), std::optional<QByteArray>("tok"));
        QCOMPARE(store->accounts(tokenKey.service), QStringList{tokenKey.account});
        QCOMPARE(service->size(), 0);
        QCOMPARE(log.messages(),
                 QStringList{"🔐 no Secret Service on the session bus; keeping secrets in the owner-only file " + file->filePath()});
    }

    // What the file holds goes into the Secret Service once one answers; an item both hold keeps
    // the newer data: the file's while the record named the file (or nothing), else the Secret Service's.
    void aSecretServiceTakesOverTheFileItems_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QByteArray>("expectedToken");
        QTest::newRow("no record") << QByteArray() << QByteArray("from-file");
        QTest::newRow("record names the file") << QByteArray("file\n") << QByteArray("from-file");
        QTest::newRow("record names the Secret Service") << QByteArray("secret-service\n") << QByteArray("from-service");
    }

    void aSecretServiceTakesOverTheFileItems()
    {
        QFETCH(QByteArray, record);
        QFETCH(QByteArray, expectedToken);
        if (!record.isEmpty())
            writeBytes(recordPath(), record);
        QVERIFY(file->save(tokenKey, "from-file"));
        QVERIFY(file->save(clientIdKey, "CLIENT-ID"));
        QVERIFY(service->save(tokenKey, "from-service"));
        LogCapture log;

        auto store = router(true);

        QCOMPARE(store->mode(), SecretStoreRouter::Mode::SecretService);
        QCOMPARE(service->find(tokenKey), std::optional(expectedToken));
        QCOMPARE(service->find(clientIdKey), std::optional<QByteArray>("CLIENT-ID"));
        QCOMPARE(store->find(clientIdKey), std::optional<QByteArray>("CLIENT-ID"));
        QVERIFY(!QFile::exists(file->filePath()));
        QCOMPARE(readBytes(recordPath()), QByteArray("secret-service\n"));
        QCOMPARE(log.messages(), QStringList{movedLine(2)});

        // Later runs have nothing left to move.
        log.clear();
        auto later = router(true);
        QCOMPARE(later->find(tokenKey), std::optional(expectedToken));
        QVERIFY(log.messages().isEmpty());
    }

    // After a run with the Secret Service, a run without one must neither take the missing items
    // for gone nor start over in the file.
    void outOfReachWhileTheRecordNamesTheSecretService()
    {
        {
            auto first = router(true);
            QVERIFY(first->save(tokenKey, "tok"));
        }
        QVERIFY(!QFileInfo::exists(keyringDir()));
        LogCapture log;

        auto store = router(false);

        QCOMPARE(store->mode(), SecretStoreRouter::Mode::Unavailable);
        QVERIFY(!store->isAvailable());
        QCOMPARE(store->find(tokenKey), std::nullopt);
        QCOMPARE(store->add(clientIdKey, "NEW"), SecretStore::AddResult::Failed);
        QVERIFY(!store->update(tokenKey, "other"));
        QVERIFY(!store->save(clientIdKey, "NEW"));
        QVERIFY(store->accounts(tokenKey.service).isEmpty());
        QCOMPARE(log.messages(), QStringList{"🔐 the secrets are kept in the Secret Service, which does not answer on "
                                             "the session bus; staying offline until it does"});
        // Nothing went to the file, and the record still leads to the Secret Service.
        QVERIFY(!QFileInfo::exists(keyringDir()));
        QCOMPARE(readBytes(recordPath()), QByteArray("secret-service\n"));
        QCOMPARE(service->find(tokenKey), std::optional<QByteArray>("tok"));

        // The next run with a Secret Service finds everything again.
        QCOMPARE(router(true)->find(tokenKey), std::optional<QByteArray>("tok"));
    }

    void anItemThatCannotMoveYetIsStillFound()
    {
        QVERIFY(file->save(tokenKey, "tok"));
        service->refuseWrites = true;
        LogCapture log;

        auto store = router(true);

        QCOMPARE(store->find(tokenKey), std::optional<QByteArray>("tok"));
        QCOMPARE(store->accounts(tokenKey.service), QStringList{tokenKey.account});
        QCOMPARE(file->find(tokenKey), std::optional<QByteArray>("tok"));
        QVERIFY(log.messages().isEmpty());

        // Once the Secret Service takes it, the next call moves it.
        service->refuseWrites = false;
        QCOMPARE(store->accounts(tokenKey.service), QStringList{tokenKey.account});
        QCOMPARE(service->find(tokenKey), std::optional<QByteArray>("tok"));
        QVERIFY(!QFile::exists(file->filePath()));
        QCOMPARE(log.messages(), QStringList{movedLine(1)});
    }

    // Taken out of the file while the record still named the file, the items would be lost to the
    // next run without a Secret Service.
    void noMoveWhileTheRecordCannotBeWritten()
    {
        writeBytes(dir.filePath("data"), "a file where the data folder should be");
        file = std::make_shared<FileSecretStore>(dir.filePath("keyring"));
        QVERIFY(file->save(tokenKey, "tok"));

        auto store = router(true);

        QCOMPARE(store->find(tokenKey), std::optional<QByteArray>("tok"));
        QCOMPARE(file->find(tokenKey), std::optional<QByteArray>("tok"));
        QVERIFY(QFile::remove(dir.filePath("data")));
    }

    void deletesClearBothBackends_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("withService");
        QTest::addColumn<bool>("deletesSucceed");
        QTest::newRow("Secret Service") << QByteArray("secret-service\n") << true << true;
        QTest::newRow("file") << QByteArray("file\n") << false << true;
        QTest::newRow("out of reach") << QByteArray("secret-service\n") << false << false;
    }

    void deletesClearBothBackends()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, withService);
        QFETCH(bool, deletesSucceed);
        writeBytes(recordPath(), record);
        auto store = router(withService);
        // Items in both places, as another process or a failed move could leave them.
        const SecretStore::Key second{tokenKey.service, "@u:s|DEV2"};
        for (const SecretStore::Key &key : {tokenKey, second, clientIdKey}) {
            QVERIFY(service->save(key, "in the service"));
            QVERIFY(file->save(key, "in the file"));
        }

        QCOMPARE(store->remove(clientIdKey), deletesSucceed);
        QCOMPARE(store->removeAll(tokenKey.service), deletesSucceed);

        QVERIFY(!QFile::exists(file->filePath()));
        if (withService) {
            QCOMPARE(service->size(), 0);
        } else {
            // A Secret Service that is not part of the run keeps what it has.
            QCOMPARE(service->size(), 3);
        }
    }
};

QTEST_GUILESS_MAIN(TestSecretStoreRouter)
#include "tst_secretstorerouter.moc"
