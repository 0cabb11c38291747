#include "SessionTestFixture.h"

#include "platform/FileSecretStore.h"
#include "platform/SecretServiceModule.h"
#include "platform/SecretStoreRouter.h"
#include "telemetry/InstallIdentity.h"

#include "PrivateSecretService.h"
#include "TelemetryReady.h"
#include "FolderContents.h"
#include "TestHome.h"

#include <QFile>
#include <QMap>

namespace {

const QByteArray pairingCode = "123456";

SecretStoreRouter::Mode modeOfStandard()
{
    auto *router = dynamic_cast<SecretStoreRouter *>(&SecretStore::standard());
    return router ? router->mode() : SecretStoreRouter::Mode::File;
}

} // namespace

// Four launches of one installation whose secret store changes between a Secret Service (a private
// GNOME Keyring) and the owner-only file, driven through the session as the application drives it.
class TestSecretStoreLaunches : public QObject
{
    Q_OBJECT

    TestHome home; // first: it points the session bus at nowhere until the private one starts
    PrivateSecretService secretService;
    SessionFixture f;

    static QString itemsFile() { return FileSecretStore::defaultDirectory() + "/items.json"; }
    static SecretStore::Key tokenKey() { return MatrixCredentialStore::tokenKey(SessionFixture::user, SessionFixture::device); }
    static SecretStore::Key storeKeyKey()
    {
        return {CryptoStoreKey::service, CryptoStoreKey::account(SessionFixture::user, SessionFixture::device)};
    }

    // A new launch: the secret store is chosen afresh, telemetry starts (reading the client id),
    // then the session is made, as the application entry does it.
    void launch()
    {
        SecretStore::overrideForTesting(nullptr);
        f.log = std::make_unique<LogCapture>();
        f.analytics->events.clear();
        f.telemetry = std::make_unique<TelemetryManager>(f.analytics, nullptr);
        configureTelemetryNow(*f.telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        f.session = f.newSession();
    }

    // The end of a launch: the session goes and its engine lets go of the store.
    void quit()
    {
        f.session.reset();
        QCoreApplication::processEvents();
    }

    bool countedAsAnotherInstall() const
    {
        return !f.analytics->named("app_installed").isEmpty() || !f.analytics->named("app_reinstalled").isEmpty()
            || !f.analytics->named("device_swapped").isEmpty();
    }

private slots:
    void init()
    {
        SecretStore::overrideForTesting(nullptr);
        if (!secretService.start())
            QSKIP(qPrintable("no private Secret Service could be started: " + secretService.failureReason()));
        // The keyring exists now; launches without it find the bus but no Secret Service on it.
        secretService.stopSecretService();
        QVERIFY(f.setUp());
    }

    void cleanup()
    {
        f.tearDown();
        SecretStore::overrideForTesting(nullptr);
    }

    void secretsFollowTheInstallationAcrossBackends()
    {
        // 1. No Secret Service: pair, with everything secret in the owner-only file.
        launch();
        QCOMPARE(modeOfStandard(), SecretStoreRouter::Mode::File);
        f.registrar->scriptRedeem(pairingCode, {FakeRegistrar::credentials(f.gateway->url().toString(), f.user, f.device, f.token)});
        awaitTask(f.session->redeemPairingCode(pairingCode));
        QCOMPARE(f.session->connectionState(), ConnectionState::connected());
        QVERIFY(f.gateway->waitForFrames("sync_start"));

        FileSecretStore file(FileSecretStore::defaultDirectory());
        const std::optional<QString> clientId = InstallIdentity::readClientId();
        QVERIFY(clientId);
        const std::optional<QByteArray> storeKey = file.find(storeKeyKey());
        QVERIFY(storeKey);
        QCOMPARE(file.find(tokenKey()), std::optional(f.token.toUtf8()));
        QCOMPARE(file.accounts(InstallIdentity::keychainService()), QStringList{InstallIdentity::clientIdAccount});
        // Emptied only when a fresh store key is made.
        const QString marker = SessionFixture::cryptoStorePath() + "/kept-across-launches";
        QFile markerFile(marker);
        QVERIFY(markerFile.open(QIODevice::WriteOnly));
        markerFile.close();
        quit();

        // 2. A Secret Service answers: the credentials, the client id and the store key are found
        // there after being moved out of the file, and the session connects with them.
        QVERIFY(secretService.start());
        launch();
        QCOMPARE(modeOfStandard(), SecretStoreRouter::Mode::SecretService);
        QCOMPARE(f.log->startingWith("🔐 moved "),
                 QStringList{"🔐 moved 3 secret item(s) from the owner-only file " + itemsFile() + " into the Secret Service"});
        QVERIFY(!f.log->contains("🪪 minted client_id"));
        QVERIFY(!countedAsAnotherInstall());
        QCOMPARE(InstallIdentity::readClientId(), clientId);
        QVERIFY(!QFile::exists(itemsFile()));
        {
            const auto keyring = SecretServiceModule::connect();
            QVERIFY(keyring);
            QCOMPARE(keyring->find(tokenKey()), std::optional(f.token.toUtf8()));
            QCOMPARE(keyring->find(storeKeyKey()), storeKey);
            QCOMPARE(keyring->find(InstallIdentity::keychainQuery()), std::optional(clientId->toUtf8()));
        }
        QVERIFY(f.connectStored());
        QVERIFY(QFile::exists(marker));
        const int connections = f.gateway->connectionCount();
        quit();

        // 3. No Secret Service after the move: the secrets are out of reach, not missing. No
        // pairing, no new store key or client id, the engine store untouched, nothing in the file.
        secretService.stopSecretService();
        const QMap<QString, QByteArray> storeBefore = folderContents(SessionFixture::cryptoStorePath());
        QVERIFY(storeBefore.contains("kept-across-launches"));
        launch();
        QCOMPARE(modeOfStandard(), SecretStoreRouter::Mode::Unavailable);
        QVERIFY(awaitTask(MatrixCredentialStore::loadCredentials()).isKeyringUnanswered());
        QVERIFY(!awaitTask(f.session->restoreFromDisk()));
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), ConnectionState::failed(MatrixCredentialStore::keyringUnanswered));
        QCOMPARE(f.gateway->connectionCount(), connections);
        QVERIFY(!countedAsAnotherInstall());
        QVERIFY(!QFile::exists(itemsFile()));
        QCOMPARE(folderContents(SessionFixture::cryptoStorePath()), storeBefore);
        QStringList lines = f.log->messages(AppLog::Level::Info);
        lines.removeIf([](const QString &line) { return line.startsWith("📊 "); });
        QCOMPARE(lines, (QStringList{"🔐 the secrets are kept in the Secret Service, which does not answer on the "
                                     "session bus; staying offline until it does",
                                     "🔐 connect waits: the keyring holding the access token did not answer",
                                     "🔌 connection: disconnected → failed(\"" + MatrixCredentialStore::keyringUnanswered
                                         + "\")"}));
        quit();

