/*
 * Checks which crypto log texts reach the application log and in what form. One half feeds engine
 * lines to CryptoTracingLogger, whose filter lets a line through on a keyword unless an exclusion
 * matches. The other half feeds event JSON to CryptoEventSummary, which writes one line for each
 * event. Both halves read the result back through a LogCapture made before the call, and both fall
 * silent when the environment variable that init clears is set to 0.
 */
#include "session/CryptoEventSummary.h"
#include "session/CryptoTracingLogger.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QJsonDocument>
#include <QtTest>

class TestCryptoTracingLogger : public QObject
{
    Q_OBJECT

    TestHome home;

private slots:
    // The environment belongs to the whole process, so the 0 set by nothingWhenVerboseIsOff would
    // otherwise silence later tests. Unset counts as on: the tests that expect lines run in that
    // state.
    void init() { qunsetenv("KESTREL9_VERBOSE"); }

    void filter_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("passes");

        // Exclusions are tested before any keyword, in any capitals.
        QTest::newRow("receiving_chains beats olm") << "DEBUG Olm RECEIVING_CHAINS updated" << false;
        QTest::newRow("receiverchain beats session") << "session ReceiverChain created" << false;
        QTest::newRow("ratchet_key beats megolm") << "megolm ratchet_key=abc" << false;
        // The line holds the second-tier keyword decrypt, yet the exclusion wins. Testing keywords
        // first would let it through.
        QTest::newRow("trust check beats decrypt")
            << "decrypt_room_event: check_sender_trust_requirement ok" << false;
        QTest::newRow("timer beats session") << "session_id=x timer __method_ finished in 3ms" << false;

        // First tier.
        QTest::newRow("olm") << "Created a new OLM account" << true;
        QTest::newRow("megolm") << "MegOlm group session" << true;
        QTest::newRow("session") << "SESSION stored" << true;
        // Second tier: each keyword on its own.
        QTest::newRow("room_key") << "received m.room_key" << true;
        QTest::newRow("room key") << "Shared a Room Key" << true;
        QTest::newRow("decrypt") << "failed to DECRYPT" << true;
        QTest::newRow("prekey") << "PreKey message" << true;
        QTest::newRow("pre-key") << "pre-key message" << true;
        QTest::newRow("one-time") << "Uploading One-Time keys" << true;
        // The keyword is a stem, so wedged matches although the word goes on after it.
        QTest::newRow("wedg") << "device is wedged" << true;
        QTest::newRow("withheld") << "code WITHHELD" << true;
        // Third and fourth tiers.
        QTest::newRow("recipient") << "collecting Recipients" << true;
        QTest::newRow("should_rotate") << "should_rotate=true" << true;
        QTest::newRow("missing") << "Missing device keys" << true;

