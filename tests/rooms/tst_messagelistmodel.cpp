/*
 * Checks the list model behind the chat view at three levels: how a new window of messages turns
 * into row changes, how an edit to a shared record becomes a dataChanged, and what values the
 * roles hand to QML. Records are shared pointers compared by identity, and the helpers map a
 * letter to a record so that a window can be written as a string such as "abc".
 * QAbstractItemModelTester watches the models under change and turns an inconsistent signal
 * sequence into a test failure.
 */
#include "rooms/MessageListModel.h"
#include "store/ChatMessage.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Records = QList<std::shared_ptr<ChatMessage>>;
using Mutation = std::function<void(ChatMessage &)>;

// Each call makes a distinct record with a new id, even for equal text; the timestamp is fixed.
std::shared_ptr<ChatMessage> record(const QString &text)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{
        .id = QUuid::createUuid(),
        .text = text,
        .timestamp = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC),
    });
}

// One record per letter, the letter as its text; the same letter is the same record.
struct Letters {
    // Keeps the records alive independently of the models, which lets a test change one after its
    // row or its model is gone.
    QHash<QChar, std::shared_ptr<ChatMessage>> byLetter;

    // "aba" gives three entries but two records, the first and the last being the same pointer.
    // Later calls on the same object return the records made earlier.
    Records operator()(const QString &letters)
    {
        Records records;
        for (const QChar letter : letters) {
            auto &slot = byLetter[letter];
            if (!slot)
                slot = record(letter);
            records.append(slot);
        }
        return records;
    }
};

// Reads through the model's own data(), so the string shows the rows in the order a view would see
// them.
QString textsOf(const MessageListModel &model)
{
    QString texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts += model.data(model.index(row), MessageListModel::TextRole).toString();
    return texts;
}

} // namespace

// Lets a Mutation be a test data column; the macro has to stand at global scope.
Q_DECLARE_METATYPE(Mutation)

