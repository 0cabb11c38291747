/*
 * Checks that deleting the shared credentials clears their own service in a secret store and
 * leaves other services alone. Both tests use the store made in initTestCase(), and the second
 * needs the service to be empty, which holds after the first test or in a new store.
 */
#include "protocol/SharedCredentials.h"
#include "platform/FileSecretStore.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QtTest>

class TestSharedCredentials : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<FileSecretStore> store;

private slots:
    void initTestCase() { store = std::make_shared<FileSecretStore>(home.path() + "/keyring"); }

    void deletesEveryAccountOfTheServiceOnly()
    {
        QVERIFY(store->save({SharedCredentials::service, "@u:s|DEV"}, "token-1"));
        QVERIFY(store->save({SharedCredentials::service, "@v:s|OTHER"}, "token-2"));
        // The account is the same as the first one's, so only the service name keeps this entry
        // from being deleted.
        const SecretStore::Key neighbour{"com.brisklab.kestrelmb.other", "@u:s|DEV"};
        QVERIFY(store->save(neighbour, "kept"));

        SharedCredentials::deleteSharedCredentials(*store);

        QVERIFY(store->accounts(SharedCredentials::service).isEmpty());
        QCOMPARE(store->find(neighbour), std::optional(QByteArray("kept")));
    }

    void nothingStoredCompletesSilently()
    {
        LogCapture log;
        SharedCredentials::deleteSharedCredentials(*store);
        QVERIFY(store->accounts(SharedCredentials::service).isEmpty());
        QVERIFY(log.messages().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSharedCredentials)
#include "tst_sharedcredentials.moc"
