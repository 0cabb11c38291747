#include "SessionTestFixture.h"

#include "platform/AsyncSecretStore.h"
#include "platform/FileSecretStore.h"

#include "SecretServiceStandIn.h"
#include "FolderContents.h"
#include "TestHome.h"

#include <QFile>
#include <QMap>

namespace {

const QByteArray pairingCode = "123456";
const QString refusedSave = QStringLiteral("Storage error: your desktop keyring did not save the sign-in — unlock it (or "
                                           "create a keyring) and pair again.");

} // namespace

// The session over a desktop keyring (a Secret Service stand-in) that is locked and whose prompt
// the user dismisses: a pairing fails with what to do about it and leaves nothing anywhere else;
// a start keeps the pairing and everything stored, and does not connect.
class TestLockedKeyring : public QObject
{
    Q_OBJECT

    TestHome home; // first: it points the session bus at nowhere until the stand-in's starts
    SecretServiceStandIn standIn;
    SessionFixture f;

    static QString itemsFile() { return FileSecretStore::defaultDirectory() + "/items.json"; }

    // A start of the application: the secret store is chosen afresh (the keyring's earlier "no"
    // to an unlock is forgotten), then the session is made.
    void start()
    {
        SecretStore::overrideForTesting(nullptr);
        f.session = f.newSession();
    }

    void pair()
    {
        f.registrar->scriptRedeem(pairingCode, {FakeRegistrar::credentials(f.gateway->url().toString(), f.user, f.device, f.token)});
        awaitTask(f.session->redeemPairingCode(pairingCode));
    }

private slots:
    void initTestCase()
    {
        if (!standIn.start())
            QSKIP(qPrintable("no Secret Service stand-in: " + standIn.failureReason()));
    }

    void init()
    {
        standIn.setLocked(false);
        standIn.setPromptAnswer(SecretServiceStandIn::PromptAnswer::Complete);
        SecretStore::overrideForTesting(nullptr);
        QVERIFY(f.setUp());
    }

    void cleanup()
    {
        standIn.setLocked(false);
        f.tearDown();
        SecretStore::overrideForTesting(nullptr);
    }

    // A save whose unlock prompt is dismissed: the pairing fails with the keyring's text, the
    // technical reason goes to the log, and nothing is written to the owner-only file instead.
    void aDismissedSaveFailsThePairing()
    {
        const int items = standIn.itemCount();
        standIn.setLocked(true);
        standIn.setPromptAnswer(SecretServiceStandIn::PromptAnswer::Dismiss);

        pair();

        QCOMPARE(f.session->connectionState(), ConnectionState::failed(refusedSave));
        QCOMPARE(f.analytics->named("pairing_failed").size(), 1);
        QCOMPARE(f.analytics->named("pairing_failed").first().properties.value("reason").toString(), refusedSave);
        QVERIFY2(f.log->contains("🔐 Secret Service: storing an item failed: the keyring prompt was dismissed"),
                 qPrintable(f.log->messages().join('\n')));
        QVERIFY(!QFile::exists(itemsFile()));
        QVERIFY(!QFile::exists(MatrixCredentialStore::credentialsFilePath()));
        QCOMPARE(standIn.itemCount(), items);
        QCOMPARE(f.gateway->connectionCount(), 0);
        for (const QString &line : f.log->messages())
            QVERIFY2(!line.contains(f.token), qPrintable(line));
    }

    // A start whose unlock prompt is dismissed: still paired, nothing deleted, no connect, and the
    // shell is told the keyring did not answer. Unlocked, the next try connects.
    void aDismissedUnlockAtStartKeepsThePairing()
    {
        pair();
        QCOMPARE(f.session->connectionState(), ConnectionState::connected());
        QVERIFY(f.gateway->waitForFrames("sync_start"));
        QFile marker(SessionFixture::cryptoStorePath() + "/kept");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        f.session.reset();
        QCoreApplication::processEvents();
        const QMap<QString, QByteArray> storedBefore = folderContents(home.dataHome());
        const int items = standIn.itemCount();
        const int connections = f.gateway->connectionCount();

        standIn.setLocked(true);
        standIn.setPromptAnswer(SecretServiceStandIn::PromptAnswer::Dismiss);
        const int promptsBefore = standIn.promptsShown();
        start();
        QVERIFY(awaitTask(MatrixCredentialStore::loadCredentials()).isKeyringUnanswered());
        QVERIFY(!awaitTask(f.session->restoreFromDisk()));
        awaitTask(f.session->connectGateway());
        QCOMPARE(f.session->connectionState(), ConnectionState::failed(MatrixCredentialStore::keyringUnanswered));
        QCOMPARE(f.gateway->connectionCount(), connections);
        QCOMPARE(folderContents(home.dataHome()), storedBefore);
        QCOMPARE(standIn.itemCount(), items);
        QVERIFY(!QFile::exists(itemsFile()));
        // One dismissal is the user's answer for this run: later reads do not ask again.
        QCOMPARE(standIn.promptsShown(), promptsBefore + 1);

        // "Try again", and this time the user unlocks.
        standIn.setPromptAnswer(SecretServiceStandIn::PromptAnswer::Complete);
        awaitTask(AsyncSecretStore::allowUnlockPrompts());
        QVERIFY(awaitTask(MatrixCredentialStore::loadCredentials()).isFound());
        awaitTask(f.session->connectGateway());
        QTRY_COMPARE(f.session->connectionState(), ConnectionState::connected());
        QVERIFY(QFile::exists(SessionFixture::cryptoStorePath() + "/kept"));
    }
};

QTEST_GUILESS_MAIN(TestLockedKeyring)
#include "tst_lockedkeyring.moc"
