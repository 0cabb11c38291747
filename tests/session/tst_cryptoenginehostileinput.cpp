#include "EnginePeersFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

const QString room = EnginePeersFixture::room;
const QString alice = QStringLiteral("@a:s");
const QString bob = QStringLiteral("@b:s");
const QString clientPrefix = QStringLiteral("/_matrix/client/v3/");

QJsonObject text(const QString &body)
{
    return {{"msgtype", "m.text"}, {"body", body}};
}

QJsonObject objectOf(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Any task as a task of a value, so that awaitOutcome can tell how it ended.
template <typename T>
QCoro::Task<bool> ended(QCoro::Task<T> task)
{
    co_await std::move(task);
    co_return true;
}

// Sits between an engine and its gateway client: the next request to `path` is answered with
// `answer` as it stands (any bytes, as a broken server or gateway might send them) without
// reaching the server; every other request goes through.
class TamperingGateway : public GatewayRequesting
{
public:
    std::shared_ptr<GatewayRequesting> server;

    void answerNext(const QString &path, const Response &answer)
    {
        m_path = path;
        m_answer = answer;
    }

    QCoro::Task<Response> request(QString method, QString path, std::optional<QJsonObject> body) override
    {
        if (!m_path.isEmpty() && path == m_path) {
            m_path.clear();
            co_return m_answer;
        }
        co_return co_await server->request(std::move(method), std::move(path), std::move(body));
    }

private:
    QString m_path;
    Response m_answer;
};

} // namespace

// Real engines against input a broken or hostile server or peer may hand them: each bad input
// ends in an error that says what was wrong (or, for a batch of to-device garbage, a warning), the
// process goes on, and the engines still exchange messages afterwards.
class TestCryptoEngineHostileInput : public QObject
{
    Q_OBJECT

    EnginePeersFixture f;
    std::shared_ptr<EnginePeer> a;
    std::shared_ptr<EnginePeer> b;

    // Alice and Bob, each on a fresh engine, knowing each other's devices.
    bool twoWhoMet()
    {
        a = f.open(alice, "ADEV");
        b = f.open(bob, "BDEV");
        if (!a || !b)
            return false;
        f.meet(*a, *b, {alice, bob});
        return true;
    }

    // `from` sends a new message to `to`, which syncs and decrypts it.
    bool messageArrives(EnginePeer &from, EnginePeer &to, const QString &body)
    {
        f.send(from, {to.userId}, text(body));
        const QStringList events = f.roomEvents(f.sync(to));
        if (events.isEmpty())
            return false;
        const auto clear = awaitOutcome(to.engine->decrypt(events.last(), room));
        return clear.value && objectOf(*clear.value).value("content").toObject() == text(body);
    }

    // Both engines still work: a message goes each way.
    bool bothStillWork(EnginePeer &a, EnginePeer &b)
    {
        return messageArrives(a, b, QStringLiteral("still there?"))
            && messageArrives(b, a, QStringLiteral("still here"));
    }

private slots:
    void initTestCase() { f.installReporter(); }
    void init() { f.start({alice, bob}); }
    void cleanup()
    {
        a.reset();
        b.reset();
        f.stop();
    }

    void aBrokenKeyAnswerFailsItsRequest_data()
    {
        QTest::addColumn<QString>("request"); // the key endpoint that answers badly
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // how the user message of the failure begins
        QTest::addColumn<bool>("reported"); // the engine refused it: reported, and AppError::unexpected

        const QString refused = QStringLiteral("unusable response body: deserialization failed: ");
        const QString notUtf8 = QStringLiteral("Couldn't read data: crypto response not UTF-8");
        for (const QString &request : {QStringLiteral("keys/query"), QStringLiteral("keys/claim")}) {
            const QByteArray name = request.toUtf8() + ", ";
            QTest::newRow(name + "an error page")
                << request << QByteArray("<html>502 Bad Gateway</html>") << refused << true;
            QTest::newRow(name + "cut short")
                << request << QByteArray(R"({"device_keys":{"@b:s":{)") << refused << true;
            QTest::newRow(name + "not UTF-8") << request << QByteArray("\xff\xfe{}") << notUtf8 << false;
            QTest::newRow(name + "a list") << request << QByteArray("[1,2]") << refused << true;
            QTest::newRow(name + "failures a number")
                << request << QByteArray(R"({"device_keys":{},"one_time_keys":{},"failures":3})") << refused << true;
        }
        QTest::newRow("keys/query, devices a list")
            << "keys/query" << QByteArray(R"({"device_keys":[]})") << refused << true;
        QTest::newRow("keys/query, a user's devices a number")
            << "keys/query" << QByteArray(R"({"device_keys":{"@b:s":5}})") << refused << true;
        QTest::newRow("keys/claim, empty") << "keys/claim" << QByteArray() << refused << true;
        QTest::newRow("keys/claim, claimed keys a text")
            << "keys/claim" << QByteArray(R"({"one_time_keys":"x"})") << refused << true;
        QTest::newRow("keys/claim, a user's keys a text")
            << "keys/claim" << QByteArray(R"({"one_time_keys":{"@b:s":{"BDEV":"x"}}})") << refused << true;
    }

