/*
 * Runs CryptoEngine with a store on disk while request handlers on the fake gateway play the
 * homeserver. serveKeys registers handlers that file uploaded device keys by user and device and
 * hand them back when queried; they share deviceKeys and oneTimeKeys with the tests, so init
 * clears both before each one. The tests judge the engine by the requests the gateway recorded,
 * the log lines and the crash reports. One test never pumps and only reopens a store under a
 * different key.
 */
#include "session/EngineMachine.h"

#include "CryptoEngineFixture.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

const QString uploadPath = QStringLiteral("/_matrix/client/v3/keys/upload");
const QString queryPath = QStringLiteral("/_matrix/client/v3/keys/query");

} // namespace

// CryptoEngine on the real encryption engine, against the fake gateway acting as the homeserver's
// key endpoints.
class TestCryptoEngine : public QObject
{
    Q_OBJECT

    CryptoEngineFixture f;
    QHash<QString, QJsonObject> deviceKeys; // user id → device id → signed device keys
    int oneTimeKeys = 0;

    QString storePath() const { return f.home.path() + QStringLiteral("/matrix-crypto"); }

    // Opens the store at storePath(), creating it when there is none. Throws AppError when the key
    // does not fit a store already there.
    std::shared_ptr<CryptoEngine> realEngine(const QByteArray &key = QByteArray(EngineMachine::storeKeyLength, 'k'))
    {
        return std::make_shared<CryptoEngine>(FakeGateway::defaultUserId, FakeGateway::defaultDeviceId, storePath(), key,
                                              f.client);
    }

    // Keeps what the engine uploads and hands it out on query, as a homeserver does.
    void serveKeys()
    {
        f.fake->onRequest("POST", uploadPath, [this](const FakeGatewayRequest &request) {
            const QJsonObject body = request.body.value_or(QJsonObject());
            const QJsonObject keys = body.value("device_keys").toObject();
            // An upload may bring one-time keys alone; without this check it would file an empty
            // object under an empty user id.
            if (!keys.isEmpty()) {
                // QHash::value returns a copy, so the user's devices are read, extended and put
                // back; the other devices stay in place.
                QJsonObject devices = deviceKeys.value(keys.value("user_id").toString());
                devices.insert(keys.value("device_id").toString(), keys);
                deviceKeys.insert(keys.value("user_id").toString(), devices);
            }
            oneTimeKeys += body.value("one_time_keys").toObject().size();
            return FakeGatewayReply::json(200, QJsonObject{{"one_time_key_counts", QJsonObject{{"signed_curve25519", oneTimeKeys}}}});
        });
        f.fake->onRequest("POST", queryPath, [this](const FakeGatewayRequest &request) {
            QJsonObject answer;
            const QJsonObject wanted = request.body.value_or(QJsonObject()).value("device_keys").toObject();
            // A user without uploaded keys still gets an entry, an empty object, because value()
            // falls back to a default one.
            for (auto user = wanted.begin(); user != wanted.end(); ++user)
                answer.insert(user.key(), deviceKeys.value(user.key()));
            return FakeGatewayReply::json(200, QJsonObject{{"device_keys", answer}, {"failures", QJsonObject()}});
        });
    }

private slots:
    void initTestCase() { f.installReporter(); }

    void init()
    {
        QVERIFY(f.start());
        deviceKeys.clear();
        oneTimeKeys = 0;
        // Each test starts without a store. One left behind under the key 'k' would make the
        // opening with 'a' in the wrong-key test fail before its real check.
        QDir(storePath()).removeRecursively();
    }

    void cleanup() { f.stop(); }

