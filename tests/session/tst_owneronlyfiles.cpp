/*
 * Checks the permission bits left on disk after a simulated start and session. Each data row gets
 * its own four XDG folders, optionally seeded with loose modes. The instance claim and the
 * securing of the folders then run before anything is written. Settings, log, model store,
 * credentials and engine store are written through the app's own classes, and a recursive walk
 * compares the mode of each entry found with 0700 or 0600.
 */
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/PrivateFolders.h"
#include "gateway/MatrixCredentialStore.h"
#include "gateway/MatrixEnvironment.h"
#include "platform/FileSecretStore.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/UserDefaults.h"
#include "session/EngineMachine.h"
#include "store/ModelContainer.h"
#include "store/ResilientModelContainer.h"

#include "FileModes.h"
#include "StoredCredentials.h"
#include "TestHome.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// What the app leaves on disk once it has started and been used: whatever was there before, every
// folder of its own is 0700 and every file 0600.
class TestOwnerOnlyFiles : public QObject
{
    Q_OBJECT

    TestHome home;
    // Gives each data row a base folder of its own ("/round1", then "/round2"), so what one row
    // wrote is not the starting state of the next.
    int round = 0;

private slots:
    void afterStartEverythingIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("leftOpen");
        QTest::newRow("fresh install") << false;
        QTest::newRow("folders an older build left 0755, files 0644") << true;
    }

    void afterStartEverythingIsOwnerOnly()
    {
        QFETCH(bool, leftOpen);
        const QString base = home.path() + QStringLiteral("/round%1").arg(++round);
        // The variables change before the row's first AppPaths call, so that the roots below lie
        // inside this row's base.
        qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
        qputenv("XDG_STATE_HOME", (base + "/state").toUtf8());
        qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
        qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
        const QStringList roots{AppPaths::dataDirectory(), AppPaths::stateDirectory(), AppPaths::configDirectory(),
                                AppPaths::cacheDirectory()};
        // Spelled out by hand and compared below with the folder MatrixEnvironment returns, so the
        // folder seeded at 0755 is the very one the engine opens.
        const QString cryptoStore = AppPaths::dataDirectory() + "/com.brisklab.kestrelmb/matrix-crypto";
        if (leftOpen) {
            for (const QString &root : roots)
                QVERIFY(FileModes::makeFolder(root, 0755));
            QVERIFY(FileModes::makeFolder(AppPaths::logsDirectory(), 0755));
            QVERIFY(FileModes::makeFolder(AppPaths::cacheDirectory() + "/kestrel9/qmlcache", 0755));
            QVERIFY(FileModes::makeFolder(cryptoStore, 0755));
            QVERIFY(FileModes::makeFile(AppPaths::configDirectory() + "/kestrel9.ini",
                                        "[General]\nkestrel9.analytics.appDeviceId=d\n", 0644));
            QVERIFY(FileModes::makeFile(AppPaths::logsDirectory() + "/kestrel9.log", "older lines\n", 0644));
            // Nothing later in this test names this file, so the 0600 expected of it has to come
            // from tightening a file that already exists, not from the mode chosen at creation.
            QVERIFY(FileModes::makeFile(AppPaths::cacheDirectory() + "/kestrel9/qmlcache/x.qmlc", "cache", 0644));
        }

        // Start, in the order the app runs it.
        SingleInstanceGuard instance(AppPaths::dataDirectory());
        QCOMPARE(instance.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        PrivateFolders::secureAppFolders();

        // Then what a session writes.
        UserDefaults::standard().setValue("kestrel9.syncPos.@alice:example.org", "p1");
        AppLog::info("🔐 started");
        // The log line may still be queued when info() returns; without the wait the walk could
        // run before the log is written.
        AppLog::waitForPendingWrites();
        auto container = makeResilientModelContainer();
        // Has to come before the save below, so that the credentials land as files under the data
        // root, where the walk finds them.
        SecretStore::overrideForTesting(std::make_shared<FileSecretStore>(AppPaths::dataDirectory() + "/keyring"));
        saveCredentialsNow({"tok", "@alice:example.org", "ALICEDEV", "ws://127.0.0.1:9/gw"});
        {
            const QString storePath = MatrixEnvironment::storeDirectory(
                MatrixEnvironment::SearchPathDirectory::ApplicationSupport, "matrix-crypto");
            QCOMPARE(storePath, cryptoStore);
            // The machine lives only in this block and is destroyed before the walk starts.
            EngineMachine machine("@alice:example.org", "ALICEDEV", storePath,
                                  QByteArray(EngineMachine::storeKeyLength, 'k'));
            const QJsonArray requests = QJsonDocument::fromJson(machine.outgoingRequests()).array();
            // Guards the first() calls below, which need a non-empty array.
            QVERIFY(!requests.isEmpty());
            machine.markRequestAsSent(requests.first().toObject().value("request_id").toString(),
                                      EngineMachine::RequestKind(requests.first().toObject().value("kind").toInt()),
                                      R"({"one_time_key_counts":{"signed_curve25519":50}})");
        }

        int folders = 0;
        int files = 0;
        for (const QString &root : roots) {
            // The iterator returns what lies inside a root but not the root itself, so that is
            // checked separately.
            QCOMPARE(FileModes::of(root), 0700);
            // Without Hidden, names that start with a dot would be skipped and their modes go
            // unjudged.
            QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
            while (entries.hasNext()) {
                const QString path = entries.next();
                const bool folder = entries.fileInfo().isDir();
                (folder ? folders : files) += 1;
                // The message shows the mode in base 8, so a file left at 0644 reads "644" after
                // its path.
                QVERIFY2(FileModes::of(path) == (folder ? 0700 : 0600),
                         qPrintable(path + QStringLiteral(": %1").arg(FileModes::of(path), 0, 8)));
            }
        }
        // The walk saw what it is meant to judge: the settings, log, store, credentials and engine files.
        QVERIFY2(files >= 8, qPrintable(QString::number(files)));
        // The four roots are not in this count, so at least three subfolders must exist.
        QVERIFY(folders >= 3);

        container.reset();
        // Lifts the override so the next row does not begin with a store that points at this
        // round's keyring.
        SecretStore::overrideForTesting(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestOwnerOnlyFiles)
#include "tst_owneronlyfiles.moc"
