/*
 * Checks how an installation is recognised from two stored values: a client id in the secret store
 * and a device id in the user defaults. Which of the two is present decides the state. The client
 * id is also remembered in memory, from where the request header takes it without asking the
 * store. The tests swap in a store kept in a temporary home and write to it directly, and both
 * values are cleared before every test and data row so that each one starts as a new install.
 */
#include "telemetry/InstallIdentity.h"
#include "core/BundleInfo.h"
#include "platform/FileSecretStore.h"
#include "platform/UserDefaults.h"

#include "MemorySecretStore.h"
#include "TestHome.h"

#include <QRegularExpression>
#include <QtTest>

// Registers the types with Qt's meta-type system, through which the data columns below hand their
// values to QFETCH.
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(InstallIdentityState)

class TestInstallIdentity : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<FileSecretStore> store;

    // Without data the item is absent, which is not the same as an item holding empty data.
    // Removing first means that save writes to a clean service each time. QVERIFY in a helper
    // returns from the helper alone; the calling test goes on, though it is marked as failed.
    void setClientItem(const std::optional<QByteArray> &data)
    {
        store->removeAll(InstallIdentity::keychainService());
        if (data)
            QVERIFY(store->save(InstallIdentity::keychainQuery(), *data));
    }

    // No value removes the key, while an empty string is stored and counts as present.
    void setDeviceId(const std::optional<QString> &deviceId)
    {
        if (deviceId)
            UserDefaults::standard().setValue(InstallIdentity::deviceIdKey, *deviceId);
        else
            UserDefaults::standard().remove(InstallIdentity::deviceIdKey);
    }

