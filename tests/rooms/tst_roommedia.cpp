/*
 * Checks how an incoming attachment event becomes a message for the room. Some tests call
 * MediaDownload::describe and compare its fields; the others push events into a room whose
 * downloads run against a fake session, then look at what its media part hands on. A scripted
 * store and a recording crash reporter let failures be switched on and counted. Downloads finish
 * on the event loop, so a test has to let it run before checking results, and a room has to be
 * gone before the session it refers to is replaced.
 */
#include "rooms/MediaDownload.h"
#include "rooms/RoomMedia.h"
#include "rooms/RoomViewModel.h"
#include "rooms/Waveform.h"
#include "session/DecryptedRoomEvent.h"
#include "telemetry/NonFatalReporter.h"

#include "FakeSessionApi.h"
#include "RecordingCrashReporting.h"
#include "ScriptedStore.h"
#include "TestHome.h"
#include "WaitUntil.h"
#include "WaveFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

const QString room = QStringLiteral("!room:example.org");
const QString agent = QStringLiteral("@plugin:example.org");

// Passing {} or std::nullopt leaves a field out of the event, but leaving off the sender argument
// gives the plugin's id. A case without a sender therefore has to pass std::nullopt itself.
DecryptedRoomEvent mediaEvent(std::optional<QString> eventId, std::optional<QString> transactionId = std::nullopt,
                              std::optional<QString> sender = agent)
{
    DecryptedRoomEvent event;
    event.outer.type = QStringLiteral("m.room.encrypted");
    event.outer.eventId = std::move(eventId);
    event.outer.sender = std::move(sender);
    event.outer.transactionId = std::move(transactionId);
    return event;
}

// Undefined means no info key at all. Any other value goes in as given, even an array, so tests
// can build info of the wrong shape. The URL inside "file" is also the key under which a test
// registers the bytes in session->attachments.
QJsonObject content(const QString &url, const QJsonValue &info = QJsonValue::Undefined)
{
    QJsonObject object{{"body", "attachment"}, {"file", QJsonObject{{"url", url}, {"v", "v2"}}}};
    if (!info.isUndefined())
        object.insert("info", info);
    return object;
}

// A room view model with a media part of its own whose envelopes are kept instead of applied;
// what it marks sent reaches the room's real timeline.
class RecordingRoom : public RoomViewModel
{
public:
    RecordingRoom(const QString &roomId, SessionApi &session)
        : RoomViewModel(roomId, session)
        , recordingMedia(session, window(), persistence(), timeline(),
                         [this](const InnerMessage &message) { handed.append(message); })
    { }

    // Declared before recordingMedia, so it is built before and destroyed after the object whose
    // callback appends to it.
    QList<InnerMessage> handed;
    RoomMedia recordingMedia;

    void handleMediaEvent(const QJsonObject &content, const DecryptedRoomEvent &event, bool isOwn, bool isAudio, qint64 ts)
    {
        recordingMedia.handleMediaEvent(content, event, isOwn, isAudio, ts);
    }
};

} // namespace

// Qt Test runs all test functions on one instance, so members outlast a test. That is why init
// renews the session and the crash recorder before each function and each data row.
class TestRoomMedia : public QObject
{
    Q_OBJECT

    TestHome home;
    ScriptedStore store;
    std::shared_ptr<RecordingCrashReporting> crashReports;
    std::unique_ptr<FakeSessionApi> session;

    // Each call gives a separate room with a window of its own over the same store and session, so
    // a second room knows only what the first one saved.
    std::unique_ptr<RecordingRoom> makeRoom()
    {
        auto model = std::make_unique<RecordingRoom>(room, *session);
        model->setModelContext(store.context);
        return model;
    }

    // Counts started downloads, failed ones too, over all rooms of the current test, since they
    // share the session. A test that delivers twice expects a running total: 1, then 2.
    int downloads() const { return int(session->calls.filter("downloadAttachment").size()); }

    // Runs the loop until the started downloads have ended and their envelopes are handed on.
    bool settle(RecordingRoom &model, int expectedDownloads)
    {
        // Neither condition is enough alone: nothing is pending before a download starts, and a
        // started one still has its delivery open. The further 20 ms of event loop let late work
        // surface before the pending count is checked once more.
        return waitUntil([&] { return downloads() == expectedDownloads && model.recordingMedia.pendingDeliveries() == 0; })
               && (QTest::qWait(20), model.recordingMedia.pendingDeliveries() == 0);
    }

