/*
 * Checks how the device id is made, kept and reread, and how the inner message types map to raw
 * texts, bodies and equality. The device-id tests all work on one key in the shared user defaults,
 * and init() removes it before each run, so each starts as a fresh install. Tests with a table
 * take their rows from the _data function of the same name, and Qt Test runs init() and the test
 * once per row. The tests from rawValues() on only build and compare values in memory.
 */
#include "protocol/InnerMessage.h"
#include "platform/UserDefaults.h"

#include "TestHome.h"

#include <QRegularExpression>
#include <QtTest>

class TestInnerMessage : public QObject
{
    Q_OBJECT

    TestHome home;

    static inline const QString key = QStringLiteral("kestrel9.device-id");

private slots:
    // Without this, an id stored by one test or table row would still be there for the next, and
    // the fresh-install test would find an old value instead of creating one.
    void init() { UserDefaults::standard().remove(key); }

    void freshInstallCreatesAStableUpperCaseUuid()
    {
        const QString first = currentDeviceId();
        // The fixed 4 opens the third group as the version digit and [89AB] opens the fourth as
        // the variant, so only a random UUID passes. The anchors rule out braces, and the
        // character classes rule out lower case, both of which QUuid's default text form has.
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")
                     .match(first).hasMatch(),
                 qPrintable(first));
        // The call that created the id must also have stored it. A missing key would read as an
        // empty optional and fail the comparison.
        QCOMPARE(UserDefaults::standard().string(key), std::optional<QString>(first));
        // It survives a fresh reader of the defaults file, i.e. a restart.
        QCOMPARE(UserDefaults(UserDefaults::standard().filePath()).string(key), std::optional<QString>(first));
        QCOMPARE(currentDeviceId(), first);
    }

    void emptyTextIsReplaced()
    {
        UserDefaults::standard().setValue(key, QString());
        const QString id = currentDeviceId();
        // 32 hex digits in groups of 8, 4, 4, 4 and 12 plus 4 hyphens make 36 characters, so a
        // form with braces (38) would fail.
        QCOMPARE(id.size(), 36);
        QCOMPARE(UserDefaults::standard().string(key), std::optional<QString>(id));
    }

    void storedTextIsReturnedUnchanged_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("lower-case uuid") << "0f8fad5b-d9cb-469f-a165-70867728950e";
        QTest::newRow("not a uuid") << "my-laptop";
        // One space is text of length 1, so it counts as an id. Trimming before the check for
        // empty text would replace it and fail this row.
        QTest::newRow("blank") << " ";
        // The monitor sign lies outside the basic plane and takes two UTF-16 units in a QString,
        // so this row also shows that the defaults keep surrogate pairs whole.
        QTest::newRow("non-ascii") << "gerät 🖥";
    }

    void storedTextIsReturnedUnchanged()
    {
        QFETCH(QString, stored);
        UserDefaults::standard().setValue(key, stored);
        QCOMPARE(currentDeviceId(), stored);
        // Reading must not rewrite the entry either, for example by turning the lower-case UUID
        // into upper case.
        QCOMPARE(UserDefaults::standard().string(key), std::optional<QString>(stored));
    }

    void everyCallReadsTheDefaultsAgain()
    {
        const QString first = currentDeviceId();
        // The value changes behind the function's back between two calls. An id cached in memory
        // by the first call would come back again and fail the next comparison.
        UserDefaults::standard().setValue(key, "changed elsewhere");
        QCOMPARE(currentDeviceId(), QString("changed elsewhere"));
        QVERIFY(first != "changed elsewhere");
    }

    void rawValues_data()
    {
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        const QList<QPair<InnerMessageType, QString>> types{
            {InnerMessageType::Text, "text"},         {InnerMessageType::Image, "image"},
            {InnerMessageType::Audio, "audio"},       {InnerMessageType::TextDelta, "text_delta"},
            {InnerMessageType::TextEnd, "text_end"},  {InnerMessageType::Status, "status"},
            {InnerMessageType::Ack, "ack"},           {InnerMessageType::ToolStart, "tool_start"},
            {InnerMessageType::ToolDelta, "tool_delta"}, {InnerMessageType::ToolEnd, "tool_end"},
        };
        for (const auto &[type, raw] : types) {
            QTest::addRow("type %s", qPrintable(raw)) << rawValue(type) << raw;
            // This row goes from text to case and back to text. A text that is not recognised
            // falls back to Text, so a missing "image" would come out as "text" and fail against
            // "image".
            QTest::addRow("type %s back", qPrintable(raw))
                << rawValue(innerMessageTypeFromRawValue(raw).value_or(InnerMessageType::Text)) << raw;
        }
        QTest::newRow("role app") << rawValue(SenderRole::App) << "app";
        QTest::newRow("role plugin") << rawValue(SenderRole::Plugin) << "plugin";
        QTest::newRow("role unknown") << rawValue(SenderRole::Unknown) << "unknown";
        QTest::newRow("ack received") << rawValue(InnerAckStage::Received) << "received";
        QTest::newRow("ack processing") << rawValue(InnerAckStage::Processing) << "processing";
        QTest::newRow("ack displayed") << rawValue(InnerAckStage::Displayed) << "displayed";
        QTest::newRow("tool running") << rawValue(InnerToolStatus::Running) << "running";
        QTest::newRow("tool done") << rawValue(InnerToolStatus::Done) << "done";
        QTest::newRow("tool failed") << rawValue(InnerToolStatus::Failed) << "failed";
    }

    void rawValues()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    void unknownRawTextsHaveNoCase()
    {
        // Matching is exact: neither a capital letter nor the C++ style of the name is accepted,
        // only "text" and "text_delta".
        QCOMPARE(innerMessageTypeFromRawValue("Text"), std::nullopt);
        QCOMPARE(innerMessageTypeFromRawValue("textDelta"), std::nullopt);
        QCOMPARE(senderRoleFromRawValue("agent"), std::nullopt);
        QCOMPARE(innerAckStageFromRawValue(""), std::nullopt);
        QCOMPARE(innerToolStatusFromRawValue("error"), std::nullopt);
        // The counterpart to the refusals above: a lookup that found nothing for every text would
        // fail here.
        QCOMPARE(senderRoleFromRawValue("plugin"), std::optional<SenderRole>(SenderRole::Plugin));
    }

    void textAndTextEndDifferOnlyByCase()
    {
        const TextBody final{"all done", std::nullopt, std::optional<QString>("s1")};
        const InnerMessage whole{InnerMessageType::Text, "m1", std::nullopt, InnerBody::text(final), 1700000000000};
        const InnerMessage end{InnerMessageType::TextEnd, "m1", std::nullopt, InnerBody::textEnd(final), 1700000000000};

        // Both cases carry a TextBody, so the record alone cannot tell a whole text from the end
        // of a streamed one; type() has to.
        QCOMPARE(*whole.body.get<TextBody>(), *end.body.get<TextBody>());
        QCOMPARE(whole.body.type(), InnerMessageType::Text);
        QCOMPARE(end.body.type(), InnerMessageType::TextEnd);
        // Equality must include the case and not just the record, or a finished stream would equal
        // a plain text with the same content.
        QVERIFY(!(whole.body == end.body));
        QVERIFY(!(whole == end));
        // Compares with a message built anew, so equality goes by value. The extra parentheses
        // keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(whole, (InnerMessage{InnerMessageType::Text, "m1", std::nullopt, InnerBody::text(final), 1700000000000}));
    }

    void everyFactoryPairsItsCaseWithItsRecord()
    {
        // The order matters: the checks after the loop pick the audio, ack and text bodies by
        // their positions 2, 6 and 0.
        const QList<QPair<InnerBody, InnerMessageType>> bodies{
            {InnerBody::text({"a"}), InnerMessageType::Text},
            {InnerBody::image({"AAE=", "image/png"}), InnerMessageType::Image},
            {InnerBody::audio({"AAE=", "audio/mp4", 1500, {0.1f, 0.5f}}), InnerMessageType::Audio},
            {InnerBody::textDelta({"b"}), InnerMessageType::TextDelta},
            {InnerBody::textEnd({"c", true}), InnerMessageType::TextEnd},
            {InnerBody::status({"thinking"}), InnerMessageType::Status},
            {InnerBody::ack({"m0", InnerAckStage::Displayed}), InnerMessageType::Ack},
            {InnerBody::toolStart({"t1", "grep", "-r x", "🔍"}), InnerMessageType::ToolStart},
            {InnerBody::toolDelta({"t1", "line"}), InnerMessageType::ToolDelta},
            {InnerBody::toolEnd({"t1", InnerToolStatus::Failed, "no match", 42}), InnerMessageType::ToolEnd},
        };
        for (const auto &[body, type] : bodies)
            QCOMPARE(body.type(), type);

        QCOMPARE(bodies[2].first.get<AudioBody>()->waveform, (QList<float>{0.1f, 0.5f}));
        QCOMPARE(bodies[6].first.get<AckBody>()->stage, InnerAckStage::Displayed);
        // Asking for the record of another case gives a null pointer, so callers can probe a body
        // with get() before they dereference the result.
        QCOMPARE(bodies[0].first.get<AckBody>(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestInnerMessage)
#include "tst_innermessage.moc"
