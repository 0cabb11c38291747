/*
 * Checks the way of an outgoing crypto request from engine to gateway and back. A request goes
 * into the scripted machine, a fresh engine sends it, and the test reads three records: what the
 * gateway received, what the machine was told is sent, and what was logged. The rule behind most
 * cases is that a request is marked as sent only after a 2xx answer that reads as UTF-8; otherwise
 * the send ends in an error and the mark is missing. The last tests call the engine's static
 * summary and parsing helpers directly, without a send.
 */
#include "CryptoEngineFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Text that does not parse, or is not an object, gives an empty object and no error, so a
// comparison with an expected empty object cannot tell these cases apart.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A gateway that answers every request with the same status and raw bytes.
class StubGateway : public GatewayRequesting
{
public:
    // Must be set before the send. It holds raw bytes, so a test can answer with something that is
    // not JSON or not even text.
    Response answer;
    int calls = 0;

    // Never awaits anything, so the answer is ready as soon as the coroutine body has run.
    QCoro::Task<Response> request(QString, QString, std::optional<QJsonObject>) override
    {
        ++calls;
        co_return answer;
    }
};

// Its request id t1 ends the path in the expected failure lines and is the id looked for among the
// marked requests. The to-device row below reuses its body under another id.
const QJsonObject sampleToDevice = ScriptedCryptoMachine::toDevice(
    "t1", "m.room.encrypted", QJsonObject{{"@b:x", QJsonObject{{"D1", QJsonObject{{"ciphertext", "…"}}}}}});

} // namespace

// How each outgoing request of the engine travels through the gateway, and the texts the
// transport writes about it.
class TestCryptoTransport : public QObject
{
    Q_OBJECT

    CryptoEngineFixture f;

    // Sends `request` through a fresh engine on the scripted machine; how it ended.
    TaskOutcome<bool> send(const QJsonObject &request, std::shared_ptr<GatewayRequesting> gateway = nullptr)
    {
        f.script->add(request);
        // Without a gateway of its own, a test gets the fixture's, and the request shows up in
        // f.fake.
        const auto engine = f.scriptedEngine(std::move(gateway));
        // The wait happens inside this one expression, so the temporary request and the local
        // engine both outlive the send. A failure comes back in the outcome instead of being
        // thrown, which lets tests inspect it without a try block.
        return awaitOutcome(finished(engine->sendOutgoingRequest(OutgoingRequest::fromJson(request))));
    }

private slots:
    void initTestCase() { f.installReporter(); }
    // QtTest runs init and cleanup around every data row, so requests, marks and log lines start
    // anew for each. If the start fails, the test function is not run.
    void init() { QVERIFY(f.start()); }
    void cleanup() { f.stop(); }

    void eachKindBecomesOneClientServerCall_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QStringList>("lines"); // what the send logs

