#include "gateway/MatrixCredentialStore.h"

#include "core/AppError.h"
#include "core/AppLog.h"
#include "protocol/SharedCredentials.h"
#include "core/BundleInfo.h"
#include "platform/FileSecretStore.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

const MatrixCredentialStore::Stored deviceA{"syt_token_of_device_a", "@u:s", "DEV", "ws://127.0.0.1:9/gw"};
const MatrixCredentialStore::Stored deviceB{"syt_token_of_device_b", "@v:s", "OTHER", "wss://gw.example.org/ws"};

// A store kept in memory that can be told to refuse writes, to show what a failing keychain does.
class MemorySecretStore : public SecretStore
{
public:
    bool refuseWrites = false;

    AddResult add(const Key &key, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        if (refuseWrites)
            return AddResult::Failed;
        if (m_items.contains(id(key)))
            return AddResult::Duplicate;
        m_items.insert(id(key), data);
        return AddResult::Added;
    }
    bool update(const Key &key, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        if (refuseWrites || !m_items.contains(id(key)))
            return false;
        m_items.insert(id(key), data);
        return true;
    }
    std::optional<QByteArray> find(const Key &key) override
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_items.constFind(id(key));
        return it == m_items.constEnd() ? std::nullopt : std::optional(*it);
    }
    bool remove(const Key &key) override
    {
        std::lock_guard lock(m_mutex);
        return m_items.remove(id(key)) > 0;
    }
    bool removeAll(const QString &service) override
    {
        for (const QString &account : accounts(service))
            remove({service, account});
        return true;
    }
    QStringList accounts(const QString &service) override
    {
        std::lock_guard lock(m_mutex);
        QStringList result;
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
            if (it.key().first == service)
                result.append(it.key().second);
        }
        return result;
    }

private:
    static QPair<QString, QString> id(const Key &key) { return {key.service, key.account}; }
    std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

