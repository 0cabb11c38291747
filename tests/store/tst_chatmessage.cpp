/*
 * Checks a ChatMessage by itself, with no store or context behind it: how raw text and bytes
 * become typed values, what a new record leaves absent, and which change signals its setters send.
 * The data-driven tests come in pairs, where a slot ending in _data fills a table and the slot of
 * the same name runs once per row. Each such run builds a new record through plainMessage(), so no
 * row sees the writes of another. The last two tests walk the meta-object instead of naming
 * accessors, so a newly declared property takes part in them without being added by hand.
 */
#include "store/ChatMessage.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Sets only id, text and timestamp and leaves the other fields at their defaults, which
// optionalPropertiesStartAbsent() and the fallback rows depend on. The timestamp is a fixed UTC
// instant, so the record does not vary with clock or time zone, but the id is random and differs
// on each call.
std::shared_ptr<ChatMessage> plainMessage()
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .text = QStringLiteral("hi"),
        .timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC),
    });
}

} // namespace

// Qt Test runs the private slots as tests and treats a slot whose name ends in _data as the table
// for its partner. A helper placed among these slots would be run as a test too.
class TestChatMessage : public QObject
{
    Q_OBJECT

private slots:
    // The match on kindRaw is exact. "TOOL_CALL" differs from "tool_call" only in case and "
    // tool_call" only by one leading space, yet both give MessageKind::message, the same fallback
    // as absent, empty or unknown text.
    void kind_data()
    {
        // The column name and type must agree with the QFETCH in kind(), which looks the value up
        // by the variable's name.
        QTest::addColumn<std::optional<QString>>("kindRaw");
        QTest::addColumn<MessageKind>("kind");
        QTest::newRow("absent") << std::optional<QString>() << MessageKind::message;
        QTest::newRow("message") << std::optional<QString>("message") << MessageKind::message;
        QTest::newRow("tool_call") << std::optional<QString>("tool_call") << MessageKind::toolCall;
        QTest::newRow("html_card") << std::optional<QString>("html_card") << MessageKind::htmlCard;
        QTest::newRow("unavailable") << std::optional<QString>("unavailable") << MessageKind::unavailable;
        QTest::newRow("capitals") << std::optional<QString>("TOOL_CALL") << MessageKind::message;
        QTest::newRow("padded") << std::optional<QString>(" tool_call") << MessageKind::message;
        QTest::newRow("empty") << std::optional<QString>("") << MessageKind::message;
        QTest::newRow("other") << std::optional<QString>("image") << MessageKind::message;
    }

    void kind()
    {
        QFETCH(std::optional<QString>, kindRaw);
        QFETCH(MessageKind, kind);
        auto message = plainMessage();
        message->setKindRaw(kindRaw);
        QCOMPARE(message->kind(), kind);
        // Reads the value again through the meta-object, so the declared property and the C++
        // getter cannot drift apart.
        QCOMPARE(message->property("kind").value<MessageKind>(), kind);
    }

    // The opposite direction to kind(): from enumerator to text. Changing one of these strings
    // would make rows already written under the old text read back as MessageKind::message.
    void kindRawValues()
    {
        // Writers store these exact texts in kindRaw.
        QCOMPARE(rawValue(MessageKind::message), QStringLiteral("message"));
        QCOMPARE(rawValue(MessageKind::toolCall), QStringLiteral("tool_call"));
        QCOMPARE(rawValue(MessageKind::htmlCard), QStringLiteral("html_card"));
        QCOMPARE(rawValue(MessageKind::unavailable), QStringLiteral("unavailable"));
    }

    // Checks both directions between enumerators and their texts. Casting the loop index to the
    // enum also ties the declaration order to the lists: MessageStatus(2) has to be "delivered",
    // so reordering the enumerators fails here even if each text is still right.
    void enumerationRawValues()
    {
        QCOMPARE(rawValue(MessageSender::user), QStringLiteral("user"));
        QCOMPARE(rawValue(MessageSender::agent), QStringLiteral("agent"));
        const QStringList statuses{"sending", "sent", "delivered", "failed"};
        for (int i = 0; i < statuses.size(); ++i) {
            QCOMPARE(rawValue(MessageStatus(i)), statuses.at(i));
            QCOMPARE(messageStatusFromRawValue(statuses.at(i)), MessageStatus(i));
        }
        // "failed" occurs in both enumerations at different positions, 3 in MessageStatus and 2 in
        // ToolCallStatus, so a number from one must not be reused for the other.
        const QStringList toolStatuses{"running", "done", "failed"};
        for (int i = 0; i < toolStatuses.size(); ++i) {
            QCOMPARE(rawValue(ToolCallStatus(i)), toolStatuses.at(i));
            QCOMPARE(toolCallStatusFromRawValue(toolStatuses.at(i)), ToolCallStatus(i));
        }
        // These parsers report unknown text as std::nullopt, unlike kind(), which falls back to a
        // default. Case counts here as well: "agent" parses and "Agent" does not.
        QCOMPARE(messageSenderFromRawValue("agent"), MessageSender::agent);
        QCOMPARE(messageSenderFromRawValue("Agent"), std::nullopt);
        QCOMPARE(messageStatusFromRawValue("SENT"), std::nullopt);
        // The hash follows the raw text and the seed, not the enumerator's number, so a status and
        // its text hash alike under the same seed.
        QCOMPARE(qHash(MessageStatus::sent, 7), qHash(QStringLiteral("sent"), 7));
    }