        const QJsonObject uploadBody{{"device_keys", QJsonObject{{"user_id", "@a:x"}}},
                                     {"one_time_keys", QJsonObject{{"signed_curve25519:AAAA", "k"}}}};
        QTest::newRow("keys upload")
            << QJsonObject{{"kind", 3}, {"request_id", "up1"}, {"body", uploadBody}}
            << QJsonObject{{"one_time_key_counts", QJsonObject{{"signed_curve25519", 50}}}} << "POST"
            << "/_matrix/client/v3/keys/upload" << uploadBody
            << QStringList{"🔐→ outgoing keysUpload", "🔑 keysUpload ok server_otk_counts={\"signed_curve25519\":50}"};
        // The send still succeeds without counts in the answer; only the log line shows a dash in
        // their place.
        QTest::newRow("keys upload, answer without counts")
            << QJsonObject{{"kind", 3}, {"request_id", "up2"}, {"body", uploadBody}} << QJsonObject{} << "POST"
            << "/_matrix/client/v3/keys/upload" << uploadBody
            << QStringList{"🔐→ outgoing keysUpload", "🔑 keysUpload ok server_otk_counts=-"};
        // The user list turns into an object with an empty array for each user. In the answer @b:x
        // has no devices and so adds nothing to the summary, which leaves D1 with its key K1.
        QTest::newRow("keys query for two users")
            << QJsonObject{{"kind", 1}, {"request_id", "q1"}, {"users", QJsonArray{"@a:x", "@b:x"}}}
            << QJsonObject{{"device_keys",
                            QJsonObject{{"@a:x", QJsonObject{{"D1", QJsonObject{{"keys", QJsonObject{{"curve25519:D1", "K1"}}}}}}},
                                        {"@b:x", QJsonObject{}}}}}
            << "POST" << "/_matrix/client/v3/keys/query"
            << QJsonObject{{"device_keys", QJsonObject{{"@a:x", QJsonArray()}, {"@b:x", QJsonArray()}}}}
            << QStringList{"🔐→ outgoing keysQuery(2 users)", "🔑 keysQuery users=[@a:x,@b:x] → D1(K1)"};
        const QJsonObject claims{{"@b:x", QJsonObject{{"D1", "signed_curve25519"}}}};
        QTest::newRow("keys claim")
            << QJsonObject{{"kind", 2}, {"request_id", "c1"}, {"one_time_keys", claims}}
            << QJsonObject{{"one_time_keys", QJsonObject{{"@b:x", QJsonObject{{"D1", QJsonObject{}}}}}}} << "POST"
            << "/_matrix/client/v3/keys/claim" << QJsonObject{{"one_time_keys", claims}}
            << QStringList{"🔐→ outgoing keysClaim", "🔑 keysClaim targets={\"@b:x\":{\"D1\":\"signed_curve25519\"}}",
                           "🔑 keysClaim result claimed=[D1] failures=none"};
        const QJsonObject signatures{{"@a:x", QJsonObject{{"D1", QJsonObject{{"signatures", QJsonObject{}}}}}}};
        QTest::newRow("signatures upload")
            << QJsonObject{{"kind", 5}, {"request_id", "s1"}, {"body", signatures}} << QJsonObject{{"failures", QJsonObject{}}}
            << "POST" << "/_matrix/client/v3/keys/signatures/upload" << signatures << QStringList{"🔐→ outgoing signatureUpload"};
        const QJsonObject rooms{{"!r:x", QJsonObject{{"sessions", QJsonObject{}}}}};
        // The version is escaped as a query value: the space becomes %20 and the slash %2F, so v
        // 1/2 is sent as v%201%2F2. The rooms are wrapped in an object of their own.
        QTest::newRow("key backup")
            << QJsonObject{{"kind", 6}, {"request_id", "b1"}, {"version", "v 1/2"}, {"rooms", rooms}}
            << QJsonObject{{"etag", "1"}, {"count", 0}} << "PUT" << "/_matrix/client/v3/room_keys/keys?version=v%201%2F2"
            << QJsonObject{{"rooms", rooms}} << QStringList{"🔐→ outgoing keysBackup"};
        // Path segments are escaped one by one: in the room id ! becomes %21, the colon %3A and
        // the space %20. The request id passes unchanged, since hyphen, dot, underscore and tilde
        // need no escape. The log line keeps the room id as it was.
        QTest::newRow("room message")
            << QJsonObject{{"kind", 7}, {"request_id", "txn-1.a_b~c"}, {"room_id", "!r:s x"},
                           {"event_type", "m.key.verification.request"}, {"content", QJsonObject{{"body", "hi"}}}}
            << QJsonObject{{"event_id", "$e"}} << "PUT"
            << "/_matrix/client/v3/rooms/%21r%3As%20x/send/m.key.verification.request/txn-1.a_b~c"
            << QJsonObject{{"body", "hi"}} << QStringList{"🔐→ outgoing roomMessage(m.key.verification.request -> !r:s x)"};
        // A slash inside the request id must become %2F, or it would split the last path segment
        // in two. The body travels under messages, not bare.
        QTest::newRow("to-device")
            << QJsonObject{{"kind", 4}, {"request_id", "td/1"}, {"event_type", "m.room.encrypted"},
                           {"body", sampleToDevice.value("body")}}
            << QJsonObject{} << "PUT" << "/_matrix/client/v3/sendToDevice/m.room.encrypted/td%2F1"
            << QJsonObject{{"messages", sampleToDevice.value("body")}} << QStringList{"🔐→ outgoing toDevice(m.room.encrypted)"};
    }

    void eachKindBecomesOneClientServerCall()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QStringList, lines);
        // The answer is captured by value, so the handler stays usable however long the fake
        // gateway holds it.
        f.fake->setFallbackRequestHandler([answer](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, answer); });

        const auto outcome = send(request);
        QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));

        const QList<FakeGatewayRequest> sent = f.fake->requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, method);
        QCOMPARE(sent.first().path, path);
        // Guards the dereference below: on an empty optional it would be undefined, and QVERIFY
        // returns from the test first.
        QVERIFY(sent.first().body.has_value());
        QCOMPARE(*sent.first().body, body);

        // Marked as sent with its own kind and the server's answer.
        const auto marked = f.script->markedRequests();
        // Also protects the calls to first, which need a list that is not empty.
        QCOMPARE(marked.size(), 1);
        QCOMPARE(marked.first().requestId, request.value("request_id").toString());
        QCOMPARE(int(marked.first().kind), request.value("kind").toInt());
        // Compared as parsed objects, so key order and spacing in the body handed to the machine
        // do not matter.
        QCOMPARE(objectOf(marked.first().responseBody), answer);

        // The two groups are collected apart and joined, so the order within each is checked but
        // not how they interleave. Lines with other beginnings are ignored.
        QStringList logged = f.log->startingWith("🔐→ outgoing") + f.log->startingWith("🔑");
        QCOMPARE(logged, lines);
    }

    void statusOutside2xxFails_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        // The rows sit on both edges of the accepted range: 199 and 300 fail, 200 and 299 succeed.
        QTest::newRow("199") << 199 << false;
        QTest::newRow("200") << 200 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
    }

    void statusOutside2xxFails()
    {
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        f.fake->setFallbackRequestHandler([status](const FakeGatewayRequest &) {
            return FakeGatewayReply::json(status, QJsonObject{{"errcode", "M_X"}});
        });

        const auto outcome = send(sampleToDevice);
        const QStringList failureLines = f.log->startingWith("🔐 C-S");
        if (succeeds) {
            QVERIFY2(outcome.succeeded(), qPrintable(outcome.errorRendering()));
            QCOMPARE(f.script->markedIds(), QStringList{"t1"});
            QVERIFY(failureLines.isEmpty());
        } else {
            // The error carries the server's status, the request stays unmarked, and a single line
            // names method, path, status and body.
            QCOMPARE(outcome.errorRendering(), AppError::httpStatus(status).rendering());
            QCOMPARE(outcome.error->status(), qint64(status));
            QVERIFY(f.script->markedIds().isEmpty());
            QCOMPARE(failureLines, QStringList{QStringLiteral("🔐 C-S PUT /_matrix/client/v3/sendToDevice/m.room.encrypted/t1 failed (%1): {\"errcode\":\"M_X\"}")
                                                   .arg(status)});
        }
    }

    void failureLineKeepsTheFirst200Characters()
    {
        // 190 foxes after the 10 characters of {"error":" — none of them cut in half.
        f.fake->setFallbackRequestHandler([](const FakeGatewayRequest &) {
            // Each fox takes two UTF-16 units in a QString, so the limit has to count whole
            // characters: 10 + 190 = 200. Counting units would stop after 95 foxes, as 10 + 95 × 2
            // = 200.
            return FakeGatewayReply::json(500, QJsonObject{{"error", QString("🦊").repeated(250)}});
        });
        QVERIFY(send(sampleToDevice).error.has_value());
        const QStringList lines = f.log->startingWith("🔐 C-S");
        QCOMPARE(lines.size(), 1);
        // Matching the end of the line proves the cut as well, because a 191st fox or a closing
        // quote would break it.
        QVERIFY(lines.first().endsWith(QStringLiteral("failed (500): {\"error\":\"") + QString("🦊").repeated(190)));
    }

    void gatewayFailurePassesThroughUnchanged()
    {
        // No HTTP answer exists in this case, so the gateway's own error comes out as it is and no
        // line about a failed status is written.
        f.client->closeGateway();
        const auto outcome = send(sampleToDevice);
        QCOMPARE(outcome.errorRendering(), QString("notReady"));
        QVERIFY(f.script->markedIds().isEmpty());
        QVERIFY(f.log->startingWith("🔐 C-S").isEmpty());
    }

    void ownBodyThatDoesNotReadIsNeitherSentNorMarked_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("message");
        const QString notJson = QStringLiteral("crypto JSON parse failed: ");
        // The body is given as text here, and that text ends in the middle of an object. It must
        // be parsed before sending, not passed on as a string.
        QTest::newRow("keys upload") << QJsonObject{{"kind", 3}, {"request_id", "u"}, {"body", "{\"device_keys\":"}} << notJson;
        QTest::newRow("signatures upload") << QJsonObject{{"kind", 5}, {"request_id", "s"}, {"body", "nope"}} << notJson;
        // Valid JSON is not enough: an array parses but is rejected with a message of its own,
        // which has no parser text after it.
        QTest::newRow("to-device, array") << QJsonObject{{"kind", 4}, {"request_id", "t"}, {"event_type", "m.x"}, {"body", QJsonArray{1}}}
                                          << "crypto JSON was not an object";
        // Absent content counts as unreadable text. Treating it as an empty object would send an
        // empty message into the room.
        QTest::newRow("room message, no content")
            << QJsonObject{{"kind", 7}, {"request_id", "m"}, {"room_id", "!r:x"}, {"event_type", "m.x"}} << notJson;
        QTest::newRow("key backup") << QJsonObject{{"kind", 6}, {"request_id", "b"}, {"version", "1"}, {"rooms", "{"}} << notJson;
    }

    void ownBodyThatDoesNotReadIsNeitherSentNorMarked()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, message);
        // A request that did go out would get a 200 and be marked, so the checks for an empty
        // gateway and no marks below cannot pass by accident of a failed call.
        f.fake->setFallbackRequestHandler([](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });

        const auto outcome = send(request);
        QVERIFY(outcome.error.has_value());
        QCOMPARE(outcome.error->kind(), AppError::Kind::Decode);
        QVERIFY2(outcome.error->message().startsWith(message), qPrintable(outcome.error->message()));
        QVERIFY(f.fake->requests().isEmpty());
        QVERIFY(f.script->markedIds().isEmpty());
        // The Decode error goes to the caller alone; no crash report is filed for it.
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void answerThatIsNotUtf8_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("rendering");
        QTest::addColumn<QStringList>("lines");
        // The answer cannot be handed on as text, so even a 200 ends as a decode error and the
        // request stays unmarked.
        QTest::newRow("2xx fails the send") << 200 << AppError::decode("crypto response not UTF-8").rendering() << QStringList{};
        // With an error status the unreadable body must not hide the status: the caller still gets
        // the 502, and {} stands in for the body in the log line.
        QTest::newRow("error status logs {}")
            << 502 << AppError::httpStatus(502).rendering()
            << QStringList{"🔐 C-S PUT /_matrix/client/v3/sendToDevice/m.room.encrypted/t1 failed (502): {}"};
    }

    void answerThatIsNotUtf8()
    {
        QFETCH(int, status);
        QFETCH(QString, rendering);
        QFETCH(QStringList, lines);
        // The fake gateway's replies are built from JSON objects, which cannot hold broken bytes,
        // so this case needs the stub.
        const auto gateway = std::make_shared<StubGateway>();
        // The bytes FF and FE occur nowhere in UTF-8. The brace after them also ends the escape; a
        // hex digit in that place would be read as part of it.
        gateway->answer = {status, QByteArray("{\"device_keys\":\xff\xfe}")};

        const auto outcome = send(sampleToDevice, gateway);
        QCOMPARE(gateway->calls, 1);
        QCOMPARE(outcome.errorRendering(), rendering);
        QVERIFY(f.script->markedIds().isEmpty());
        QCOMPARE(f.log->startingWith("🔐 C-S"), lines);
    }

    void summaries_data()
    {
        QTest::addColumn<bool>("query");
        QTest::addColumn<QString>("response");
        QTest::addColumn<QString>("summary");
        // This and the next two rows share one summary: unreadable text, a missing device_keys and
        // one of the wrong type are not told apart.
        QTest::newRow("query: not JSON") << true << "<html>" << "no device_keys";
        QTest::newRow("query: no device_keys") << true << "{}" << "no device_keys";
        QTest::newRow("query: device_keys not an object") << true << "{\"device_keys\":[]}" << "no device_keys";
        QTest::newRow("query: empty") << true << "{\"device_keys\":{}}" << "0 devices";
        // D1 shows its curve25519 key and not the ed25519 one. D2 skips the numeric value 7 and
        // takes the next curve25519 entry, K2. D3 is not an object, so its key is a question mark,
        // and @c:x has no device to list.
        QTest::newRow("query: devices")
            << true
            << "{\"device_keys\":{\"@a:x\":{\"D1\":{\"keys\":{\"curve25519:D1\":\"K1\",\"ed25519:D1\":\"E1\"}},\"D2\":{\"keys\":{\"curve25519:D2\":7,\"curve25519:X\":\"K2\"}}},\"@b:x\":{\"D3\":\"junk\"},\"@c:x\":\"junk\"}}"
            << "D1(K1),D2(K2),D3(?)";
        // Unlike the query summary, the claim summary does tell text that is not JSON from an
        // object without the expected fields.
        QTest::newRow("claim: not JSON") << false << "oops" << "unparseable";
        QTest::newRow("claim: nothing") << false << "{}" << "claimed=[] failures=none";
        QTest::newRow("claim: two devices")
            << false << "{\"one_time_keys\":{\"@b:x\":{\"D1\":{},\"D2\":{}},\"@c:x\":\"junk\"}}" << "claimed=[D1,D2] failures=none";
        // The answer names z.org first, yet the summary lists the servers alphabetically, which
        // keeps the line the same for any order of arrival.
        QTest::newRow("claim: failures sorted")
            << false << "{\"one_time_keys\":{},\"failures\":{\"z.org\":{},\"a.org\":{},\"m.org\":{}}}" << "claimed=[] failures=a.org,m.org,z.org";
        QTest::newRow("claim: empty failures") << false << "{\"failures\":{}}" << "claimed=[] failures=none";
        QTest::newRow("claim: failures not an object") << false << "{\"failures\":\"x\"}" << "claimed=[] failures=none";
    }

    void summaries()
    {
        QFETCH(bool, query);
        QFETCH(QString, response);
        QFETCH(QString, summary);
        QCOMPARE(query ? CryptoEngine::summarizeKeysQuery(response) : CryptoEngine::summarizeKeysClaim(response), summary);
    }

    void parseCryptoJSON_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: reads
        // Has to be written compactly, because the test turns the object back into text and
        // compares it with this string.
        QTest::newRow("object") << "{\"a\":[1,{\"b\":null}]}" << "";
        QTest::newRow("array") << "[1]" << "crypto JSON was not an object";
        QTest::newRow("not JSON") << "nope" << "crypto JSON parse failed: ";
        // Empty text is an error and not an empty object.
        QTest::newRow("empty") << "" << "crypto JSON parse failed: ";
        // The text fails at the conversion to bytes, before the parser sees it, and so gets its
        // own message.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << "crypto JSON not UTF-8";
    }

    void parseCryptoJSON()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        try {
            const QJsonObject object = CryptoEngine::parseCryptoJSON(text);
            // A row that expects an error must not arrive here; the check fails and returns before
            // the comparison.
            QVERIFY2(error.isEmpty(), "should have failed");
            QCOMPARE(compactText(object), text);
        } catch (const AppError &failure) {
            QVERIFY2(!error.isEmpty(), qPrintable(failure.rendering()));
            QCOMPARE(failure.kind(), AppError::Kind::Decode);
            QVERIFY2(failure.message().startsWith(error), qPrintable(failure.message()));
            // A prefix that ends in a colon and a space announces a detail, so the message must be
            // longer than the prefix. The other messages are complete as they stand.
            if (error.endsWith(QLatin1String(": ")))
                QVERIFY(failure.message().size() > error.size()); // the parser's own words follow
        }
    }
};

QTEST_GUILESS_MAIN(TestCryptoTransport)
#include "tst_cryptotransport.moc"
