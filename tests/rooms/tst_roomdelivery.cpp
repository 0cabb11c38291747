/*
 * Checks how a sent message moves from sending to sent to delivered as two independent reports
 * arrive in either order: the answer to the send, through markSent, and the peer's read receipt,
 * through applyReadReceipt. A receipt that names a known message moves a watermark in time, and
 * own messages up to it become delivered. A receipt for an unknown event is remembered by id until
 * markSent brings that id. The tests also count saves, as a report that changes nothing must not
 * write to the store.
 */
#include "rooms/RoomViewModel.h"
#include "telemetry/NonFatalReporter.h"

#include "AwaitTask.h"
#include "FakeSessionApi.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"
#include "TestHome.h"

#include <QtTest>

namespace {

const QString room = QStringLiteral("!room:example.org");

// A fixed base in UTC keeps the times independent of the machine: at(4) is 1'700'000'004'000 ms.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + seconds * 1000, Qt::UTC);
}

// The text repeats msgId. The sender defaults to the user because receipts deliver only own
// messages; leave eventId out for a message the server has not answered yet.
std::shared_ptr<ChatMessage> row(const QString &msgId, qint64 seconds, MessageStatus status,
                                 std::optional<QString> eventId = std::nullopt,
                                 MessageSender sender = MessageSender::user)
{
    return std::make_shared<ChatMessage>(ChatMessage::Fields{.id = QUuid::createUuid(),
                                                             .msgId = msgId,
                                                             .text = msgId,
                                                             .sender = sender,
                                                             .timestamp = at(seconds),
                                                             .status = status,
                                                             .roomId = room,
                                                             .matrixEventId = std::move(eventId)});
}

} // namespace

class TestRoomDelivery : public QObject
{
    Q_OBJECT

    TestHome home;
    ScriptedStore store;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    // One object runs all the tests and init does not reset this one, so its recorded calls add up
    // from test to test.
    FakeSessionApi session;

    // Puts the rows in through insertMessage, saves them and then sets the save counter to 0, so a
    // test counts only the saves its own calls cause.
    std::unique_ptr<RoomViewModel> roomWith(const QList<std::shared_ptr<ChatMessage>> &rows)
    {
        auto model = std::make_unique<RoomViewModel>(room, session);
        model->setModelContext(store.context);
        for (const auto &message : rows)
            model->insertMessage(message, "test");
        model->persistContext();
        store.saves = 0;
        return model;
    }

    // Looks only at rows in the list. A missing row reads as failed, so a check for sent, sending
    // or delivered can't pass on it.
    static MessageStatus statusOf(const RoomViewModel &model, const QString &msgId)
    {
        for (const auto &message : model.messages()->messages())
            if (message->msgId() == msgId)
                return message->status();
        return MessageStatus::failed;
    }

private slots:
    void init()
    {
        store.open();
        crashReports = std::make_shared<RecordingCrashReporting>();
        // The reporter is shared by the whole process, so cleanup has to take the recorder out
        // again before the next test brings its own.
        NonFatalReporter::shared().setClient(crashReports);
    }

    void cleanup() { NonFatalReporter::shared().setClient(nullptr); }

    void markSentRecordsTheEventId()
    {
        auto model = roomWith({row("A", 1, MessageStatus::sending), row("B", 2, MessageStatus::delivered)});
        model->markSent("A", "$a");
        QCOMPARE(model->messages()->at(0)->matrixEventId(), QStringLiteral("$a"));
        QCOMPARE(statusOf(*model, "A"), MessageStatus::sent);
        // The new id and the new status are written together in one save.
        QCOMPARE(store.saves, 1);

        // A second answer replaces the id and leaves the status; a delivered one stays delivered.
        model->markSent("A", "$a2");
        QCOMPARE(model->messages()->at(0)->matrixEventId(), QStringLiteral("$a2"));
        QCOMPARE(statusOf(*model, "A"), MessageStatus::sent);
        model->markSent("B", "$b");
        QCOMPARE(statusOf(*model, "B"), MessageStatus::delivered);
        QCOMPARE(model->messages()->at(1)->matrixEventId(), QStringLiteral("$b"));

        // Another room's message: nothing here changes or is saved.
        store.saves = 0;
        // No row here has this id. The counter was set back first because the calls above did
        // save.
        model->markSent("OTHER", "$x");
        QCOMPARE(store.saves, 0);
    }

    // The peer can read a message before its send's answer arrives here.
    void aReceiptBeforeTheSendAnswerDeliversAtMarkSent()
    {
        auto model = roomWith({row("A", 1, MessageStatus::sending)});
        model->applyReadReceipt("$early");
        // The id matches no row, so there is no time to set a watermark to; the receipt is kept
        // only by its event id.
        QCOMPARE(model->peerReadWatermark(), std::nullopt);
        QVERIFY(model->peerReadEventIds().contains("$early"));
        QCOMPARE(statusOf(*model, "A"), MessageStatus::sending);

        model->markSent("A", "$early");
        QCOMPARE(statusOf(*model, "A"), MessageStatus::delivered);
        // The id is dropped once used, so it takes no room in the bounded set.
        QVERIFY(!model->peerReadEventIds().contains("$early"));
    }

