/*
 * Follows an outgoing message from the send call to its delivery. Several tests send through a
 * room view model and look at the row in the window, the saved row, the item queued in the session
 * and the analytics event. One goes through ChatViewModel to feed session reports back into the
 * row, and one uses a real MatrixSession to see what is queued again after a restart. The id made
 * at sending links these steps: it is the row's msgId and the outbox item's localId, and the
 * session's answer names it.
 */
#include "rooms/ChatViewModel.h"
#include "rooms/MatrixSessionApi.h"
#include "rooms/OutgoingMessage.h"
#include "rooms/RoomViewModel.h"
#include "session/MatrixSession.h"
#include "session/Outbox.h"
#include "telemetry/NonFatalReporter.h"
#include "telemetry/TelemetryManager.h"

#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"
#include "FakeSessionApi.h"
#include "RecordingAnalytics.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"
#include "TelemetryReady.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

const QString room = QStringLiteral("!room:example.org");

// Ids, sender, status, room and time are overwritten, so the caller's fields matter only for
// content such as text or image bytes.
std::shared_ptr<ChatMessage> stored(const QString &msgId, MessageSender sender, MessageStatus status,
                                    ChatMessage::Fields fields = {})
{
    fields.id = QUuid::createUuid();
    fields.msgId = msgId;
    fields.sender = sender;
    fields.status = status;
    fields.roomId = room;
    fields.timestamp = QDateTime::currentDateTimeUtc();
    return std::make_shared<ChatMessage>(std::move(fields));
}

} // namespace

// One instance serves all the test functions, so init rebuilds the fakes for each. Rooms are given
// a plain pointer to the telemetry and a reference to the session; being locals, they are gone
// before init replaces either.
class TestRoomSending : public QObject
{
    Q_OBJECT

    TestHome home;
    ScriptedStore store;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::unique_ptr<TelemetryManager> telemetry;
    std::unique_ptr<FakeSessionApi> session;

    std::unique_ptr<RoomViewModel> makeRoom(SessionApi &api)
    {
        auto model = std::make_unique<RoomViewModel>(room, api);
        model->setModelContext(store.context);
        model->setTelemetry(telemetry.get());
        return model;
    }

    // Null for an item that is not text. Callers dereference the result at once, so use it only
    // where the test has queued text.
    static const OutboxContent::Text *textOf(const OutboxItem &item)
    {
        return std::get_if<OutboxContent::Text>(&item.content.value);
    }

private slots:
    void init()
    {
        store.open();
        session = std::make_unique<FakeSessionApi>();
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
        analytics = std::make_shared<RecordingAnalytics>();
        telemetry = std::make_unique<TelemetryManager>(analytics, nullptr);
        configureTelemetryNow(*telemetry, QJsonObject{{"analyticsApiKey", "K"}, {"analyticsHost", "https://ingest.test"}});
        // Drops whatever the setup itself may have recorded, so the tests can count events from
        // zero.
        analytics->events.clear();
    }

    void cleanup() { NonFatalReporter::shared().setClient(nullptr); }

