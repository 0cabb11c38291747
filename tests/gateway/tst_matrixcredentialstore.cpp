/*
 * Tests how Matrix credentials are saved, loaded and deleted when they are split between two
 * places: a JSON file with the user, device and gateway URL, and a secret store item with the
 * access token. The tests work in a temporary home and swap the secret store through
 * SecretStore::overrideForTesting, either for a file store or for a memory store that can be told
 * to refuse writes or leave reads unanswered. A recurring rule is that a save which fails halfway
 * leaves the previous credentials loadable. Another is that a token out of reach is told apart
 * from no token at all.
 */
#include "gateway/MatrixCredentialStore.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "protocol/SharedCredentials.h"
#include "core/BundleInfo.h"
#include "platform/FileSecretStore.h"
#include "platform/SecretStoreRouter.h"

#include "AwaitTask.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "MemorySecretStore.h"
#include "TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The two differ in user and device, so their tokens live under different secret store accounts:
// "@u:s|DEV" and "@v:s|OTHER".
const MatrixCredentialStore::Stored deviceA{"syt_token_of_device_a", "@u:s", "DEV", "ws://127.0.0.1:9/gw"};
const MatrixCredentialStore::Stored deviceB{"syt_token_of_device_b", "@v:s", "OTHER", "wss://gw.example.org/ws"};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns from this helper only, so after a failed open the calling test goes on, already
// marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Keeps just the permission bits. A failed stat gives 0, which matches neither of the expected
// modes 0600 and 0700.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Waits for the save to finish. An AppError thrown by the task comes out of awaitTask, which
// saveError relies on.
void save(const MatrixCredentialStore::Stored &credentials)
{
    awaitTask(MatrixCredentialStore::saveCredentials(credentials));
}

// Turns a failed save into a value the test can inspect; nothing is returned on success.
// Exceptions of other types are not caught and so are not mistaken for a storage failure.
std::optional<AppError> saveError(const MatrixCredentialStore::Stored &credentials)
{
    try {
        save(credentials);
    } catch (const AppError &error) {
        return error;
    }
    return std::nullopt;
}

MatrixCredentialStore::Loaded loaded()
{
    return awaitTask(MatrixCredentialStore::loadCredentials());
}

// The credentials a load finds; none for anything else.
std::optional<MatrixCredentialStore::Stored> load()
{
    return loaded().value();
}

} // namespace

// These let the types serve as columns of the data tables. The commas-free spelling matters, as
// the macro takes a single argument.
Q_DECLARE_METATYPE(std::optional<MatrixCredentialStore::Stored>)
Q_DECLARE_METATYPE(MatrixCredentialStore::Stored)
Q_DECLARE_METATYPE(std::optional<MatrixCredentialStore::FileContents>)
Q_DECLARE_METATYPE(MatrixCredentialStore::Loaded::Outcome)

class TestMatrixCredentialStore : public QObject
{
    Q_OBJECT

    TestHome home;
    // The same object is installed as the secret store, so tests can look at the stored items
    // directly, past the code under test.
    std::shared_ptr<FileSecretStore> secrets;

    // Builds the expected path by hand, so that saveThenLoad can compare it with
    // credentialsFilePath(). The bundle identifier must have a value, since it is dereferenced
    // without a check.
    QString filePath() const
    {
        return home.dataHome() + "/kestrel9/" + *BundleInfo::string(BundleInfo::identifierKey) + "/matrix-session.json";
    }

private slots:
    // Runs before each test function and data row. The home and its keyring directory are shared
    // by the whole class, so leftovers of earlier tests are cleared here. Only the two credential
    // services are emptied; a test that stores under another service has to clean up itself.
    // Installing the file store again also undoes a memory store left by the previous test.
    void init()
    {
        QFile::remove(filePath());
        secrets = std::make_shared<FileSecretStore>(home.path() + "/keyring");
        secrets->removeAll(MatrixCredentialStore::tokenService);
        secrets->removeAll(SharedCredentials::service);
        SecretStore::overrideForTesting(secrets);
    }

    void cleanupTestCase() { SecretStore::overrideForTesting(nullptr); }

    void saveThenLoad()
    {
        LogCapture log;
        save(deviceA);

        QCOMPARE(MatrixCredentialStore::credentialsFilePath(), filePath());
        QCOMPARE(load(), std::optional(deviceA));

        // The file holds the three public values and nothing else; the token is in the secret store only.
        const QByteArray bytes = readFile(filePath());
        QCOMPARE(QJsonDocument::fromJson(bytes).object(),
                 (QJsonObject{{"userId", "@u:s"}, {"deviceId", "DEV"}, {"gatewayURL", "ws://127.0.0.1:9/gw"}}));
        QVERIFY(!bytes.contains(deviceA.accessToken.toUtf8()));
        // The account name joins user and device with a bar.
        QCOMPARE(secrets->accounts(MatrixCredentialStore::tokenService), QStringList{"@u:s|DEV"});
        QCOMPARE(secrets->find({MatrixCredentialStore::tokenService, "@u:s|DEV"}), std::optional(QByteArray("syt_token_of_device_a")));

        QCOMPARE(modeOf(filePath()), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(filePath()).path()), mode_t(0700));