std::optional<AppError> saveError(const MatrixCredentialStore::Stored &credentials)
{
    try {
        MatrixCredentialStore::saveCredentials(credentials);
    } catch (const AppError &error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<MatrixCredentialStore::Stored>)

class TestMatrixCredentialStore : public QObject
{
    Q_OBJECT

    TestHome home;
    std::shared_ptr<FileSecretStore> secrets;

    QString filePath() const
    {
        return home.dataHome() + "/kestrel9/" + *BundleInfo::string(BundleInfo::identifierKey) + "/matrix-session.json";
    }

private slots:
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
        MatrixCredentialStore::saveCredentials(deviceA);

        QCOMPARE(MatrixCredentialStore::credentialsFilePath(), filePath());
        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));

        // The file holds the three public values and nothing else; the token is in the secret store only.
        const QByteArray bytes = readFile(filePath());
        QCOMPARE(QJsonDocument::fromJson(bytes).object(),
                 (QJsonObject{{"userId", "@u:s"}, {"deviceId", "DEV"}, {"gatewayURL", "ws://127.0.0.1:9/gw"}}));
        QVERIFY(!bytes.contains(deviceA.accessToken.toUtf8()));
        QCOMPARE(secrets->accounts(MatrixCredentialStore::tokenService), QStringList{"@u:s|DEV"});
        QCOMPARE(secrets->find({MatrixCredentialStore::tokenService, "@u:s|DEV"}), std::optional(QByteArray("syt_token_of_device_a")));

        QCOMPARE(modeOf(filePath()), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(filePath()).path()), mode_t(0700));

        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials saved for @u:s"});
    }

    void saveReplacesTheOtherDevice()
    {
        MatrixCredentialStore::saveCredentials(deviceA);
        MatrixCredentialStore::saveCredentials(deviceB);

        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceB));
        QCOMPARE(secrets->accounts(MatrixCredentialStore::tokenService), QStringList{"@v:s|OTHER"});
    }

    void olderFileWithTheTokenIsConverted()
    {
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        writeFile(filePath(), "{\"accessToken\":\"syt_token_of_device_a\",\"userId\":\"@u:s\",\"deviceId\":\"DEV\","
                              "\"gatewayURL\":\"ws://127.0.0.1:9/gw\",\"extra\":1}");
        ::chmod(QFile::encodeName(filePath()).constData(), 0644);
        LogCapture log;

        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));

        const QJsonObject rewritten = QJsonDocument::fromJson(readFile(filePath())).object();
        QVERIFY(!rewritten.contains("accessToken"));
        QCOMPARE(rewritten.value("userId").toString(), "@u:s");
        QCOMPARE(modeOf(filePath()), mode_t(0600));
        QCOMPARE(secrets->find({MatrixCredentialStore::tokenService, "@u:s|DEV"}), std::optional(QByteArray("syt_token_of_device_a")));
        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));
        QVERIFY(log.messages().isEmpty());
    }

    void conversionNeverLosesTheToken()
    {
        auto refusing = std::make_shared<MemorySecretStore>();
        refusing->refuseWrites = true;
        SecretStore::overrideForTesting(refusing);
        QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
        const QByteArray legacy = "{\"accessToken\":\"syt_token_of_device_a\",\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://127.0.0.1:9/gw\"}";
        writeFile(filePath(), legacy);

        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));
        // The secret store did not take the token, so the file keeps it.
        QCOMPARE(readFile(filePath()), legacy);
    }

    void unusableContentLoadsAsNothing_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<bool>("tokenItem");

        const QByteArray good = "{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://127.0.0.1:9/gw\"}";
        QTest::newRow("no file") << std::optional<QByteArray>() << true;
        QTest::newRow("no token item") << std::optional(good) << false;
        QTest::newRow("gatewayURL is a number")
            << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":5}") << true;
        QTest::newRow("deviceId missing") << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"gatewayURL\":\"ws://h\"}") << true;
        QTest::newRow("accessToken of the wrong type, no item")
            << std::optional<QByteArray>("{\"userId\":\"@u:s\",\"deviceId\":\"DEV\",\"gatewayURL\":\"ws://h\",\"accessToken\":1}")
            << false;
        QTest::newRow("not JSON") << std::optional<QByteArray>("{\"userId\":") << true;
        QTest::newRow("an array") << std::optional<QByteArray>("[]") << true;
        QTest::newRow("empty") << std::optional<QByteArray>("") << true;
    }

    void unusableContentLoadsAsNothing()
    {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(bool, tokenItem);
        if (file) {
            QVERIFY(QDir().mkpath(QFileInfo(filePath()).path()));
            writeFile(filePath(), *file);
        }
        if (tokenItem)
            QVERIFY(secrets->save({MatrixCredentialStore::tokenService, "@u:s|DEV"}, "syt_token_of_device_a"));
        LogCapture log;

        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional<MatrixCredentialStore::Stored>());
        QVERIFY(log.messages().isEmpty());
    }

    void failedTokenWriteKeepsThePrevious()
    {
        auto memory = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(memory);
        MatrixCredentialStore::saveCredentials(deviceA);
        memory->refuseWrites = true;
        LogCapture log;

        const auto error = saveError(deviceB);

        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Storage);
        QVERIFY2(error->message().startsWith("matrix credentials write: "), qPrintable(error->message()));
        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));
        QVERIFY(log.messages().isEmpty());
    }

    void failedFileWriteKeepsThePrevious()
    {
        auto memory = std::make_shared<MemorySecretStore>();
        SecretStore::overrideForTesting(memory);
        MatrixCredentialStore::saveCredentials(deviceA);

        // A file-size limit makes the write fail the way a full disk would, even for root. The log
        // writer must be idle first, or its file would hit the limit too.
        AppLog::waitForPendingWrites();
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &original), 0);
        rlimit tiny = original;
        tiny.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const auto error = saveError(deviceB);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &original), 0);

        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Storage);
        QVERIFY2(error->message().startsWith("matrix credentials write: "), qPrintable(error->message()));
        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional(deviceA));
        QCOMPARE(memory->find(MatrixCredentialStore::tokenKey("@u:s", "DEV")), std::optional(QByteArray("syt_token_of_device_a")));
    }

    void deleteRemovesEverything()
    {
        MatrixCredentialStore::saveCredentials(deviceA);
        QVERIFY(secrets->save({MatrixCredentialStore::tokenService, "@stray:s|X"}, "stray"));
        QVERIFY(secrets->save({SharedCredentials::service, "@u:s|DEV"}, "shared-a"));
        QVERIFY(secrets->save({SharedCredentials::service, "@w:s|W"}, "shared-b"));
        const SecretStore::Key unrelated{"com.brisklab.kestrel9.analytics.test", "client_id"};
        QVERIFY(secrets->save(unrelated, "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));
        LogCapture log;

        MatrixCredentialStore::deleteCredentials();

        QVERIFY(!QFile::exists(filePath()));
        QVERIFY(secrets->accounts(MatrixCredentialStore::tokenService).isEmpty());
        QVERIFY(secrets->accounts(SharedCredentials::service).isEmpty());
        QVERIFY(secrets->find(unrelated));
        QCOMPARE(MatrixCredentialStore::loadCredentials(), std::optional<MatrixCredentialStore::Stored>());
        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials deleted"});
        secrets->remove(unrelated);
    }

    void deleteWithNothingStored()
    {
        LogCapture log;
        MatrixCredentialStore::deleteCredentials();
        QCOMPARE(log.messages(), QStringList{"💾 Matrix credentials deleted"});
    }
};

QTEST_GUILESS_MAIN(TestMatrixCredentialStore)
#include "tst_matrixcredentialstore.moc"