    void sendTextShowsSavesAndQueuesTheMessage()
    {
        auto model = makeRoom(*session);
        // The spy has to exist before the send, as it records only signals emitted after it is
        // connected.
        QSignalSpy scrolls(model.get(), &RoomViewModel::sendScrollRevisionChanged);
        model->sendText("hello");

        QCOMPARE(model->messages()->count(), 1);
        const ChatMessage &message = *model->messages()->at(0);
        QCOMPARE(message.text(), QStringLiteral("hello"));
        QCOMPARE(message.sender(), MessageSender::user);
        QCOMPARE(message.status(), MessageStatus::sending);
        QCOMPARE(message.roomId(), room);
        QCOMPARE(message.kindRaw(), QStringLiteral("message"));
        QCOMPARE(message.matrixEventId(), std::nullopt);
        const QString msgId = message.msgId().value();
        // 36 characters is a UUID with hyphens but without the braces that QUuid::toString adds by
        // default, which would make 38.
        QCOMPARE(msgId.size(), 36);
        QCOMPARE(msgId, msgId.toUpper());
        QVERIFY(!QUuid::fromString(msgId).isNull());
        // Compared as UUIDs, because as text the two could differ in letter case alone and still
        // be the same id.
        QVERIFY(QUuid::fromString(msgId) != message.id());

        QCOMPARE(model->sendScrollRevision(), 1);
        QCOMPARE(scrolls.size(), 1);
        QCOMPARE(session->enqueued.size(), 1);
        QCOMPARE(session->enqueued.first().localId, msgId);
        QCOMPARE(session->enqueued.first().roomId, room);
        QCOMPARE(textOf(session->enqueued.first())->text, QStringLiteral("hello"));
        // No sync frame is open, so the message is already in the store when sendText returns.
        QCOMPARE(store.storedTexts(room), QStringList{"hello"});

        QCOMPARE(analytics->named("message_sent_text").size(), 1);
        const QVariantMap properties = analytics->named("message_sent_text").first().properties;
        QCOMPARE(properties.value("source").toString(), QStringLiteral("keyboard"));
        // "hello" has 5 characters, which puts it in the bucket from 1 to 20.
        QCOMPARE(properties.value("length_bucket").toString(), QStringLiteral("1_20"));

        // The same text again is another message with an id of its own.
        model->sendText("hello");
        QCOMPARE(model->messages()->count(), 2);
        QCOMPARE(session->enqueued.size(), 2);
        QVERIFY(session->enqueued.at(0).localId != session->enqueued.at(1).localId);
        QCOMPARE(model->sendScrollRevision(), 2);
    }

    // Inside an open sync frame the send only marks the save; the frame's close writes it.
    void aSendInsideAFrameIsSavedAtItsClose()
    {
        auto model = makeRoom(*session);
        model->openSyncFrame();
        model->sendText("during a frame");
        QVERIFY(model->persistence().batchNeedsSave());
        QCOMPARE(store.saves, 0);
        // Queuing does not wait for the save: the session already has the item while the store is
        // still unwritten.
        QCOMPARE(session->enqueued.size(), 1);
        model->closeSyncFrame();
        QCOMPARE(store.storedTexts(room), QStringList{"during a frame"});
    }

    // A failed save is reported; the message is still shown and queued.
    void aFailedSaveStillSends()
    {
        auto model = makeRoom(*session);
        store.failSaves = true;
        model->sendText("unsaved");
        QCOMPARE(model->messages()->count(), 1);
        QCOMPARE(session->enqueued.size(), 1);
        QCOMPARE(crashReports->reports().size(), 1);
        QCOMPARE(crashReports->reports().first().site(), QStringLiteral("RoomViewModel.persistContext"));
    }

    void sendVoiceNote()
    {
        auto model = makeRoom(*session);
        const QList<float> levels{0.08f, 0.5f, 1.0f};
        // The row keeps the duration in seconds as given, while the outbox gets whole
        // milliseconds: 12.3456 s is 12345.6 ms, rounded to 12346.
        model->sendVoiceNote("m4a-bytes", "audio/mp4", levels, 12.3456, "launch_action");

        const ChatMessage &message = *model->messages()->at(0);
        QCOMPARE(message.text(), QString());
        QCOMPARE(message.audioData(), QByteArray("m4a-bytes"));
        QCOMPARE(message.audioMimeType(), QStringLiteral("audio/mp4"));
        QCOMPARE(message.audioDuration(), 12.3456);
        QCOMPARE(message.audioWaveform(), levels);
        QCOMPARE(message.status(), MessageStatus::sending);
        QCOMPARE(model->sendScrollRevision(), 1);

        QCOMPARE(session->enqueued.size(), 1);
        const auto *audio = std::get_if<OutboxContent::Audio>(&session->enqueued.first().content.value);
        QVERIFY(audio);
        QCOMPARE(audio->data, QByteArray("m4a-bytes"));
        QCOMPARE(audio->mimeType, QStringLiteral("audio/mp4"));
        QCOMPARE(audio->durationMs, 12346);
        QCOMPARE(session->enqueued.first().localId, message.msgId().value());

        const QVariantMap properties = analytics->named("message_sent_audio").first().properties;
        QCOMPARE(properties.value("source").toString(), QStringLiteral("launch_action"));
        QCOMPARE(properties.value("duration_bucket").toString(), QStringLiteral("0_15s"));
    }