private slots:
    void initTestCase()
    {
        // The store is installed before the first init() runs, because init() already writes
        // through it.
        store = std::make_shared<FileSecretStore>(home.path() + "/keyring");
        SecretStore::overrideForTesting(store);
    }

    void init()
    {
        setClientItem(std::nullopt);
        setDeviceId(std::nullopt);
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void keychainService()
    {
        // Without a bundle identifier the service is the bare prefix; with one, the identifier is
        // appended after a dot, so apps with different identifiers do not share an item.
        QCOMPARE(InstallIdentity::keychainServiceFor(std::nullopt), "com.brisklab.kestrel9.analytics");
        QCOMPARE(InstallIdentity::keychainServiceFor("com.example.app"), "com.brisklab.kestrel9.analytics.com.example.app");

        const QString service = InstallIdentity::keychainService();
        QCOMPARE(service, "com.brisklab.kestrel9.analytics." + *BundleInfo::string(BundleInfo::identifierKey));
        // Worked out once: a later change of the bundle does not move the item.
        BundleInfo::overrideForTesting(std::nullopt);
        // The bundle has no identifier at this point, so a service worked out afresh would be the
        // bare prefix. An item stored earlier would then no longer be found.
        QCOMPARE(InstallIdentity::keychainService(), service);
        // Undoes the override so that the tests that follow see the real bundle again.
        BundleInfo::resetForTesting();

        QCOMPARE(InstallIdentity::keychainQuery().service, service);
        QCOMPARE(InstallIdentity::keychainQuery().account, "client_id");
    }

    void state_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("clientItem");
        QTest::addColumn<std::optional<QString>>("deviceId");
        QTest::addColumn<InstallIdentityState>("expected");
        const std::optional<QByteArray> noItem;
        const std::optional<QString> noDevice;
        const QByteArray clientId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        const QString deviceId = "11111111-2222-3333-4444-555555555555";
        QTest::newRow("both") << std::optional(clientId) << std::optional(deviceId) << InstallIdentityState::Existing;
        QTest::newRow("neither") << noItem << noDevice << InstallIdentityState::NewInstall;
        QTest::newRow("client id only") << std::optional(clientId) << noDevice << InstallIdentityState::Reinstall;
        QTest::newRow("device id only") << noItem << std::optional(deviceId) << InstallIdentityState::DeviceSwap;
        // The two values treat emptiness differently. A client item that is empty or not valid
        // UTF-8 counts as missing, whereas an empty device id counts as present, as the last row
        // shows.
        QTest::newRow("empty item is missing")
            << std::optional(QByteArray("")) << std::optional(deviceId) << InstallIdentityState::DeviceSwap;
        QTest::newRow("non-UTF-8 item is missing")
            << std::optional(QByteArray("\xff\xfe\x80")) << noDevice << InstallIdentityState::NewInstall;
        QTest::newRow("empty device id is present")
            << std::optional(clientId) << std::optional(QString("")) << InstallIdentityState::Existing;
    }

    void state()
    {
        QFETCH(std::optional<QByteArray>, clientItem);
        QFETCH(std::optional<QString>, deviceId);
        QFETCH(InstallIdentityState, expected);
        setClientItem(clientItem);
        setDeviceId(deviceId);
        QCOMPARE(InstallIdentity::state(), expected);
        // Taking the state creates nothing.
        QCOMPARE(UserDefaults::standard().string(InstallIdentity::deviceIdKey), deviceId);
        // Holds for unusable items as well: an empty or undecodable one is treated as missing but
        // is neither repaired nor deleted.
        QCOMPARE(store->find(InstallIdentity::keychainQuery()), clientItem);
    }

    void clientIdRoundTrip()
    {
        QCOMPARE(InstallIdentity::readClientId(), std::nullopt);
        InstallIdentity::writeClientId("ABC-1");
        QCOMPARE(InstallIdentity::readClientId(), std::optional<QString>("ABC-1"));
        // The id is stored as its plain bytes with no wrapping, so what the store returns can be
        // compared directly.
        QCOMPARE(store->find(InstallIdentity::keychainQuery()), std::optional<QByteArray>("ABC-1"));
    }

    void writingOverAnEmptyItemUpdatesIt()
    {
        setClientItem(QByteArray(""));
        // Reading says there is no id although the item exists. The write below therefore cannot
        // assume it is creating a new item.
        QCOMPARE(InstallIdentity::readClientId(), std::nullopt);
        InstallIdentity::writeClientId("NEW-ID");
        QCOMPARE(InstallIdentity::readClientId(), std::optional<QString>("NEW-ID"));
        // A single account shows that the empty item was replaced and not joined by a second one.
        QCOMPARE(store->accounts(InstallIdentity::keychainService()), QStringList{"client_id"});
    }

    void deviceId()
    {
        const QString minted = InstallIdentity::appDeviceId();
        // Upper-case hex digits without braces, which differs from the lower-case, braced text
        // that QUuid gives by default.
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(minted).hasMatch(),
                 qPrintable(minted));
        QCOMPARE(UserDefaults::standard().string(InstallIdentity::deviceIdKey), std::optional(minted));
        // The first call created and stored the id; this one has to return the same value and not
        // a new one.
        QCOMPARE(InstallIdentity::appDeviceId(), minted);
        // Stored in the settings file, so a later launch reads the same id.
        QCOMPARE(UserDefaults(UserDefaults::standard().filePath()).string(InstallIdentity::deviceIdKey), std::optional(minted));

        // An empty stored id is returned as it is and not replaced by a new one, in line with
        // state(), which counts it as present.
        setDeviceId(QString(""));
        QCOMPARE(InstallIdentity::appDeviceId(), QString(""));
        QCOMPARE(UserDefaults::standard().string(InstallIdentity::deviceIdKey), std::optional<QString>(""));
    }

    // A value is expected in just one combination: collection is enabled and the item holds a
    // usable id. Disabled collection wins even when an id exists, and an empty item gives no
    // header rather than an empty one.
    void clientIdHeader_data()
    {
        QTest::addColumn<bool>("collectionEnabled");
        QTest::addColumn<std::optional<QByteArray>>("clientItem");
        QTest::addColumn<std::optional<QString>>("expected");
        const QByteArray clientId = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
        QTest::newRow("enabled with an id") << true << std::optional(clientId) << std::optional<QString>(clientId);
        QTest::newRow("disabled with an id") << false << std::optional(clientId) << std::optional<QString>();
        QTest::newRow("enabled without an id") << true << std::optional<QByteArray>() << std::optional<QString>();
        QTest::newRow("enabled with an empty item") << true << std::optional(QByteArray("")) << std::optional<QString>();
        QTest::newRow("disabled without an id") << false << std::optional<QByteArray>() << std::optional<QString>();
    }

    void clientIdHeader()
    {
        QFETCH(bool, collectionEnabled);
        QFETCH(std::optional<QByteArray>, clientItem);
        QFETCH(std::optional<QString>, expected);
        // Changes the store directly, which leaves the remembered id untouched. The read that
        // follows is needed to replace an id left over from an earlier row.
        setClientItem(clientItem);
        // A launch reads the client id once; requests then carry what it found.
        InstallIdentity::readClientId();
        QCOMPARE(InstallIdentity::clientIdHeader, QByteArray("X-Client-Id"));
        QCOMPARE(InstallIdentity::clientIdHeaderValue(collectionEnabled), expected);
        // The header never mints an identity.
        QCOMPARE(store->find(InstallIdentity::keychainQuery()), clientItem);
        QVERIFY(!UserDefaults::standard().contains(InstallIdentity::deviceIdKey));
    }

    // Requests never wait for the keyring: they carry the id last read or written, also while the
    // secret store does not answer, and none once it is forgotten (the opt-out).
    void theHeaderNeverWaitsForTheSecretStore()
    {
        auto keyring = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(keyring);
        // Writing also updates the remembered id, so the header has a value without any read
        // having taken place.
        InstallIdentity::writeClientId("ID-1");
        QCOMPARE(InstallIdentity::clientIdHeaderValue(true), std::optional<QString>("ID-1"));

        keyring->unansweredReads = true;
        const InstallIdentity::StoredClientId stored = InstallIdentity::lookUpClientId();
        // An unanswered lookup is kept apart from an answer that there is no id. Taking it for "no
        // id" would drop the remembered value, which the next check expects to survive.
        QVERIFY(!stored.answered);
        QCOMPARE(InstallIdentity::clientIdHeaderValue(true), std::optional<QString>("ID-1"));

        InstallIdentity::forgetClientId();
        // Collection is still enabled here, so the missing value comes from forgetting the id and
        // not from the flag.
        QCOMPARE(InstallIdentity::clientIdHeaderValue(true), std::nullopt);
        // Puts the file store back, since the helpers of this class write to that one.
        SecretStore::overrideForTesting(store);
    }
};

QTEST_GUILESS_MAIN(TestInstallIdentity)
#include "tst_installidentity.moc"