    // A row as it stands right after sending: status sending, and known only by msgId, which the
    // sync echoes back as the transaction id. It has no event id until a test or markSent sets
    // one.
    std::shared_ptr<ChatMessage> ownImage(const QString &msgId)
    {
        return std::make_shared<ChatMessage>(ChatMessage::Fields{.id = QUuid::createUuid(),
                                                                 .msgId = msgId,
                                                                 .imageData = QByteArray("jpeg"),
                                                                 .sender = MessageSender::user,
                                                                 .timestamp = QDateTime::currentDateTimeUtc(),
                                                                 .status = MessageStatus::sending,
                                                                 .roomId = room});
    }

private slots:
    void init()
    {
        store.open();
        session = std::make_unique<FakeSessionApi>();
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
    }

    // Runs after a failed test as well. The reporter is shared, so it would otherwise keep the
    // finished test's recorder as its client.
    void cleanup() { NonFatalReporter::shared().setClient(nullptr); }

    // Missing or unusable info does not make the description fail: the type falls back to
    // audio/mp4 or image/jpeg depending on isAudio, and the duration to 0.
    void describesTheAttachment_data()
    {
        QTest::addColumn<QJsonObject>("content");
        QTest::addColumn<bool>("isAudio");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<qint64>("durationMs");

        QTest::newRow("audio without info") << content("mxc://a") << true << "audio/mp4" << qint64(0);
        QTest::newRow("image without info") << content("mxc://a") << false << "image/jpeg" << qint64(0);
        QTest::newRow("info as given")
            << content("mxc://a", QJsonObject{{"mimetype", "audio/ogg"}, {"duration", 7000}}) << true << "audio/ogg"
            << qint64(7000);
        QTest::newRow("fractional duration cut toward zero")
            << content("mxc://a", QJsonObject{{"duration", 6999.9}}) << true << "audio/mp4" << qint64(6999);
        QTest::newRow("duration as text counts as absent")
            << content("mxc://a", QJsonObject{{"duration", "7000"}}) << true << "audio/mp4" << qint64(0);
        // 1e30 is far above the qint64 limit of about 9.2e18, and converting such a double is
        // undefined in C++, so the range has to be checked before the cast.
        QTest::newRow("duration beyond 64 bits counts as absent")
            << content("mxc://a", QJsonObject{{"duration", 1e30}}) << true << "audio/mp4" << qint64(0);
        QTest::newRow("mimetype of the wrong type counts as absent")
            << content("mxc://a", QJsonObject{{"mimetype", 3}}) << false << "image/jpeg" << qint64(0);
        QTest::newRow("info that is not an object") << content("mxc://a", QJsonArray{1}) << true << "audio/mp4"
                                                    << qint64(0);
    }

    void describesTheAttachment()
    {
        QFETCH(QJsonObject, content);
        QFETCH(bool, isAudio);
        QFETCH(QString, mimeType);
        QFETCH(qint64, durationMs);
        const auto download = MediaDownload::describe(content, mediaEvent("$e"), false, isAudio, 1234);
        QVERIFY(download);
        QCOMPARE(download->file, content.value("file").toObject());
        QCOMPARE(download->isAudio, isAudio);
        QCOMPARE(download->messageId, QStringLiteral("$e"));
        QCOMPARE(download->mimeType, mimeType);
        QCOMPARE(download->durationMs, durationMs);
        QCOMPARE(download->ts, 1234);
    }

    // "file" has to be an object: a plain "url" and a "file" that is a string both give no
    // description, and without one no download starts.
    void onlyAnEncryptedFileIsDownloaded()
    {
        QCOMPARE(MediaDownload::describe(QJsonObject{{"url", "mxc://plain"}}, mediaEvent("$e"), false, false, 0),
                 std::nullopt);
        QCOMPARE(MediaDownload::describe(QJsonObject{{"file", "mxc://x"}}, mediaEvent("$e"), false, false, 0),
                 std::nullopt);
        auto model = makeRoom();
        model->handleMediaEvent(QJsonObject{{"url", "mxc://plain"}}, mediaEvent("$e"), false, false, 0);
        QTest::qWait(20);
        QCOMPARE(downloads(), 0);
        QVERIFY(model->handed.isEmpty());
    }

    // isOwn decides the role, not the event's sender: the third case keeps the plugin's id as
    // sender and still comes out as App with this device's id. A missing sender gives empty
    // strings.
    void sendersAndMessageIds()
    {
        const auto agentSide = MediaDownload::describe(content("mxc://a"), mediaEvent("$e"), false, false, 0);
        QCOMPARE(agentSide->sender, (SenderInfo{.role = SenderRole::Plugin, .deviceId = agent, .deviceName = agent}));
        const auto noSender = MediaDownload::describe(content("mxc://a"), mediaEvent("$e", {}, std::nullopt), false,
                                                      false, 0);
        QCOMPARE(noSender->sender, (SenderInfo{.role = SenderRole::Plugin, .deviceId = "", .deviceName = ""}));
        const auto own = MediaDownload::describe(content("mxc://a"), mediaEvent("$e"), true, false, 0);
        QCOMPARE(own->sender, (SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = ""}));