        // Compares the whole log, so a second line or one that mentions the token would fail.
        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials saved for @u:s"});
    }

    void saveReplacesTheOtherDevice()
    {
        save(deviceA);
        save(deviceB);

        QCOMPARE(load(), std::optional(deviceB));
        // Saving another device also removes the token item of the one before; otherwise a token
        // nobody loads any more would stay behind.
        QCOMPARE(secrets->accounts(MatrixCredentialStore::tokenService), QStringList{"@v:s|OTHER"});
    }

    void olderFileWithTheTokenIsConverted()
    {
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        // The older form keeps the token in the file. The unknown key "extra" must not stop it
        // from loading, and the wide mode 0644 set next must be narrowed by the rewrite.
        writeFile(filePath(), "{\"accessToken\":\"syt_token_of_device_a\",\"userId\":\"@u:s\",\"deviceId\":\"DEV\","
                              "\"gatewayURL\":\"ws://127.0.0.1:9/gw\",\"extra\":1}");
        ::chmod(QFile::encodeName(filePath()).constData(), 0644);
        LogCapture log;

        // The load itself does the conversion: it moves the token to the secret store, then
        // rewrites the file without it.
        QCOMPARE(load(), std::optional(deviceA));

        const QJsonObject rewritten = QJsonDocument::fromJson(readFile(filePath())).object();
        QVERIFY(!rewritten.contains("accessToken"));
        QCOMPARE(rewritten.value("userId").toString(), "@u:s");
        QCOMPARE(modeOf(filePath()), mode_t(0600));
        QCOMPARE(secrets->find({MatrixCredentialStore::tokenService, "@u:s|DEV"}), std::optional(QByteArray("syt_token_of_device_a")));
        // The second load can no longer take the token from the file, so it proves that the item
        // in the secret store is used.
        QCOMPARE(load(), std::optional(deviceA));
        QVERIFY(log.messages().isEmpty());
    }

    void conversionNeverLosesTheToken()
    {
        // With writes refused, the conversion cannot put the token anywhere else. The load must
        // still succeed from the file, and the file must stay byte for byte as it was, because it
        // holds the only copy.
        auto refusing = std::make_shared<MemorySecretStore>();
        refusing->refuseWrites = true;
        SecretStore::overrideForTesting(refusing);
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        const QByteArray legacy = "{\"accessToken\":\"syt_token_of_device_a\",\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://127.0.0.1:9/gw\"}";
        writeFile(filePath(), legacy);

        QCOMPARE(load(), std::optional(deviceA));
        // The secret store did not take the token, so the file keeps it.
        QCOMPARE(readFile(filePath()), legacy);
    }

    void unusableContentLoadsAsNothing_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<bool>("tokenItem");

        const QByteArray good = "{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://127.0.0.1:9/gw\"}";
        // The token item is present in the rows where the file is missing or malformed, so only
        // the file can be the reason that nothing loads. The rows without the item test the
        // opposite half.
        QTest::newRow("no file") << std::optional<QByteArray>() << true;
        QTest::newRow("no token item") << std::optional(good) << false;
        QTest::newRow("gatewayURL is a number")
            << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":5}") << true;
        QTest::newRow("deviceId missing") << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"gatewayURL\":\"ws://h\"}") << true;
        // An accessToken that is a number does not count as a token, and there is no item to fall
        // back on.
        QTest::newRow("accessToken of the wrong type, no item")
            << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://h\",\"accessToken\":1}")
            << false;
        QTest::newRow("not JSON") << std::optional<QByteArray>("{\"userId\":") << true;
        QTest::newRow("an array") << std::optional<QByteArray>("[]") << true;
        QTest::newRow("empty") << std::optional<QByteArray>("") << true;
    }

    void unusableContentLoadsAsNothing()
    {
        // The optional tells a missing file from an empty one: no value writes nothing, while an
        // empty array creates a file of zero bytes.
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(bool, tokenItem);
        if (file) {
            QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
            writeFile(filePath(), *file);
        }
        if (tokenItem)
            QVERIFY(secrets->save({MatrixCredentialStore::tokenService, "@u:s|DEV"}, "syt_token_of_device_a"));
        LogCapture log;

        QCOMPARE(load(), std::optional<MatrixCredentialStore::Stored>());
        QVERIFY(log.messages().isEmpty());
    }

    void failedTokenWriteKeepsThePrevious()
    {
        auto memory = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(memory);
        save(deviceA);
        // Writes are refused only after device A is in place, so there is something to preserve
        // when saving device B fails.
        memory->refuseWrites = true;
        LogCapture log;

        const auto error = saveError(deviceB);

        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Storage);
        QVERIFY2(error->message().startsWith("matrix credentials write: "), qPrintable(error->message()));
        QCOMPARE(load(), std::optional(deviceA));
        QVERIFY(log.messages().isEmpty());
    }

    void failedFileWriteKeepsThePrevious_data()
    {
        QTest::addColumn<MatrixCredentialStore::Stored>("replacement");
        QTest::newRow("another device") << deviceB;
        // Same device means same account, so the new token overwrites the old item. Undoing the
        // save must then put the old value back, while for another device it must remove the item
        // that was added.
        MatrixCredentialStore::Stored sameDevice = deviceA;
        sameDevice.accessToken = "syt_new_token_of_device_a";
        QTest::newRow("the same device with a new token") << sameDevice;
    }

    void failedFileWriteKeepsThePrevious()
    {
        QFETCH(MatrixCredentialStore::Stored, replacement);
        // The memory store is not affected by a file-size limit, so the token write goes through
        // and the failure falls on the file step that follows.
        auto memory = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(memory);
        save(deviceA);

        // A file-size limit makes the write fail the way a full disk would, even for root. The log
        // writer must be idle first, or its file would hit the limit too.
        AppLog::waitForPendingWrites();
        std::optional<AppError> error;
        {
            // The 16 bytes are far fewer than the credentials file needs. The block keeps the
            // limit to the save alone, so that it is gone before the checks below run.
            FileSizeLimit limit(16);
            error = saveError(replacement);
        }

        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Storage);
        QVERIFY2(error->message().startsWith("matrix credentials write: "), qPrintable(error->message()));
        QCOMPARE(load(), std::optional(deviceA));
        // Exactly the old token item: the one the failed save added (or changed) is taken back.
        QCOMPARE(memory->accounts(MatrixCredentialStore::tokenService), QStringList{"@u:s|DEV"});
        // The account name alone would not show the difference for the same device; the value must
        // be the old token again, not the new one.
        QCOMPARE(memory->find(MatrixCredentialStore::tokenKey("@u:s", "DEV")), std::optional(QByteArray("syt_token_of_device_a")));
        QCOMPARE(memory->size(), 1);
    }

    // A keyring that does not answer is not "nothing stored": onboarding is for installations
    // without a pairing, not for those whose token is out of reach for now.
    void anUnansweredKeyringIsNotNothingStored_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("tokenItem");
        QTest::addColumn<bool>("outOfReach");
        QTest::addColumn<MatrixCredentialStore::Loaded::Outcome>("outcome");
        using Outcome = MatrixCredentialStore::Loaded::Outcome;
        QTest::newRow("credentials load") << true << true << false << Outcome::Found;
        QTest::newRow("nothing stored") << false << false << false << Outcome::NotStored;
        QTest::newRow("file without a token item") << true << false << false << Outcome::NotStored;
        // With a file present, the keyring is asked for its token, and no answer is an outcome of
        // its own, distinct from the row above, where it answers that there is no item.
        QTest::newRow("file, keyring locked") << true << true << true << Outcome::KeyringUnanswered;
        // Without a file there is no user or device to look up, so the result is NotStored
        // whatever state the keyring is in.
        QTest::newRow("no file, keyring locked") << false << true << true << Outcome::NotStored;
    }

    void anUnansweredKeyringIsNotNothingStored()
    {
        QFETCH(bool, file);
        QFETCH(bool, tokenItem);
        QFETCH(bool, outOfReach);
        QFETCH(MatrixCredentialStore::Loaded::Outcome, outcome);
        auto keyring = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(keyring);
        if (file) {
            QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
            writeFile(filePath(), MatrixCredentialStore::fileBytes(deviceA));
        }
        if (tokenItem)
            QVERIFY(keyring->save(MatrixCredentialStore::tokenKey(deviceA.userId, deviceA.deviceId), "syt_token_of_device_a"));
        // Set after the item is saved, so the token does exist and only reading it goes
        // unanswered.
        keyring->unansweredReads = outOfReach;
        const QByteArray fileBefore = readFile(filePath());

        QCOMPARE(loaded().outcome, outcome);
        // Nothing stored was touched.
        QCOMPARE(readFile(filePath()), fileBefore);
        // Guards against a load that tidies up: a locked keyring or a missing half must not lead
        // to deleting the other half.
        QCOMPARE(keyring->size(), tokenItem ? 1 : 0);
    }

    // With a Secret Service that did not answer at all in this run, the secrets are out of reach too.
    void aSecretServiceOutOfReachIsNoAnswer()
    {
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        writeFile(filePath(), MatrixCredentialStore::fileBytes(deviceA));
        // The token is placed in the file store on purpose. The record names the secret service,
        // so the router must report no answer instead of quietly reading the token from the other
        // store.
        QVERIFY(secrets->save(MatrixCredentialStore::tokenKey(deviceA.userId, deviceA.deviceId), "syt_token_of_device_a"));
        const QString record = home.path() + "/secret-store-backend";
        writeFile(record, "secret-service\n");
        SecretStore::overrideForTesting(std::make_shared<SecretStoreRouter>(nullptr, secrets, record));
        QVERIFY(loaded().isKeyringUnanswered());
    }

    // A token the desktop's keyring does not take fails the save with what to do about it; the
    // previous credentials stay, and nothing goes anywhere else.
    void aRefusedKeyringSaveSaysWhatToDo()
    {
        auto keyring = std::make_shared<MemorySecretStore>();
        // Marks the memory store as the desktop keyring, which is what brings up the message with
        // advice for the person.
        keyring->secretService = true;
        SecretStore::overrideForTesting(keyring);
        save(deviceA);
        keyring->refuseWrites = true;

        const auto error = saveError(deviceB);
        QVERIFY(error);
        QCOMPARE(error->userMessage(), "Storage error: your desktop keyring did not save the sign-in — unlock it (or create "
                                       "a keyring) and pair again.");
        QCOMPARE(load(), std::optional(deviceA));
        QCOMPARE(keyring->size(), 1);
        // The refused token must not end up in the file store as a fallback either.
        QVERIFY(!QFile::exists(FileSecretStore::defaultDirectory() + "/items.json"));
    }

    void fileContents_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<MatrixCredentialStore::FileContents>>("contents");
        using Contents = MatrixCredentialStore::FileContents;
        // What fileBytes writes can be read back, and the token is absent because it is never put
        // into the file.
        QTest::newRow("as written") << MatrixCredentialStore::fileBytes(deviceA)
                                    << std::optional(Contents{"@u:s", "DEV", "ws://127.0.0.1:9/gw", std::nullopt});
        QTest::newRow("older form with the token")
            << QByteArray("{\"accessToken\":\"t\",\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://h\"}")
            << std::optional(Contents{"@u:s", "DEV", "ws://h", QString("t")});
        // A token of the wrong type is merely treated as absent and the other fields still load,
        // whereas a wrong type for userId rejects the whole file.
        QTest::newRow("token of another type is no token")
            << QByteArray("{\"accessToken\":null,\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://h\"}")
            << std::optional(Contents{"@u:s", "DEV", "ws://h", std::nullopt});
        QTest::newRow("userId of another type") << QByteArray("{\"userId\":1,\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://h\"}")
                                                << std::optional<Contents>();
        QTest::newRow("a string") << QByteArray("\"x\"") << std::optional<Contents>();
    }

    void fileContents()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<MatrixCredentialStore::FileContents>, contents);
        QCOMPARE(MatrixCredentialStore::parseFile(bytes), contents);
    }

    void deleteRemovesEverything()
    {
        save(deviceA);
        // This item belongs to no credentials file, so deleting only the account named in the file
        // would leave it behind; the service has to be emptied as a whole. The same goes for the
        // two shared items below, one of which belongs to a different user.
        QVERIFY(secrets->save({MatrixCredentialStore::tokenService, "@stray:s|X"}, "stray"));
        QVERIFY(secrets->save({SharedCredentials::service, "@u:s|DEV"}, "shared-a"));
        QVERIFY(secrets->save({SharedCredentials::service, "@w:s|W"}, "shared-b"));
        // An item under another service must survive, which shows that the deletion is limited to
        // the credential services.
        const SecretStore::Key unrelated{"com.brisklab.kestrel9.analytics.test", "client_id"};
        QVERIFY(secrets->save(unrelated, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
        LogCapture log;

        awaitTask(MatrixCredentialStore::deleteCredentials());

        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(secrets->accounts(MatrixCredentialStore::tokenService).isEmpty());
        QVERIFY(secrets->accounts(SharedCredentials::service).isEmpty());
        QVERIFY(secrets->find(unrelated));
        QCOMPARE(load(), std::optional<MatrixCredentialStore::Stored>());
        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials deleted"});
        // init() does not clear this service, so the item would otherwise stay in the keyring
        // directory for later tests.
        secrets->remove(unrelated);
    }

    // Deleting is repeatable: with neither file nor items it still completes without an error and
    // logs the same line.
    void deleteWithNothingStored()
    {
        LogCapture log;
        awaitTask(MatrixCredentialStore::deleteCredentials());
        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials deleted"});
    }
};

QTEST_GUILESS_MAIN(TestMatrixCredentialStore)
#include "tst_matrixcredentialstore.moc"