    // A receipt for the agent's reply covers the own messages before it that the server has
    // taken; one still sending (perhaps never sent) keeps showing that.
    void aReceiptDeliversSentMessagesUpToItsTime()
    {
        // The rows stand one second apart and the reply at second 4 sets the limit. OLD becomes
        // delivered; PENDING and FAILED lie before it but were not sent, REPLY is the agent's, and
        // LATER at second 5 is past it.
        auto model = roomWith({row("OLD", 1, MessageStatus::sent, "$old"), row("PENDING", 2, MessageStatus::sending),
                               row("FAILED", 3, MessageStatus::failed, "$failed"),
                               row("REPLY", 4, MessageStatus::sent, "$reply", MessageSender::agent),
                               row("LATER", 5, MessageStatus::sent, "$later")});
        model->applyReadReceipt("$reply");
        QCOMPARE(model->peerReadWatermark(), at(4));
        QCOMPARE(statusOf(*model, "OLD"), MessageStatus::delivered);
        QCOMPARE(statusOf(*model, "PENDING"), MessageStatus::sending);
        QCOMPARE(statusOf(*model, "FAILED"), MessageStatus::failed);
        QCOMPARE(statusOf(*model, "REPLY"), MessageStatus::sent);
        QCOMPARE(statusOf(*model, "LATER"), MessageStatus::sent);
        QCOMPARE(store.saves, 1);

        // Its send answer comes later: at or before the watermark, it is delivered at once.
        model->markSent("PENDING", "$pending");
        // PENDING is from second 2, not after the watermark at 4, so markSent takes it past sent
        // straight to delivered.
        QCOMPARE(statusOf(*model, "PENDING"), MessageStatus::delivered);

        // A receipt that changes nothing saves nothing; an older one leaves the watermark.
        store.saves = 0;
        // Names a message from second 1. The watermark only moves forward, so it stays at 4.
        model->applyReadReceipt("$old");
        QCOMPARE(model->peerReadWatermark(), at(4));
        QCOMPARE(store.saves, 0);
    }

    void aReceiptNamingAMsgIdSetsTheWatermark()
    {
        auto model = roomWith({row("A", 1, MessageStatus::sent, "$a"), row("B", 2, MessageStatus::sent, "$b")});
        // "B" is a message id, not an event id; both are looked up. The limit includes the named
        // message, so B at second 2 is delivered along with A.
        model->applyReadReceipt("B");
        QCOMPARE(model->peerReadWatermark(), at(2));
        QCOMPARE(statusOf(*model, "A"), MessageStatus::delivered);
        QCOMPARE(statusOf(*model, "B"), MessageStatus::delivered);
    }

    void aMessageInsertedAfterAReceiptIsJudgedByTheWatermark()
    {
        auto model = roomWith({row("REPLY", 10, MessageStatus::sent, "$reply", MessageSender::agent)});
        model->applyReadReceipt("$reply");
        // With the watermark at 10, the sent row at 5 is delivered on insertion, the one at 6 is
        // still sending and stays so, and the one at 11 is too new.
        auto sent = row("SENT", 5, MessageStatus::sent, "$sent");
        auto unsent = row("UNSENT", 6, MessageStatus::sending);
        auto newer = row("NEWER", 11, MessageStatus::sent, "$newer");
        QVERIFY(model->insertMessage(sent, "test"));
        QVERIFY(model->insertMessage(unsent, "test"));
        QVERIFY(model->insertMessage(newer, "test"));
        QCOMPARE(sent->status(), MessageStatus::delivered);
        QCOMPARE(unsent->status(), MessageStatus::sending);
        QCOMPARE(newer->status(), MessageStatus::sent);
    }

    void rememberedIdsAreBounded()
    {
        // With no rows, none of these receipts finds a message, so each id has to be remembered.
        auto model = roomWith({});
        for (int i = 1; i <= 2000; ++i)
            model->applyReadReceipt(QStringLiteral("$e%1").arg(i));
        QCOMPARE(model->peerReadEventIds().size(), 2000);
        model->applyReadReceipt("$e2001");
        // The 2001st id goes over the limit and cuts the set to 1000 in one step, so the next
        // thousand receipts need no further cut.
        QCOMPARE(model->peerReadEventIds().size(), 1000);
    }

    void aReceiptInsideAFrameWaitsForItsClose()
    {
        auto model = roomWith({row("A", 1, MessageStatus::sent, "$a")});
        model->openSyncFrame();
        model->applyReadReceipt("$a");
        QCOMPARE(statusOf(*model, "A"), MessageStatus::delivered);
        // The status changes at once in memory, but the save is only noted while the frame is
        // open. Closing it writes everything in a single save.
        QVERIFY(model->persistence().batchNeedsSave());
        QCOMPARE(store.saves, 0);
        model->closeSyncFrame();
        QCOMPARE(store.saves, 1);
    }

    void sendReadReceiptGoesToTheSession()
    {
        auto model = roomWith({});
        // Sending runs as a task, so it has to finish before the recorded call can be read.
        awaitTask(model->sendReadReceipt("$last"));
        QCOMPARE(session.calls.last(), QStringLiteral("sendReadReceipt !room:example.org $last"));
    }
};

QTEST_GUILESS_MAIN(TestRoomDelivery)
#include "tst_roomdelivery.moc"