    void aBrokenKeyAnswerFailsItsRequest()
    {
        QFETCH(QString, request);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(bool, reported);
        const auto tampering = std::make_shared<TamperingGateway>();
        a = f.open(alice, "ADEV", tampering);
        b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        tampering->server = a->client;

        TaskOutcome<bool> outcome;
        if (request == "keys/query") {
            // A asks for B's devices in the pump after it starts tracking B.
            for (const auto &peer : {a, b})
                awaitTask(peer->engine->pump(), 60000);
            awaitTask(a->engine->markRoomEncrypted(room));
            awaitTask(a->engine->updateTrackedUsers({alice, bob}));
            tampering->answerNext(clientPrefix + request, {200, answer});
            outcome = awaitOutcome(ended(a->engine->pump()), 60000);
        } else {
            // A claims a key of B's device in its first send.
            f.meet(*a, *b, {alice, bob});
            tampering->answerNext(clientPrefix + request, {200, answer});
            outcome = awaitOutcome(
                ended(a->engine->encryptAndSend(room, {bob}, "m.room.message", text("hi"), {}, "T1")), 60000);
            QCOMPARE(a->requests().filter(EnginePeersFixture::sendPrefix), QStringList{});
        }
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), reported ? AppError::Kind::Unexpected : AppError::Kind::Decode);
        QVERIFY2(outcome.error->userMessage().startsWith(error), qPrintable(outcome.error->userMessage()));
        QStringList sites;
        for (const auto &report : f.crashReports->reports())
            sites.append(report.site());
        QCOMPARE(sites, reported ? QStringList{"CryptoEngine.markRequestAsSent"} : QStringList{});

        // The request was not marked as sent, so the engine asks again and the answer is good.
        f.meet(*a, *b, {alice, bob});
        QVERIFY(bothStillWork(*a, *b));
    }

    void aHostileRoomEventIsACryptoError_data()
    {
        QTest::addColumn<QJsonObject>("changes"); // put into the content of a real event
        QTest::addColumn<QString>("ciphertext"); // "half" or "altered": what becomes of the real ciphertext
        QTest::addColumn<QString>("says"); // part of the error's text

        const QJsonObject olmCiphertext{{"AAAA", QJsonObject{{"type", 0}, {"body", "AwgAEiA"}}}};
        QTest::newRow("Olm algorithm") << QJsonObject{{"algorithm", "m.olm.v1.curve25519-aes-sha2"},
                                                      {"ciphertext", olmCiphertext}}
                                       << ""
                                       << "unsupported algorithm";
        QTest::newRow("unknown algorithm") << QJsonObject{{"algorithm", "org.example.none"}} << ""
                                           << "unsupported algorithm";
        QTest::newRow("ciphertext of zero bytes") << QJsonObject{{"ciphertext", QString(200, 'A')}} << ""
                                                  << "didn't have a valid version";
        QTest::newRow("ciphertext not base64") << QJsonObject{{"ciphertext", "!!!not base64!!!"}} << ""
                                               << "base64";
        QTest::newRow("ciphertext cut in half") << QJsonObject{} << "half"
                                                << "Protobuf";
        QTest::newRow("ciphertext altered") << QJsonObject{} << "altered"
                                            << "signature";
        QTest::newRow("ciphertext a number") << QJsonObject{{"ciphertext", 7}} << ""
                                             << "expected a string";
        QTest::newRow("session id null") << QJsonObject{{"session_id", QJsonValue()}} << ""
                                         << "expected a string";
    }

    void aHostileRoomEventIsACryptoError()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(QString, ciphertext);
        QFETCH(QString, says);
        QVERIFY(twoWhoMet());
        QVERIFY(messageArrives(*a, *b, "genuine"));
        const QJsonObject genuine = f.server->timeline(room).last();

        QJsonObject content = genuine.value("content").toObject();
        const QString original = content.value("ciphertext").toString();
        if (ciphertext == "half") {
            // Whole base64 quads: the bytes read, but the message in them ends too early.
            content.insert("ciphertext", original.left(original.size() / 8 * 4));
        } else if (ciphertext == "altered") {
            QString altered = original;
            const qsizetype at = altered.size() - 5;
            altered[at] = altered[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
            content.insert("ciphertext", altered);
        }
        for (auto change = changes.begin(); change != changes.end(); ++change)
            content.insert(change.key(), change.value());
        QJsonObject hostile = genuine;
        hostile.insert("content", content);

        const auto outcome = awaitOutcome(b->engine->decrypt(compactText(hostile), room));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AppError::Kind::Crypto);
        const QString message = outcome.error->userMessage();
        QVERIFY2(message.startsWith("Encryption error: decrypt: ") && message.contains(says), qPrintable(message));
        QVERIFY(f.crashReports->reports().isEmpty());

        // The room key is unharmed: the genuine event still decrypts, and new ones do.
        const QJsonObject clear = objectOf(awaitTask(b->engine->decrypt(compactText(genuine), room)));
        QCOMPARE(clear.value("content").toObject(), text("genuine"));
        QVERIFY(bothStillWork(*a, *b));
    }

    void aToDeviceBatchOfGarbageLeavesTheEngineWorking_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("error"); // the intake's failure, as the user would read it; empty: none
        QTest::addColumn<QStringList>("info"); // what the intake logs at INFO

        const QString unreadable = QStringLiteral(
            R"(Encryption error: receiveSyncChanges: to-device events must be {"events": [...]} or an array of events)");
        QTest::newRow("not JSON") << "{{{" << 3 << unreadable
                                  << QStringList{"🔑 ⛔ receiveSyncChanges threw on a 3-event batch: " + unreadable};
        QTest::newRow("events not a list")
            << R"({"events":5})" << 1 << unreadable
            << QStringList{"🔑 ⛔ receiveSyncChanges threw on a 1-event batch: " + unreadable};

        const QString nothingDecrypted = QStringLiteral(
            "🔑 ⚠️ batch of %1 to-device produced 0 decrypted events");
        QTest::newRow("a list of junk") << R"([1,"x",null,[],{}])" << 5 << "" << QStringList{nothingDecrypted.arg(5)};
        QTest::newRow("events of junk") << R"({"events":[1,"x",null,[],{"type":7}]})" << 5 << ""
                                        << QStringList{nothingDecrypted.arg(5)};
        QTest::newRow("Olm ciphertext of garbage")
            << R"({"events":[{"type":"m.room.encrypted","sender":"@a:s","content":{"algorithm":"m.olm.v1.curve25519-aes-sha2",)"
               R"("sender_key":"garbage","ciphertext":{"zzz":{"type":0,"body":"garbage"}}}}]})"
            << 1 << "" << QStringList{nothingDecrypted.arg(1)};
        QTest::newRow("a room key sent in the clear")
            << R"({"events":[{"type":"m.room_key","sender":"@a:s","content":{"algorithm":"m.megolm.v1.aes-sha2",)"
               R"("room_id":"!r:s","session_id":"S","session_key":"K"}}]})"
            << 1 << "" << QStringList{nothingDecrypted.arg(1)};
        QTest::newRow("a Megolm event sent to the device")
            << R"({"events":[{"type":"m.room.encrypted","sender":"@a:s","content":{"algorithm":"m.megolm.v1.aes-sha2",)"
               R"("sender_key":"x","session_id":"S","ciphertext":"AAAA"}}]})"
            << 1 << "" << QStringList{nothingDecrypted.arg(1)};
    }

    void aToDeviceBatchOfGarbageLeavesTheEngineWorking()
    {
        QFETCH(QString, events);
        QFETCH(int, count);
        QFETCH(QString, error);
        QFETCH(QStringList, info);
        QVERIFY(twoWhoMet());

        GatewaySync frame;
        frame.toDevice.eventsJSON = events;
        frame.toDevice.count = count;
        f.log->clear();
        const auto outcome = awaitOutcome(ended(b->engine->receiveSyncChanges(frame)));
        QCOMPARE(outcome.error ? outcome.error->userMessage() : QString(), error);
        QCOMPARE(f.log->messages(AppLog::Level::Info), info);
        QVERIFY(f.log->startingWith("🔑 ✅ decrypted").isEmpty());
        QVERIFY(f.crashReports->reports().isEmpty());

        QVERIFY(bothStillWork(*a, *b));
    }
};

QTEST_GUILESS_MAIN(TestCryptoEngineHostileInput)
#include "tst_cryptoenginehostileinput.moc"
