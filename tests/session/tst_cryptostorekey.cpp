/*
 * Checks that a user and device pair gets one 32-byte store key and the same key on later opens,
 * and that the store directory is emptied only when no key existed before. Each test starts with a
 * fresh in-memory secret store, installed by init as the one CryptoStoreKey uses. Tests then make
 * it refuse, miss or leave reads unanswered, and see whether the file from putStoreFile survives.
 */
#include "session/CryptoStoreKey.h"

#include "core/AppError.h"

#include "MemorySecretStore.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// The store key: created once per device, never silently replaced, and its absence never costs a
// store that a working key could still open.
class TestCryptoStoreKey : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<MemorySecretStore> secrets;
    QString storePath;

    void putStoreFile()
    {
        // Relies on init having made the directory. A failed check here returns from this helper
        // alone, so the calling test runs on with the failure recorded.
        QFile file(storePath + "/matrix-sdk-crypto.sqlite3");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("data");
    }
    bool storeFileExists() const { return QFile::exists(storePath + "/matrix-sdk-crypto.sqlite3"); }

private slots:
    void init()
    {
        secrets = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(secrets);
        storePath = home.path() + "/matrix-crypto";
        QVERIFY(QDir().mkpath(storePath));
    }

    void cleanup()
    {
        // One home serves the whole class, so a file left behind would still be there when the
        // next test starts.
        QDir(storePath).removeRecursively();
        SecretStore::overrideForTesting(nullptr);
    }

    void theFirstOpenCreatesAKeyAndDropsAStoreItCannotOpen()
    {
        putStoreFile();
        QCOMPARE(CryptoStoreKey::ownerOf("@u:t", "DEV"), CryptoStoreKey::Owner::None);

        // No key is held yet, so nothing could open the file written above: it goes, but the
        // directory must remain.
        const QByteArray key = CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
        QCOMPARE(key.size(), 32);
        QVERIFY(!storeFileExists());
        QVERIFY(QDir(storePath).exists());
        QCOMPARE(CryptoStoreKey::storedAccount(), std::optional<QString>("@u:t|DEV"));
        QCOMPARE(CryptoStoreKey::ownerOf("@u:t", "DEV"), CryptoStoreKey::Owner::Same);

        // The next open gets the same key and keeps the store.
        putStoreFile();
        QCOMPARE(CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath), key);
        QVERIFY(storeFileExists());
    }

    void anotherDevicesStoreIsRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("device");
        QTest::newRow("other device") << "@u:t" << "DEV2";
        QTest::newRow("other user") << "@v:t" << "DEV";
    }

    void anotherDevicesStoreIsRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, device);
        CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
        putStoreFile();

        QCOMPARE(CryptoStoreKey::ownerOf(user, device), CryptoStoreKey::Owner::Another);
        // The refusal has to come before anything is deleted or written, hence the checks of file
        // and stored account afterwards.
        QVERIFY_THROWS_EXCEPTION(AppError, CryptoStoreKey::loadOrCreate(user, device, storePath));
        QVERIFY(storeFileExists());
        QCOMPARE(CryptoStoreKey::storedAccount(), std::optional<QString>("@u:t|DEV"));
    }

    void aSecretStoreThatCannotKeepTheKeyLeavesTheStoreAlone()
    {
        putStoreFile();
        secrets->refuseWrites = true;
        try {
            CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
            // Handing out a key that was not saved would leave a store that cannot be opened
            // later, so returning normally is a failure.
            QFAIL("no key without a secret store");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::Storage);
        }
        QVERIFY(storeFileExists());
    }

    void aMissedReadNeverReplacesTheKey()
    {
        const QByteArray key = CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
        putStoreFile();
        // With one read missing, the call must still arrive at the existing key. Taking the miss
        // for absence would make a new key and drop the store.
        secrets->missedReads = 1;
        QCOMPARE(CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath), key);
        QVERIFY(storeFileExists());
    }

    // A locked keyring may well hold the key: no new one is made and the store stays.
    void anUnansweredReadLeavesTheStoreAlone()
    {
        const QByteArray key = CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
        putStoreFile();
        secrets->unansweredReads = true;
        QVERIFY_THROWS_EXCEPTION(AppError, CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath));
        QVERIFY(storeFileExists());
        secrets->unansweredReads = false;
        // The same key coming back shows that the failed call wrote nothing over it.
        QCOMPARE(CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath), key);
    }

    void removingForgetsEveryKey()
    {
        CryptoStoreKey::loadOrCreate("@u:t", "DEV", storePath);
        CryptoStoreKey::removeAll();
        QVERIFY(!CryptoStoreKey::storedAccount());
        QCOMPARE(CryptoStoreKey::ownerOf("@u:t", "DEV"), CryptoStoreKey::Owner::None);
    }
};

QTEST_GUILESS_MAIN(TestCryptoStoreKey)
#include "tst_cryptostorekey.moc"