    // Levels JSON cannot hold leave the waveform out; the note still goes.
    void aWaveformThatCannotBeStoredIsLeftOut()
    {
        auto model = makeRoom(*session);
        // JSON has no NaN. One such level drops the whole waveform, the valid 0.5 with it, rather
        // than leaving a shortened one.
        model->sendVoiceNote("bytes", "audio/mp4", {0.5f, std::numeric_limits<float>::quiet_NaN()}, 2.0, "input_bar");
        QCOMPARE(model->messages()->at(0)->audioWaveformData(), std::nullopt);
        QCOMPARE(session->enqueued.size(), 1);
    }

    // Milliseconds are rounded to the nearest, halves away from zero: 0.0005 s is 0.5 ms and gives
    // 1. The bucket goes by whole seconds with the fraction cut off: 15.99 counts as 15 and stays
    // in 0_15s, while 16.0 starts 16_30s. In the same way 30.5 and 60.5 stay in the lower bucket.
    void durationsInMillisecondsAndBuckets_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("bucket");
        QTest::newRow("12.3456") << 12.3456 << qint64(12346) << "0_15s";
        QTest::newRow("half a millisecond rounds away from zero") << 0.0005 << qint64(1) << "0_15s";
        QTest::newRow("15.5") << 15.5 << qint64(15500) << "0_15s";
        QTest::newRow("15.99") << 15.99 << qint64(15990) << "0_15s";
        QTest::newRow("16.0") << 16.0 << qint64(16000) << "16_30s";
        QTest::newRow("30.5") << 30.5 << qint64(30500) << "16_30s";
        QTest::newRow("31.0") << 31.0 << qint64(31000) << "31_60s";
        QTest::newRow("60.5") << 60.5 << qint64(60500) << "31_60s";
        QTest::newRow("61.0") << 61.0 << qint64(61000) << "60s_plus";
    }

    void durationsInMillisecondsAndBuckets()
    {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        QFETCH(QString, bucket);
        QCOMPARE(OutgoingMessage::durationMs(seconds), ms);
        QCOMPARE(OutgoingMessage::durationBucket(seconds), bucket);
    }

    // Image bytes win over text: the row that has both gives an image item. Details the row lacks
    // get defaults: image/jpeg for the picture, audio/mp4 and 0 ms for the voice note.
    void outboxContentOfStoredRows()
    {
        using Fields = ChatMessage::Fields;
        const auto image = RoomViewModel::outboxContent(*stored("I", MessageSender::user, MessageStatus::sending,
                                                               Fields{.text = "caption", .imageData = "png"}));
        QCOMPARE(std::get<OutboxContent::Image>(image->value).data, QByteArray("png"));
        QCOMPARE(std::get<OutboxContent::Image>(image->value).mimeType, QStringLiteral("image/jpeg"));

        const auto bareVoice = RoomViewModel::outboxContent(
            *stored("V", MessageSender::user, MessageStatus::sending, Fields{.audioData = "aac"}));
        QCOMPARE(std::get<OutboxContent::Audio>(bareVoice->value).mimeType, QStringLiteral("audio/mp4"));
        QCOMPARE(std::get<OutboxContent::Audio>(bareVoice->value).durationMs, 0);

        const auto text = RoomViewModel::outboxContent(
            *stored("T", MessageSender::user, MessageStatus::sending, Fields{.text = "hi"}));
        QCOMPARE(std::get<OutboxContent::Text>(text->value).text, QStringLiteral("hi"));

        // A row without content gives no item, so a caller has to check the optional first. The
        // "EMPTY" row of the restart test relies on this.
        QCOMPARE(RoomViewModel::outboxContent(*stored("E", MessageSender::user, MessageStatus::sending)), std::nullopt);
    }

    // The session's reports reach the room through the chat view model: the send's answer marks
    // the row sent, the peer's receipt for it delivered. The room records with the chat's telemetry.
    void aSentMessageFollowsTheSessionsReports()
    {
        auto fake = std::make_unique<FakeSessionApi>();
        // Taken before the move: the chat view model owns the fake from then on, and the reference
        // is good as long as the chat lives.
        FakeSessionApi &api = *fake;
        ChatViewModel::Options options;
        options.telemetry = telemetry.get();
        ChatViewModel chat(std::move(fake), std::move(options));
        chat.setModelContext(store.context);
        RoomViewModel *model = chat.roomViewModel(room);
        model->sendText("through the session");
        // value(0) gives a default item if nothing was queued, so the test fails at the comparison
        // below instead of asserting here.
        const QString msgId = api.enqueued.value(0).localId;
        const std::shared_ptr<ChatMessage> message = model->messages()->at(0);
        QCOMPARE(message->msgId(), msgId);
        QCOMPARE(analytics->named("message_sent_text").size(), 1);

        // Emitting by hand plays the part of the server's answer. No event loop runs before the
        // checks, so the row has to be updated within the emit.
        emit api.sentEventId(room, msgId, "$sent");
        QCOMPARE(message->status(), MessageStatus::sent);
        QCOMPARE(message->matrixEventId(), QStringLiteral("$sent"));
        // The receipt names only the event id, so it can find the row only after sentEventId has
        // put "$sent" there.
        emit api.readReceipt(room, "$sent");
        QCOMPARE(message->status(), MessageStatus::delivered);

        // A new context reads what the store holds instead of the object the room shows, which
        // proves that the final status was saved.
        const auto rows = store.container->makeContext()->fetch<ChatMessage>(
            FetchDescriptor().whereEqual("msgId", msgId));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->status(), MessageStatus::delivered);
    }

    // After a restart the session's outbox is empty: the window's own messages still sending go
    // to it again under their old ids, once however often the history loads.
    void aRestartQueuesPendingSendsAgainOnce()
    {
        using Fields = ChatMessage::Fields;
        // The session is given the addresses of both fakes. Declared before it, they are destroyed
        // after it.
        FakeScreenLockMonitor screen;
        FakeApplicationActivity application{true};
        MatrixSessionApi api(std::make_unique<MatrixSession>(MatrixSession::PresenceSources{&screen, &application}));

        // This room sends to the fake session, so the real session's outbox is still empty, as
        // after a restart.
        auto before = makeRoom(*session);
        before->sendText("never confirmed");
        const QString pending = before->messages()->at(0)->msgId().value();
        // Each row misses one condition for being queued again: three no longer have the status
        // sending, one is the agent's, and one has no content.
        for (const auto &row : {stored("SENT", MessageSender::user, MessageStatus::sent, Fields{.text = "sent"}),
                                stored("DELIVERED", MessageSender::user, MessageStatus::delivered, Fields{.text = "read"}),
                                stored("FAILED", MessageSender::user, MessageStatus::failed, Fields{.text = "failed"}),
                                stored("AGENT", MessageSender::agent, MessageStatus::sending, Fields{.text = "stream"}),
                                stored("EMPTY", MessageSender::user, MessageStatus::sending)})
            QVERIFY(before->insertMessage(row, "test"));
        before->persistContext();
        before.reset();

        // What the restarted room's history load finds in the store.
        auto after = std::make_unique<RoomViewModel>(room, api);
        const auto rows = store.container->makeContext()->fetch<ChatMessage>(
            FetchDescriptor().whereEqual("roomId", room).sortBy("timestamp"));
        // The message sent above and the five inserted rows, so the selection below has all of
        // them to choose from.
        QCOMPARE(rows.size(), 6);
        after->messages()->setMessages(rows);
        after->requeuePendingSends();
        // Stands for another load of the history: the pending item is already in the outbox and
        // must not be added twice.
        after->requeuePendingSends();

        const QList<OutboxItem> &queued = api.session().outbox().items();
        QCOMPARE(queued.size(), 1);
        // The old id has to stay, since the session's answer finds the row by it.
        QCOMPARE(queued.first().localId, pending);
        QCOMPARE(queued.first().roomId, room);
        QCOMPARE(textOf(queued.first())->text, QStringLiteral("never confirmed"));
    }
};

// No GUI application is needed: the view models are driven directly. The .moc include below
// supplies the meta-object code for the test class declared in this source file.
QTEST_GUILESS_MAIN(TestRoomSending)
#include "tst_roomsending.moc"