        // The next launch with a Secret Service connects with what it holds.
        QVERIFY(secretService.start());
        launch();
        QCOMPARE(modeOfStandard(), SecretStoreRouter::Mode::SecretService);
        QVERIFY(f.log->startingWith("🔐 moved ").isEmpty());
        QCOMPARE(InstallIdentity::readClientId(), clientId);
        QVERIFY(!countedAsAnotherInstall());
        QVERIFY(f.connectStored());
        QCOMPARE(f.gateway->connectionCount(), connections + 1);
        QVERIFY(QFile::exists(marker));

        // 4. Sign-out: neither backend keeps the token, not even one a cut-short move left in the file.
        QVERIFY(file.save(tokenKey(), f.token.toUtf8()));
        awaitTask(f.session->signOut());
        QCOMPARE(awaitTask(MatrixCredentialStore::loadCredentials()).outcome, MatrixCredentialStore::Loaded::Outcome::NotStored);
        QVERIFY(!file.find(tokenKey()));
        QVERIFY(file.accounts(MatrixCredentialStore::tokenService).isEmpty());
        const auto keyring = SecretServiceModule::connect();
        QVERIFY(keyring);
        QVERIFY(!keyring->find(tokenKey()));
        QVERIFY(keyring->accounts(MatrixCredentialStore::tokenService).isEmpty());
        QVERIFY(!keyring->find(storeKeyKey()));
        quit();
    }
};

QTEST_GUILESS_MAIN(TestSecretStoreLaunches)
#include "tst_secretstorelaunches.moc"