        QTest::newRow("no keyword") << "Opened sqlite store with version 15" << false;
        QTest::newRow("empty") << "" << false;
    }

    void filter()
    {
        QFETCH(QString, line);
        QFETCH(bool, passes);
        QCOMPARE(CryptoTracingLogger::passes(line), passes);
    }

    void passingLineKeepsTheEnginesCapitals()
    {
        LogCapture capture;
        CryptoTracingLogger().log("DEBUG matrix_sdk_crypto::olm: Uploading One-Time keys for @A:x");
        // Has no keyword and must be dropped, so the list compared below holds just the first
        // line, with the crab put in front and its capitals untouched. Lower-casing for the match
        // must not leak into the output.
        CryptoTracingLogger().log("Opened sqlite store with version 15");
        QCOMPARE(capture.messages(AppLog::Level::Debug),
                 QStringList{"🦀 DEBUG matrix_sdk_crypto::olm: Uploading One-Time keys for @A:x"});
        QVERIFY(capture.messages(AppLog::Level::Info).isEmpty());
    }

    void summaries_data()
    {
        QTest::addColumn<QString>("toDevice");
        QTest::addColumn<QStringList>("lines");

        const QString full = R"({"type":"m.room.encrypted","sender":"@a:x","content":{"algorithm":"m.olm.v1.curve25519-aes-sha2","sender_key":"KEY","room_id":"!r:x","session_id":"S1"}})";
        const QString fullLine = "🔑 ⬇️ raw type=m.room.encrypted sender=@a:x alg=m.olm.v1.curve25519-aes-sha2 sender_key=KEY room=!r:x session=S1";

        QTest::newRow("events object") << QString(R"({"events":[%1]})").arg(full) << QStringList{fullLine};
        // A bare array is read like the events object, one line for each event in order. Empty
        // content gives a dash for all four content fields.
        QTest::newRow("bare array, two events")
            << QString(R"([%1,{"type":"m.dummy","sender":"@b:x","content":{}}])").arg(full)
            << QStringList{fullLine, "🔑 ⬇️ raw type=m.dummy sender=@b:x alg=- sender_key=- room=- session=-"};
        // A type that is not a string prints as a question mark, while a missing content field
        // prints as a dash. The two marks keep the event's own fields apart from those inside
        // content.
        QTest::newRow("no content, numeric type")
            << R"([{"type":5,"sender":"@b:x"}])"
            << QStringList{"🔑 ⬇️ raw type=? sender=@b:x alg=- sender_key=- room=- session=-"};
        // Each field falls back by itself: a number, a null and an array all become dashes, the
        // absent sender becomes a question mark, and the valid session S is still printed.
        QTest::newRow("content fields of the wrong type")
            << R"([{"type":"t","content":{"algorithm":1,"sender_key":null,"room_id":[],"session_id":"S"}}])"
            << QStringList{"🔑 ⬇️ raw type=t sender=? alg=- sender_key=- room=- session=S"};
        QTest::newRow("content not an object")
            << R"([{"type":"t","sender":"@b:x","content":"x"}])"
            << QStringList{"🔑 ⬇️ raw type=t sender=@b:x alg=- sender_key=- room=- session=-"};
        QTest::newRow("empty object") << "{}" << QStringList{};
        QTest::newRow("empty events") << R"({"events":[]})" << QStringList{};
        QTest::newRow("not JSON") << "not json at all" << QStringList{};
        // One bad element discards the whole list: the first event is valid and still gets no
        // line.
        QTest::newRow("array holding a non-object") << QString("[%1, 3]").arg(full) << QStringList{};
        QTest::newRow("events not an array") << R"({"events":{"type":"t"}})" << QStringList{};
        // Half of a surrogate pair has no UTF-8 form, so this text cannot become valid JSON bytes.
        // It is appended as a QChar because a string literal cannot name a surrogate.
        QTest::newRow("lone surrogate") << QString("[{\"type\":\"t") + QChar(0xD800) + QString("\"}]") << QStringList{};
    }

    void summaries()
    {
        QFETCH(QString, toDevice);
        QFETCH(QStringList, lines);
        LogCapture capture;
        CryptoEventSummary::logToDeviceSummaries("⬇️ raw", toDevice);
        QCOMPARE(capture.messages(AppLog::Level::Debug), lines);
    }

    void decryptedEventSummary()
    {
        LogCapture capture;
        const QJsonObject event = QJsonDocument::fromJson(
            R"({"type":"m.room_key","sender":"@a:x","content":{"algorithm":"m.megolm.v1.aes-sha2","room_id":"!r:x","session_id":"S2"}})")
                                      .object();
        CryptoEventSummary::logEventSummary("✅ decrypted", event);
        QCOMPARE(capture.messages(),
                 QStringList{"🔑 ✅ decrypted type=m.room_key sender=@a:x alg=m.megolm.v1.aes-sha2 sender_key=- room=!r:x session=S2"});
    }

    void nothingWhenVerboseIsOff()
    {
        // Set before any call so that all three entry points are tried with it. Each input would
        // otherwise produce a line: the first has a keyword, the others are readable events.
        qputenv("KESTREL9_VERBOSE", "0");
        LogCapture capture;
        CryptoTracingLogger().log("Created a new Olm account");
        CryptoEventSummary::logToDeviceSummaries("⬇️ raw", R"([{"type":"t","sender":"@a:x"}])");
        CryptoEventSummary::logEventSummary("✅ decrypted", QJsonObject{{"type", "t"}});
        QVERIFY(capture.messages().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCryptoTracingLogger)
#include "tst_cryptotracinglogger.moc"