class TestMessageListModel : public QObject
{
    Q_OBJECT

private slots:
    // Any window becomes any other by row insertions, removals and moves that keep every view
    // consistent, and never by a reset.
    void setMessagesChangesRowsInPlace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The expected number of insert, remove and move signals together. Neighbouring rows are
        // not merged into one signal: appending "cd" to "ab" counts as 2.
        QTest::addColumn<int>("changes");
        QTest::newRow("same") << "abc"
                              << "abc" << 0;
        QTest::newRow("from empty") << ""
                                    << "ab" << 2;
        QTest::newRow("to empty") << "abc"
                                  << "" << 3;
        QTest::newRow("appended") << "ab"
                                  << "abcd" << 2;
        QTest::newRow("older page before") << "cd"
                                           << "abcd" << 2;
        QTest::newRow("trimmed from the front") << "abcde"
                                                << "cde" << 2;
        // One move of "a" behind "c", not two moves of "b" and "c" to the front.
        QTest::newRow("moved to the end") << "abc"
                                          << "bca" << 1;
        // One record can stay where it is, so four rows take three moves.
        QTest::newRow("reversed") << "abcd"
                                  << "dcba" << 3;
        // Removes a, c and e, inserts x and y, and moves one record to turn "bdf" into "bfd": 3 +
        // 2 + 1 = 6.
        QTest::newRow("mixed") << "abcdef"
                               << "xbfdy" << 6;
        // The same record fills two rows, and one of them has to go while the other stays.
        // Matching by record alone would not tell the two rows apart.
        QTest::newRow("a record twice") << "aba"
                                        << "ab" << 1;
    }

    void setMessagesChangesRowsInPlace()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, changes);
        // One instance serves both windows, so a letter found in both is the same record and its
        // row can be kept.
        Letters letters;
        MessageListModel model;
        // Filled before the spies exist, so they count the second window's changes alone.
        model.setMessages(letters(before));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Watched as well because a reorder could be announced as a layout change, which would
        // escape the count of moves.
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        model.setMessages(letters(after));

        QCOMPARE(textsOf(model), after);
        // Compares pointers, so a row with the right text but another record would fail.
        QCOMPARE(model.messages(), letters(after));
        QCOMPARE(inserted.size() + removed.size() + moved.size(), changes);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(layout.size(), 0);
    }

    void rowEditsNotifyOnce()
    {
        Letters letters;
        MessageListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy count(&model, &MessageListModel::countChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // The second insert at 0 pushes "b" down to row 1, and the third at 2 equals the row
        // count, which appends.
        model.insert(0, letters("b").first());
        model.insert(0, letters("a").first());
        model.insert(2, letters("c").first());
        QCOMPARE(textsOf(model), "abc");
        QCOMPARE(inserted.size(), 3);
        QCOMPARE(count.size(), 3);

        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        // The target is the row where the record ends up: moving 0 to 2 turns "abc" into "bca".
        // Qt's beginMoveRows() counts differently and would name 3 as the destination for the same
        // move.
        model.move(0, 2);
        QCOMPARE(textsOf(model), "bca");
        model.move(2, 0);
        QCOMPARE(textsOf(model), "abc");
        QCOMPARE(moved.size(), 2);

        model.removeAt(1);
        QCOMPARE(textsOf(model), "ac");
        // Three inserts and one removal; the two moves left the count alone.
        QCOMPARE(count.size(), 4);
        QCOMPARE(model.rowOf(letters("c").first().get()), 1);
        // A record that is not in the list has row -1.
        QCOMPARE(model.rowOf(letters("b").first().get()), -1);
    }

    // A record changed by anyone who holds it is a dataChanged of its row with the roles it shows.
    void recordChangesReachTheRow_data()
    {
        using M = MessageListModel;
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<QList<int>>("roles");
        QTest::newRow("status") << Mutation([](ChatMessage &m) { m.setStatus(MessageStatus::delivered); })
                                << QList<int>{M::StatusRole};
        QTest::newRow("text") << Mutation([](ChatMessage &m) { m.setText("more"); }) << QList<int>{M::TextRole};
        // The key follows msgId once there is one, so both roles change together.
        QTest::newRow("msgId") << Mutation([](ChatMessage &m) { m.setMsgId(QStringLiteral("M1")); })
                               << QList<int>{M::MsgIdRole, M::KeyRole};
        QTest::newRow("event id") << Mutation([](ChatMessage &m) { m.setMatrixEventId(QStringLiteral("$e")); })
                                  << QList<int>{M::MatrixEventIdRole};
        QTest::newRow("kind") << Mutation([](ChatMessage &m) { m.setKindRaw(QStringLiteral("html_card")); })
                              << QList<int>{M::KindRole};
        // Whether the message is the user's is derived from the sender, so it has to be announced
        // with it.
        QTest::newRow("sender") << Mutation([](ChatMessage &m) { m.setSender(MessageSender::agent); })
                                << QList<int>{M::SenderRole, M::IsUserRole};
        // The row exposes whether there is an image, not its bytes, so that is the role announced.
        QTest::newRow("image") << Mutation([](ChatMessage &m) { m.setImageData(QByteArray("png")); })
                               << QList<int>{M::HasImageRole};
        QTest::newRow("waveform") << Mutation([](ChatMessage &m) { m.setAudioWaveformData(QByteArray("[0.5]")); })
                                  << QList<int>{M::AudioWaveformRole};
    }

    void recordChangesReachTheRow()
    {
        QFETCH(Mutation, mutation);
        QFETCH(QList<int>, roles);
        Letters letters;
        // Both models hold the same two records in opposite order, so one edit has to arrive at
        // row 1 in the first and at row 0 in the second.
        MessageListModel first, second;
        first.setMessages(letters("ab"));
        second.setMessages(letters("ba"));
        QAbstractItemModelTester tester(&first, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy firstChanged(&first, &QAbstractItemModel::dataChanged);
        QSignalSpy secondChanged(&second, &QAbstractItemModel::dataChanged);

        // Goes straight to the record; neither model is called, so each must be listening to it.
        mutation(*letters("b").first());

        QCOMPARE(firstChanged.size(), 1);
        QCOMPARE(firstChanged.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(firstChanged.first().at(2).value<QList<int>>(), roles);
        QCOMPARE(secondChanged.size(), 1);
        QCOMPARE(secondChanged.first().at(0).toModelIndex().row(), 0);

        // Once out of the window a record's changes are no longer the model's.
        first.removeAt(1);
        mutation(*letters("b").first());
        // The repeated mutation sets a value the record already has. This text is new in each data
        // row, so there is certainly a change the first model could wrongly announce.
        letters("b").first()->setText("after removal");
        QCOMPARE(firstChanged.size(), 1);

        // A record in two rows is one change for each row.
        second.insert(2, letters("b").first());
        secondChanged.clear();
        letters("b").first()->setText("twice");
        QCOMPARE(secondChanged.size(), 2);
        QCOMPARE(secondChanged.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(secondChanged.at(1).at(0).toModelIndex().row(), 2);
        // Removing one of the two rows must not stop the model from following the record for the
        // row that remains.
        second.removeAt(2);
        secondChanged.clear();
        letters("b").first()->setText("once more");
        QCOMPARE(secondChanged.size(), 1);

        // Nor once the model is gone: the records it held outlive it.
        {
            // Destroyed at the end of the block while its records live on. The edits below would
            // reach a dead model if it had left a connection behind.
            MessageListModel brief;
            brief.setMessages(letters("ab"));
        }
        mutation(*letters("a").first());
        letters("a").first()->setText("after the list");
    }

    // QML reads plain values: absent texts are "", absent numbers -1, no optional crosses over.
    void rolesCarryPlainValues()
    {
        // Has no optional field set, so its row shows what each absent value turns into.
        auto bare = record("hello");
        // A fixed id gives a fixed expected string: it goes in as lower case with braces and comes
        // out of the role as upper case without them.
        bare->setId(QUuid("{6f1c2a47-94a5-4c8f-b0a2-5b1d7e3c9f10}"));
        auto full = std::make_shared<ChatMessage>(ChatMessage::Fields{
            .id = QUuid::createUuid(),
            .msgId = QStringLiteral("M1"),
            .text = QStringLiteral("voice"),
            .audioData = QByteArray("m4a"),
            .audioMimeType = QStringLiteral("audio/mp4"),
            .audioDuration = 7.5,
            .audioWaveformData = QByteArray("[0.25, 1]"),
            .sender = MessageSender::agent,
            .status = MessageStatus::delivered,
            .matrixEventId = QStringLiteral("$e"),
            .kindRaw = QStringLiteral("tool_call"),
            .toolId = QStringLiteral("t1"),
            .toolName = QStringLiteral("read_file"),
            .toolStatus = ToolCallStatus::done,
            .toolIcon = QStringLiteral("📄"),
        });
        MessageListModel model;
        model.setMessages({bare, full});
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Looks a role up by the name QML uses, so the names are checked along with the values. A
        // name the model does not know gives 0, which is Qt::DisplayRole.
        const auto role = [&](int row, const QByteArray &name) {
            return model.data(model.index(row), model.roleNames().key(name));
        };

        QCOMPARE(role(0, "messageId"), QVariant("6F1C2A47-94A5-4C8F-B0A2-5B1D7E3C9F10"));
        // Without a msgId the key falls back to the record's id; the second row, which has one,
        // uses "M1".
        QCOMPARE(role(0, "key"), QVariant("6F1C2A47-94A5-4C8F-B0A2-5B1D7E3C9F10"));
        QCOMPARE(role(0, "msgId"), QVariant(""));
        QCOMPARE(role(0, "kind"), QVariant("message"));
        QCOMPARE(role(0, "sender"), QVariant("user"));
        QCOMPARE(role(0, "isUser"), QVariant(true));
        QCOMPARE(role(0, "status"), QVariant("sending"));
        QCOMPARE(role(0, "text"), QVariant("hello"));
        QCOMPARE(role(0, "hasImage"), QVariant(false));
        QCOMPARE(role(0, "hasAudio"), QVariant(false));
        QCOMPARE(role(0, "audioDuration"), QVariant(-1.0));
        // With no waveform stored, the role still gives 48 bars, so a view has something to draw.
        QCOMPARE(role(0, "audioWaveform").toList().size(), 48);
        // The expected value is a float widened to double, which differs slightly from the double
        // literal 0.12.
        QCOMPARE(role(0, "audioWaveform").toList().first().toDouble(), double(0.12f));
        for (const QByteArray name :
             {"audioMimeType", "htmlCardHTML", "matrixEventId", "toolId", "toolName", "toolIcon", "toolStatus"})
            QCOMPARE(role(0, name), QVariant(""));

        QCOMPARE(role(1, "key"), QVariant("M1"));
        QCOMPARE(role(1, "isUser"), QVariant(false));
        QCOMPARE(role(1, "kind"), QVariant("tool_call"));
        QCOMPARE(role(1, "status"), QVariant("delivered"));
        QCOMPARE(role(1, "hasAudio"), QVariant(true));
        QCOMPARE(role(1, "audioDuration"), QVariant(7.5));
        // The stored bytes are JSON text; the role gives the parsed numbers, with the integer 1 as
        // a double.
        QCOMPARE(role(1, "audioWaveform"), QVariant(QVariantList{0.25, 1.0}));
        QCOMPARE(role(1, "toolStatus"), QVariant("done"));
        QCOMPARE(role(1, "toolIcon"), QVariant("📄"));
        QCOMPARE(role(1, "timestamp").toDateTime(), full->timestamp());
        // Walks the role numbers from the first to the last on the full record, whose optional
        // fields are mostly set, and fails on a value that still has an optional type, naming that
        // type.
        for (int r = MessageListModel::MessageIdRole; r <= MessageListModel::ToolStatusRole; ++r) {
            const QMetaType type = model.data(model.index(1), r).metaType();
            QVERIFY2(!QByteArray(type.name()).startsWith("std::optional"), type.name());
        }
    }
};

QTEST_GUILESS_MAIN(TestMessageListModel)
#include "tst_messagelistmodel.moc"