    // Covers the decoding of stored bytes into levels. Input is taken whole or not at all: in
    // "[0.5,null]" the valid 0.5 is dropped along with the null, and the result is the full
    // fallback list.
    void waveform_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("data");
        QTest::addColumn<QList<float>>("levels");
        // Parentheses matter here: they make 48 copies of 0.12, whereas braces would make a list
        // of the two numbers 48 and 0.12.
        const QList<float> fallback(48, 0.12f);
        QTest::newRow("absent") << std::optional<QByteArray>() << fallback;
        QTest::newRow("not JSON") << std::optional<QByteArray>("xx") << fallback;
        QTest::newRow("no bytes") << std::optional<QByteArray>("") << fallback;
        QTest::newRow("object") << std::optional<QByteArray>("{}") << fallback;
        QTest::newRow("number") << std::optional<QByteArray>("0.5") << fallback;
        QTest::newRow("text element") << std::optional<QByteArray>("[0.5,\"1\"]") << fallback;
        QTest::newRow("null element") << std::optional<QByteArray>("[0.5,null]") << fallback;
        // 1e39 is valid JSON and fits a double, but the largest finite float is about 3.4e38, so
        // the value cannot be narrowed and the whole array is rejected.
        QTest::newRow("beyond float") << std::optional<QByteArray>("[1e39]") << fallback;
        QTest::newRow("truncated") << std::optional<QByteArray>("[0.5,1") << fallback;
        QTest::newRow("two values") << std::optional<QByteArray>("[0.5,1]") << QList<float>{0.5f, 1.0f};
        // Whitespace around the values is accepted, and levels are not clamped: -1 comes through
        // as -1.
        QTest::newRow("spaced") << std::optional<QByteArray>(" [ 0.25 , -1 ] ") << QList<float>{0.25f, -1.0f};
        // An empty array is a valid waveform with no levels, so it gives an empty list. No bytes
        // at all are not valid JSON and give the fallback.
        QTest::newRow("empty array") << std::optional<QByteArray>("[]") << QList<float>{};
    }

    void waveform()
    {
        QFETCH(std::optional<QByteArray>, data);
        QFETCH(QList<float>, levels);
        auto message = plainMessage();
        message->setAudioWaveformData(data);
        QCOMPARE(message->audioWaveform(), levels);
    }

    void optionalPropertiesStartAbsent()
    {
        auto message = plainMessage();
        QCOMPARE(message->msgId(), std::nullopt);
        QCOMPARE(message->imageData(), std::nullopt);
        QCOMPARE(message->audioDuration(), std::nullopt);
        QCOMPARE(message->toolStatus(), std::nullopt);
        QCOMPARE(message->toolDurationMs(), std::nullopt);
        // kind() has a value even though kindRaw is absent, because it is derived and absent text
        // maps to message.
        QCOMPARE(message->kind(), MessageKind::message);
        QVERIFY(message->persistentModelID().isEmpty()); // not in any store yet
    }

    // Each property's setter announces a change through its own signal, once, and only when the
    // value changes; views redraw on exactly what they read.
    void settersNotify_data()
    {
        // Each value has to differ from what plainMessage() leaves in that property, or the setter
        // would see no change and its signal would be counted 0 times. The variants also carry the
        // property's own type, such as std::optional<QString> rather than QString, because the
        // value read back is compared with them as a variant.
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("id") << QByteArray("id") << QVariant::fromValue(QUuid::createUuid());
        QTest::newRow("msgId") << QByteArray("msgId") << QVariant::fromValue(std::optional<QString>("m-1"));
        QTest::newRow("text") << QByteArray("text") << QVariant::fromValue(QString("changed"));
        QTest::newRow("imageData") << QByteArray("imageData") << QVariant::fromValue(std::optional<QByteArray>("png"));
        QTest::newRow("audioData") << QByteArray("audioData") << QVariant::fromValue(std::optional<QByteArray>("m4a"));
        QTest::newRow("audioMimeType") << QByteArray("audioMimeType") << QVariant::fromValue(std::optional<QString>("audio/mp4"));
        QTest::newRow("audioDuration") << QByteArray("audioDuration") << QVariant::fromValue(std::optional<double>(2.5));
        QTest::newRow("audioWaveformData") << QByteArray("audioWaveformData") << QVariant::fromValue(std::optional<QByteArray>("[1]"));
        QTest::newRow("htmlCardHTML") << QByteArray("htmlCardHTML") << QVariant::fromValue(std::optional<QString>("<p>"));
        QTest::newRow("sender") << QByteArray("sender") << QVariant::fromValue(MessageSender::agent);
        QTest::newRow("timestamp") << QByteArray("timestamp") << QVariant::fromValue(QDateTime::fromMSecsSinceEpoch(5, Qt::UTC));
        QTest::newRow("status") << QByteArray("status") << QVariant::fromValue(MessageStatus::delivered);
        QTest::newRow("roomId") << QByteArray("roomId") << QVariant::fromValue(std::optional<QString>("!r:x"));
        QTest::newRow("matrixEventId") << QByteArray("matrixEventId") << QVariant::fromValue(std::optional<QString>("$e"));
        QTest::newRow("kindRaw") << QByteArray("kindRaw") << QVariant::fromValue(std::optional<QString>("tool_call"));
        QTest::newRow("toolId") << QByteArray("toolId") << QVariant::fromValue(std::optional<QString>("t1"));
        QTest::newRow("toolName") << QByteArray("toolName") << QVariant::fromValue(std::optional<QString>("bash"));
        QTest::newRow("toolArgs") << QByteArray("toolArgs") << QVariant::fromValue(std::optional<QString>("{}"));
        QTest::newRow("toolResult") << QByteArray("toolResult") << QVariant::fromValue(std::optional<QString>("ok"));
        QTest::newRow("toolStatus") << QByteArray("toolStatus") << QVariant::fromValue(std::optional<ToolCallStatus>(ToolCallStatus::done));
        QTest::newRow("toolDurationMs") << QByteArray("toolDurationMs") << QVariant::fromValue(std::optional<qint64>(1200));
        QTest::newRow("toolIcon") << QByteArray("toolIcon") << QVariant::fromValue(std::optional<QString>("terminal"));
    }

    // Watches all the change signals at once while writing one property by name. The property's
    // own signal must arrive once and the others not at all, so a setter that sends a sibling's
    // signal fails just like one that sends none.
    void settersNotify()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        auto message = plainMessage();
        const QMetaObject *meta = message->metaObject();

        // One spy per distinct change signal of the record.
        QList<std::shared_ptr<QSignalSpy>> spies;
        // Runs parallel to spies: the same position in both lists stands for the same signal.
        QList<int> signalIndexes;
        // Starting at propertyOffset() skips what is inherited from QObject, such as objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaMethod notify = meta->property(i).notifySignal();
            // Properties may share one change signal. Without this check a shared signal would get
            // two spies, and the second would count 1 where the loop at the end expects 0.
            if (!signalIndexes.contains(notify.methodIndex())) {
                signalIndexes.append(notify.methodIndex());
                spies.append(std::make_shared<QSignalSpy>(message.get(), notify));
            }
        }
        const int own = signalIndexes.indexOf(meta->property(meta->indexOfProperty(property)).notifySignal().methodIndex());
        QVERIFY(own >= 0);

        QVERIFY(message->setProperty(property, value));
        QCOMPARE(message->property(property), value);
        message->setProperty(property, value); // the same value again
        // The counts cover both writes above: one signal for the real change and none for the
        // repeat.
        for (int i = 0; i < spies.size(); ++i)
            QCOMPARE(spies.at(i)->count(), i == own ? 1 : 0);
    }

    // A property counts as stored when it is writable, which leaves out derived ones such as kind.
    // The comparison includes declaration order, so moving a property fails here as surely as
    // adding or removing one.
    void twentyTwoStoredProperties()
    {
        const QMetaObject &meta = ChatMessage::staticMetaObject;
        QStringList writable;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            if (meta.property(i).isWritable())
                writable.append(meta.property(i).name());
        }
        QCOMPARE(writable,
                 QStringList({"id", "msgId", "text", "imageData", "audioData", "audioMimeType", "audioDuration",
                              "audioWaveformData", "htmlCardHTML", "sender", "timestamp", "status", "roomId",
                              "matrixEventId", "kindRaw", "toolId", "toolName", "toolArgs", "toolResult", "toolStatus",
                              "toolDurationMs", "toolIcon"}));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestChatMessage)
#include "tst_chatmessage.moc"