    void firstPumpUploadsTheKeysAndTheSecondSendsNothing()
    {
        serveKeys();
        const auto engine = realEngine();

        const auto first = awaitOutcome(finished(engine->pump()), 60000);
        QVERIFY2(first.succeeded(), qPrintable(first.errorRendering()));

        // The device keys and a batch of one-time keys went up, and the own device came back.
        QList<FakeGatewayRequest> uploads;
        for (const FakeGatewayRequest &request : f.fake->requests()) {
            if (request.path == uploadPath)
                uploads.append(request);
        }
        QVERIFY(!uploads.isEmpty());
        const QJsonObject uploaded = uploads.first().body.value_or(QJsonObject());
        QCOMPARE(uploaded.value("device_keys").toObject().value("user_id").toString(), FakeGateway::defaultUserId);
        QCOMPARE(uploaded.value("device_keys").toObject().value("device_id").toString(), FakeGateway::defaultDeviceId);
        QVERIFY(oneTimeKeys > 0);
        // oneTimeKeys now holds the total after the last upload, so this is the line for the last
        // answer: with 50 keys in all it would end in {"signed_curve25519":50}.
        QVERIFY(f.log->contains(QStringLiteral("🔑 keysUpload ok server_otk_counts={\"signed_curve25519\":%1}").arg(oneTimeKeys)));
        QVERIFY(!engine->pumpInFlight());
        // The engine's own lines reach the log through the sink that construction installed.
        QVERIFY(!f.log->startingWith(QStringLiteral("🦀 ")).isEmpty());

        // Everything was marked as sent: the engine wants nothing more.
        const qsizetype sent = f.fake->requests().size();
        f.log->clear();
        const auto second = awaitOutcome(finished(engine->pump()), 60000);
        QVERIFY2(second.succeeded(), qPrintable(second.errorRendering()));
        QCOMPARE(f.fake->requests().size(), sent);
        QCOMPARE(f.log->startingWith("🔐 pump pass"), QStringList{"🔐 pump pass 0: 0 outgoing request(s)"});
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void uploadTheServerRefusesStaysPending()
    {
        f.fake->onRequest("POST", uploadPath, [](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(503, QJsonObject{{"errcode", "M_UNKNOWN"}});
        });
        const auto engine = realEngine();
        const auto failed = awaitOutcome(finished(engine->pump()), 60000);
        QCOMPARE(failed.errorRendering(), AppError::httpStatus(503).rendering());

        // Not marked: the next pump offers the same upload again.
        serveKeys();
        // The good handler now answers on the path that refused before. The engine object is still
        // the same one, so the upload comes from what it kept pending.
        const auto retried = awaitOutcome(finished(engine->pump()), 60000);
        QVERIFY2(retried.succeeded(), qPrintable(retried.errorRendering()));
        QStringList uploadBodies;
        for (const FakeGatewayRequest &request : f.fake->requests()) {
            if (request.path == uploadPath)
                uploadBodies.append(QString::fromUtf8(QJsonDocument(request.body.value_or(QJsonObject())).toJson()));
        }
        QVERIFY(uploadBodies.size() >= 2);
        // The retry sends the keys made for the first attempt, not new ones. QJsonObject keeps its
        // keys sorted, so equal objects give equal text.
        QCOMPARE(uploadBodies[1], uploadBodies[0]);
    }

    void storeOpenedWithAnotherKeyFailsConstruction()
    {
        // Creates the store under the key 'a' and drops the engine at once, so the second opening
        // meets a closed store with another key.
        realEngine(QByteArray(EngineMachine::storeKeyLength, 'a')).reset();
        try {
            realEngine(QByteArray(EngineMachine::storeKeyLength, 'b'));
            QFAIL("the store opened with the wrong key");
        } catch (const AppError &error) {
            QCOMPARE(error.kind(), AppError::Kind::Unexpected);
            QCOMPARE(error.underlying()->typeName, QString("EngineError"));
        }
        const auto reports = f.crashReports->reports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first().site(), QString("CryptoEngine.init.machine"));
    }
};

QTEST_GUILESS_MAIN(TestCryptoEngine)
#include "tst_cryptoengine.moc"