        // Without an event id each delivery gets a new upper-case UUID.
        const auto first = MediaDownload::describe(content("mxc://a"), mediaEvent(std::nullopt), false, false, 0);
        const auto second = MediaDownload::describe(content("mxc://a"), mediaEvent(std::nullopt), false, false, 0);
        QVERIFY(!QUuid::fromString(first->messageId).isNull());
        QCOMPARE(first->messageId, first->messageId.toUpper());
        QVERIFY(first->messageId != second->messageId);
    }

    void anAgentImageIsHandedOnOnceDownloaded()
    {
        // The first byte, 0x89, is not valid UTF-8 on its own, so a detour through text would
        // change the data and the base64 comparison below would fail.
        session->attachments.insert("mxc://img", QByteArray("\x89PNG-bytes", 10));
        auto model = makeRoom();
        model->handleMediaEvent(content("mxc://img", QJsonObject{{"mimetype", "image/png"}}), mediaEvent("$img"), false,
                                false, 1'700'000'000'123);
        QVERIFY(model->handed.isEmpty()); // nothing exists before the download
        QVERIFY(settle(*model, 1));
        QCOMPARE(model->handed.size(), 1);
        const InnerMessage &message = model->handed.first();
        QCOMPARE(message.t, InnerMessageType::Image);
        QCOMPARE(message.id, QStringLiteral("$img"));
        QCOMPARE(message.ts, 1'700'000'000'123);
        QCOMPARE(message.from->role, SenderRole::Plugin);
        QCOMPARE(message.body.get<ImageBody>()->dataBase64, QString::fromLatin1(QByteArray("\x89PNG-bytes", 10).toBase64()));
        QCOMPARE(message.body.get<ImageBody>()->mimeType, QStringLiteral("image/png"));
    }

    // Silence and unreadable bytes both give 48 equal levels, but of different heights, 0.08 and
    // 0.12, and only the unreadable bytes are reported.
    void aVoiceNoteCarriesItsWaveform_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<float>>("waveform");
        QTest::addColumn<int>("reports");
        QTest::newRow("silence") << WaveFile::mono(800, [](int) { return 0.0f; }) << QList<float>(48, 0.08f) << 0;
        QTest::newRow("not audio") << QByteArray(3000, 'x') << QList<float>(48, 0.12f) << 1;
    }

    void aVoiceNoteCarriesItsWaveform()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<float>, waveform);
        QFETCH(int, reports);
        session->attachments.insert("mxc://voice", bytes);
        auto model = makeRoom();
        model->handleMediaEvent(content("mxc://voice"), mediaEvent("$voice"), false, true, 5);
        QVERIFY(settle(*model, 1));
        QCOMPARE(model->handed.size(), 1);
        const AudioBody *audio = model->handed.first().body.get<AudioBody>();
        QCOMPARE(model->handed.first().t, InnerMessageType::Audio);
        QCOMPARE(audio->mimeType, QStringLiteral("audio/mp4"));
        // The duration is taken from the event's info, which is absent here, so it is 0 even for
        // the recording that can be decoded.
        QCOMPARE(audio->durationMs, 0);
        QCOMPARE(audio->waveform, waveform);
        QCOMPARE(QByteArray::fromBase64(audio->dataBase64.toLatin1()), bytes);
        QCOMPARE(crashReports->reports().size(), reports);
    }

    // No bytes are registered for this URL yet, so the first download fails. It must leave nothing
    // behind that marks "$late" as handled, or the second delivery would be dropped as a
    // duplicate.
    void aFailedDownloadAddsNothingAndARedeliveryRetries()
    {
        auto model = makeRoom();
        model->handleMediaEvent(content("mxc://late"), mediaEvent("$late"), false, false, 0);
        QVERIFY(settle(*model, 1));
        QVERIFY(model->handed.isEmpty());
        QCOMPARE(model->messages()->count(), 0);

        session->attachments.insert("mxc://late", "bytes");
        model->handleMediaEvent(content("mxc://late"), mediaEvent("$late"), false, false, 0);
        QVERIFY(settle(*model, 2));
        QCOMPARE(model->handed.size(), 1);
        QCOMPARE(model->handed.first().id, QStringLiteral("$late"));
    }

    // The sync's echo of an own image can come before the send's answer: it only marks the
    // message sent, so one row stays and nothing is downloaded.
    void anOwnImageEchoedBeforeTheSendAnswerStaysOneRow()
    {
        auto model = makeRoom();
        // The row has to be in the window before the echo comes: its msgId "TXN-1" is what the
        // event's transaction id is matched against.
        QVERIFY(model->insertMessage(ownImage("TXN-1"), "send_image"));
        model->handleMediaEvent(content("mxc://own"), mediaEvent("$own", QStringLiteral("TXN-1"), "@me:example.org"),
                                true, false, 0);
        QCOMPARE(model->messages()->at(0)->status(), MessageStatus::sent);
        QCOMPARE(model->messages()->at(0)->matrixEventId(), QStringLiteral("$own"));
        // The echo has already set status and event id, so this repeats them and must change
        // nothing.
        model->markSent("TXN-1", "$own"); // the send's answer
        // Delivered again without its transaction id, it is known by its event id.
        model->handleMediaEvent(content("mxc://own"), mediaEvent("$own", {}, "@me:example.org"), true, false, 0);
        QTest::qWait(20);
        QCOMPARE(downloads(), 0);
        QCOMPARE(model->messages()->at(0)->status(), MessageStatus::sent);
        QCOMPARE(model->messages()->count(), 1);
        QVERIFY(model->handed.isEmpty());
    }

    // Own media the room already shows, by event id in the window or the store, are not fetched
    // again; a store that cannot answer counts as showing them. Own media from another device are.
    void ownMediaAreDownloadedOnlyWhenNotShown()
    {
        session->attachments.insert("mxc://own", "bytes");
        auto model = makeRoom();
        auto shown = ownImage("TXN-2");
        shown->setMatrixEventId(QStringLiteral("$inWindow"));
        QVERIFY(model->insertMessage(shown, "send_image"));
        model->persistContext();
        model->handleMediaEvent(content("mxc://own"), mediaEvent("$inWindow", {}, "@me:example.org"), true, false, 0);

        // This room has loaded no history, so it finds "$inWindow" only through the store, thanks
        // to the persistContext call above.
        auto other = makeRoom();
        other->handleMediaEvent(content("mxc://own"), mediaEvent("$inWindow", {}, "@me:example.org"), true, false, 0);
        store.failFetches = true;
        other->handleMediaEvent(content("mxc://own"), mediaEvent("$unknown", {}, "@me:example.org"), true, false, 0);
        QTest::qWait(20);
        QCOMPARE(downloads(), 0);
        // The lookups for "$inWindow" succeeded, so the single report belongs to the failed fetch
        // for "$unknown".
        QCOMPARE(crashReports->reports().size(), 1);
        QCOMPARE(crashReports->reports().first().site(), QStringLiteral("RoomViewModel.storedMessageExists.eventId"));

        store.failFetches = false;
        other->handleMediaEvent(content("mxc://own"), mediaEvent("$elsewhere", {}, "@me:example.org"), true, false, 0);
        QVERIFY(settle(*other, 1));
        QCOMPARE(other->handed.size(), 1);
        QCOMPARE(other->handed.first().from->role, SenderRole::App);
        // An own event is labelled with this device's id even when the room knows no row for it.
        QCOMPARE(other->handed.first().from->deviceId, currentDeviceId());
    }

    // A download that never ends holds up nobody; a room that goes while downloading drops it.
    void downloadsDoNotWaitForEachOther()
    {
        auto gate = std::make_shared<Gate>();
        session->downloadGates.insert("mxc://slow", gate);
        session->attachments.insert("mxc://slow", "slow");
        session->attachments.insert("mxc://quick", "quick");
        auto model = makeRoom();
        model->handleMediaEvent(content("mxc://slow"), mediaEvent("$slow"), false, false, 0);
        model->handleMediaEvent(content("mxc://quick"), mediaEvent("$quick"), false, false, 0);
        // settle would not do here, since the slow delivery stays pending until the gate opens.
        QVERIFY(waitUntil([&] { return model->handed.size() == 1; }));
        QCOMPARE(model->handed.first().id, QStringLiteral("$quick"));

        // The room has to go before the gate opens, so that the download ends with nobody left to
        // hand its bytes to.
        model.reset();
        gate->open();
        QVERIFY(waitUntil([&] { return !gate->waiting; }));
        QTest::qWait(20); // the finished download finds no room and ends quietly
    }
};

QTEST_GUILESS_MAIN(TestRoomMedia)
#include "tst_roommedia.moc"
