/*
 * Sends messages through a session's outbox to a fake gateway and checks what arrives, when it is
 * tried again and what stays queued. init() builds a fresh session whose room directory takes its
 * readiness from a set; tests that need the network then call prepare(), and those that send call
 * goOnline() too. A message's clear content is recorded when it is encrypted, its PUT is answered
 * from `sendStatuses`, and a failure goes through a retry clock that needs no real waiting.
 * Further tests cover image file names, attachment downloads, read receipts and unread counts.
 */
#include "SessionTestFixture.h"

#include "gateway/GatewayClient.h"
#include "session/CryptoEngine.h"
#include "session/Outbox.h"

#include "ScriptedCryptoMachine.h"
#include "TestGate.h"
#include "TestHome.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace {

const QString readyRoom = QStringLiteral("!r:t");
const QString waitingRoom = QStringLiteral("!n:t");
// The room part is readyRoom percent-encoded: `!` becomes %21 and `:` becomes %3A, so `!r:t` reads
// `%21r%3At`. Change the two together, or sends() and the PUT handler match nothing.
const QString sendPrefix = QStringLiteral("/_matrix/client/v3/rooms/%21r%3At/send/m.room.encrypted/");

// Encrypts nothing: keeps the clear content of every send and answers with a fixed ciphertext.
class ContentRecordingMachine : public ScriptedCryptoMachine
{
public:
    // Shared between the test and the machine, so the recorded contents stay readable whatever
    // becomes of the machine the engine's factory made.
    struct Sent {
        std::mutex mutex;
        QList<QJsonObject> contents;
    };

    ContentRecordingMachine(std::shared_ptr<Script> script, std::shared_ptr<Sent> sent)
        : ScriptedCryptoMachine(std::move(script))
        , m_sent(std::move(sent))
    { }

    // The replies are JSON text: `null` here and an empty array from shareRoomKey, so neither
    // names a request to carry out before the message is encrypted.
    QByteArray missingSessions(const QStringList &) override { return "null"; }
    QByteArray shareRoomKey(const QString &, const QStringList &, const QByteArray &) override { return "[]"; }
    QByteArray encrypt(const QString &, const QString &, const QByteArray &contentJson) override
    {
        std::lock_guard lock(m_sent->mutex);
        // One entry per call, not per message: a send that is encrypted again for its retry adds a
        // second entry, which the media test relies on.
        m_sent->contents.append(QJsonDocument::fromJson(contentJson).object());
        // The ciphertext is the same for any message, so a request body shows nothing of its
        // content; tests compare `contents` instead.
        return QJsonDocument(QJsonObject{{"algorithm", "m.megolm.v1.aes-sha2"}, {"ciphertext", "c"}}).toJson();
    }

private:
    std::shared_ptr<Sent> m_sent;
};

// Rooms are ready when the test says so.
class ReadyRooms : public RoomDirectory
{
public:
    using RoomDirectory::RoomDirectory;
    // Only readyRoom is ready at first; a test inserts another id to open that room.
    QSet<QString> ready{readyRoom};

    // Replaces the directory's own rule with set membership, so no room state has to be synced
    // before a send.
    bool isRoomReady(const QString &roomId) const override { return ready.contains(roomId); }
};

// The retry timing of the outbox: a clock that moves only when a wait passes, and waits that
// pass at once (or, while held, when the test opens the gate).
struct RetryTiming {
    BootClock::time_point now{};
    // Filled when a wait begins, not when it ends, so a test can watch its size to learn that a
    // retry has been scheduled.
    QList<std::chrono::seconds> waits;
    bool hold = false;
    Gate gate;

    // The callbacks keep a pointer to this object, so it must stay at the same address while the
    // outbox uses them. The fixture holds it as a member, and init() resets it by assignment in
    // place.
    void install(Outbox &outbox)
    {
        outbox.setRetryTiming([this] { return now; },
                              [this](BootClock::duration delay, CancelToken token) { return wait(this, delay, token); });
    }

    // A static function taking `self` and the token as parameters, because a coroutine copies its
    // parameters into its frame, while the captures of a coroutine lambda live in the lambda
    // object and can be gone after a suspension.
    static QCoro::Task<bool> wait(RetryTiming *self, BootClock::duration delay, CancelToken token)
    {
        self->waits.append(std::chrono::duration_cast<std::chrono::seconds>(delay));
        if (self->hold)
            co_await GateAwaiter{&self->gate};
        // Checked after the gate, so a wait cancelled while held returns false and leaves the
        // clock where it was.
        if (token.isCancelled())
            co_return false;
        // Moves the clock by the full delay, so the time the outbox reads next agrees with the
        // wait it asked for. After waits of 2, 4 and 8 seconds `now` is 14 seconds past its start.
        self->now += delay;
        co_return true;
    }
};

OutboxContent text(const QString &body)
{
    return OutboxContent{OutboxContent::Text{body}};
}

} // namespace

// The media test passes this type through a QTest data column, which needs it known to the
// meta-type system.
Q_DECLARE_METATYPE(OutboxContent)

// The outbox: encrypted sends under the message's own id, retries with back-off, media uploads
// and the room's readiness; and the read receipts beside it.
class TestOutbox : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;
    std::shared_ptr<GatewayClient> client;
    std::shared_ptr<ContentRecordingMachine::Sent> sent;
    RetryTiming timing;
    // Statuses the fake answers the next sends with; 200 with an event id once used up.
    QList<int> sendStatuses;

    Outbox &outbox() { return f.session->outbox(); }
    // The cast holds only because init() installs a factory that makes a ReadyRooms; with any
    // other directory type it would be undefined behaviour.
    ReadyRooms &rooms() { return static_cast<ReadyRooms &>(f.session->roomDirectory()); }

    // Counts PUTs to readyRoom only. Messages to waitingRoom and requests of other kinds are left
    // out.
    QList<FakeGatewayRequest> sends() const
    {
        QList<FakeGatewayRequest> puts;
        for (const FakeGatewayRequest &request : f.gateway->requests()) {
            if (request.method == "PUT" && request.path.startsWith(sendPrefix))
                puts.append(request);
        }
        return puts;
    }

    // A session with a gateway client and an engine on the fake, the user known, not connected
    // yet. With `withCredentials`, media can be uploaded.
    void prepare(bool withCredentials = true)
    {
        client = std::make_shared<GatewayClient>(f.gateway->url(), SessionFixture::token,
                                                 GatewayClient::Identity{"com.example.kestrel", "1.0", "macos", "dev"});
        QVERIFY(awaitOutcome(client->connect()).succeeded());
        f.session->connection().setGateway(client);
        if (withCredentials)
            f.session->connection().setCredentials(f.credentials());
        f.session->setUserId(f.user);
        sent = std::make_shared<ContentRecordingMachine::Sent>();
        auto script = std::make_shared<ScriptedCryptoMachine::Script>();
        // A local copy, so the factory lambda holds its own reference to the record instead of
        // reaching through `this`.
        auto recorded = sent;
        f.session->cryptoStore().setCrypto(std::make_shared<CryptoEngine>(
            f.user, f.device, home.path() + "/matrix-crypto", client,
            [script, recorded](const QString &, const QString &, const QString &) {
                return std::make_unique<ContentRecordingMachine>(script, recorded);
            }));
        // Installed before a test goes online, so the first retry already runs on the fake clock.
        timing.install(outbox());
        f.gateway->onRequest("PUT", sendPrefix + "*", [this](const FakeGatewayRequest &request) {
            // Takes one status from the front per request: {500, 502, 503} fails three sends, and
            // the fourth gets 200.
            const int status = sendStatuses.isEmpty() ? 200 : sendStatuses.takeFirst();
            if (status != 200)
                return FakeGatewayReply::json(status, QJsonObject{{"errcode", "M_UNKNOWN"}});
            // The event id is `$` plus the last path segment, which is the message's local id: a
            // PUT ending in `/L1` is answered with `$L1`.
            return FakeGatewayReply::json(200, QJsonObject{{"event_id", "$" + request.path.section('/', -1)}});
        });
    }

    // Kept apart from prepare() so that a test can script replies, hold the waits or queue a
    // message before the session counts as connected.
    void goOnline() { f.session->setConnectionState(ConnectionState::connected()); }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        // The replacement directory has to be given while the session is being built, hence the
        // factory rather than a setter.
        f.session = f.newSession(
            {.makeRoomDirectory = [](GatewayConnection &connection, CryptoStoreAccess &cryptoStore) {
                return std::make_unique<ReadyRooms>(connection, cryptoStore);
            }});
        // The test object is shared by all tests, so the clock, recorded waits, hold flag and gate
        // of the previous one must be cleared.
        timing = RetryTiming();
        sendStatuses.clear();
    }
    void cleanup()
    {
        // Tests that never call prepare() have no client. Resetting it afterwards keeps a later
        // cleanup from closing an old one again.
        if (client)
            client->closeGateway();
        client.reset();
        f.tearDown();
    }

    void imageFileNamesFollowTheMimeType_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("png") << "image/png" << "image.png";
        // The type is matched without regard to case.
        QTest::newRow("png in capitals") << "image/PNG" << "image.png";
        QTest::newRow("gif") << "image/gif" << "image.gif";
        QTest::newRow("heic") << "image/heic" << "image.heic";
        QTest::newRow("heif") << "image/HEIF" << "image.heif";
        QTest::newRow("webp") << "image/webp" << "image.webp";
        QTest::newRow("jpeg") << "image/jpeg" << "image.jpg";
        // A type without a name of its own falls back to `image.jpg`.
        QTest::newRow("tiff") << "image/tiff" << "image.jpg";
    }

    void imageFileNamesFollowTheMimeType()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, fileName);
        QCOMPARE(Outbox::imageFileName(mimeType), fileName);
    }

    void aTextIsSentUnderItsLocalIdAndRetriedUnderTheSameOne()
    {
        prepare();
        sendStatuses = {500};
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        bool leftBeforeReport = false;
        QObject::connect(f.session.get(), &MatrixSession::sentEventId, this, [&](const QString &, const QString &localId) {
            // Looked up inside the slot, at the moment of the signal: by then the message must
            // have left both the queue and the in-flight set. A check after the wait below could
            // not show that order.
            leftBeforeReport = outbox().items().isEmpty() && !outbox().isInFlight(localId);
        });
        goOnline();

        outbox().enqueueOutbox(text("hello"), readyRoom, "L1");

        QVERIFY(waitUntil([&] { return sentIds.size() == 1; }));
        QCOMPARE(sentIds.first(), (QVariantList{readyRoom, "L1", "$L1"}));
        QVERIFY(leftBeforeReport);
        const auto puts = sends();
        QCOMPARE(puts.size(), 2);
        QCOMPARE(puts.at(0).path, sendPrefix + "L1");
        // The local id is the transaction id in the path. Keeping it on the retry lets a Matrix
        // server recognise a repeat and not post the message twice.
        QCOMPARE(puts.at(1).path, sendPrefix + "L1");
        QCOMPARE(sent->contents.first(), (QJsonObject{{"msgtype", "m.text"}, {"body", "hello"}}));
        QCOMPARE(timing.waits, QList<std::chrono::seconds>{2s});
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.deliverText"});
        QCOMPARE(f.log->startingWith("⚠️ Matrix text send failed: ").size(), 1);
    }

    void aFailingSendBacksOffAndGoesOnceTheGatewayRecovers()
    {
        prepare();
        sendStatuses = {500, 502, 503};
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        goOnline();

        outbox().enqueueOutbox(text("hello"), readyRoom, "L1");

        QVERIFY(waitUntil([&] { return sentIds.size() == 1; }));
        // The delay doubles with each failure: 2, 4, then 8 seconds. Three failures and one
        // success make the four sends below.
        QCOMPARE(timing.waits, (QList<std::chrono::seconds>{2s, 4s, 8s}));
        QCOMPARE(sends().size(), 4);
        // Nothing more goes out once it is sent.
        outbox().flushOutbox();
        // Lets the event loop run, so that an unwanted extra send would have time to show up.
        QTest::qWait(20);
        QCOMPARE(sends().size(), 4);
        QCOMPARE(sentIds.size(), 1);
    }

    void aWaitingSendSkipsFrameFlushesUntilTheConnectionComesBack()
    {
        prepare();
        sendStatuses = {500};
        // The gate is never opened in this test, so the second send can only come from the
        // connection returning, not from the wait running out.
        timing.hold = true;
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        goOnline();
        outbox().enqueueOutbox(text("hello"), readyRoom, "L1");
        QVERIFY(waitUntil([&] { return timing.waits.size() == 1; }));

        // The end of a frame, while the wait runs: nothing goes out.
        outbox().flushOutbox();
        QTest::qWait(20);
        QCOMPARE(sends().size(), 1);

        // Connected again: the wait lasts until the connection stands, its first frame handled
        // (a connection that fails right after connecting ends no wait); then the message goes at once.
        f.session->setConnectionState(ConnectionState::reconnecting());
        goOnline();
        QTest::qWait(20);
        QCOMPARE(sends().size(), 1);
        // This stands for the first frame after reconnecting. Until it is handled the count stays
        // at one, though the state is already connected.
        f.session->syncPipeline().takeFrame(QJsonObject{{"t", "sync"}});
        QVERIFY(waitUntil([&] { return sentIds.size() == 1; }));
        QCOMPARE(sends().size(), 2);
        QCOMPARE(sends().last().path, sendPrefix + "L1");
    }

    void duplicatesAndRoomsThatAreNotReadyWait()
    {
        prepare();
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        // Queued before the session is online, so it must stay in the queue without a request.
        outbox().enqueueOutbox(text("early"), readyRoom, "L0");
        QVERIFY(outbox().items().size() == 1 && sends().isEmpty());
        goOnline();
        outbox().enqueueOutbox(text("hello"), readyRoom, "L1");
        // The same local id as the line before, so it adds no second message: L0 and L1 make two
        // sends, and L2 stays behind for its room.
        outbox().enqueueOutbox(text("hello again"), readyRoom, "L1");
        outbox().enqueueOutbox(text("elsewhere"), waitingRoom, "L2");

        QVERIFY(waitUntil([&] { return sentIds.size() == 2; }));
        QTest::qWait(20);
        QCOMPARE(sends().size(), 2);
        QCOMPARE(outbox().items().size(), 1);
        QCOMPARE(outbox().items().first().localId, QString("L2"));

        // A queued message leaves once its room is ready.
        rooms().ready.insert(waitingRoom);
        // The handler from prepare() covers readyRoom only, so this room needs its own. Its PUT
        // does not show in sends(), hence the check on the signal.
        f.gateway->onRequest("PUT", "/_matrix/client/v3/rooms/%21n%3At/send/m.room.encrypted/*",
                             [](const FakeGatewayRequest &) {
                                 return FakeGatewayReply::json(200, QJsonObject{{"event_id", "$n"}});
                             });
        // Inserting into the set tells the outbox nothing; the flush makes it look at the room
        // again.
        outbox().flushOutbox();
        QVERIFY(waitUntil([&] { return sentIds.size() == 3; }));
        QCOMPARE(sentIds.last(), (QVariantList{waitingRoom, "L2", "$n"}));
        QVERIFY(outbox().items().isEmpty());
    }

    void aReplyWithoutAnEventIdKeepsTheMessage()
    {
        prepare();
        // Takes the place of the handler from prepare(): status 200, but no event id in the body.
        // The outbox treats that as a failed send, starts a wait and reports nothing as sent.
        f.gateway->onRequest("PUT", sendPrefix + "*",
                             [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        // Since this reply never improves, waits that passed at once would lead to one retry after
        // another, and the count of exactly one wait could be missed.
        timing.hold = true;
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        goOnline();
        outbox().enqueueOutbox(text("hello"), readyRoom, "L1");

        QVERIFY(waitUntil([&] { return timing.waits.size() == 1; }));
        QCOMPARE(sentIds.size(), 0);
        QCOMPARE(outbox().items().size(), 1);
        QVERIFY(!outbox().isInFlight("L1"));
    }

    void mediaIsUploadedOnceThenSentAsItsKind_data()
    {
        QTest::addColumn<OutboxContent>("content");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QJsonObject>("info");
        // The file name ignores the case of the type, but `info` repeats it as given. The size is
        // the number of bytes, here 1234.
        QTest::newRow("image") << OutboxContent{OutboxContent::Image{QByteArray(1234, 'p'), "image/PNG"}}
                               << "image.png" << QJsonObject{{"mimetype", "image/PNG"}, {"size", 1234}};
        QTest::newRow("voice note") << OutboxContent{OutboxContent::Audio{QByteArray(777, 'a'), "audio/mp4", 4321}}
                                    << "voice.m4a"
                                    << QJsonObject{{"mimetype", "audio/mp4"}, {"size", 777}, {"duration", 4321}};
    }

    void mediaIsUploadedOnceThenSentAsItsKind()
    {
        QFETCH(OutboxContent, content);
        QFETCH(QString, fileName);
        QFETCH(QJsonObject, info);
        prepare();
        // Fails the first send after the upload has succeeded, so the retry shows whether the
        // upload is reused: one upload, two sends.
        sendStatuses = {500};
        f.gateway->http().enqueue("POST", "/_matrix/media/v3/upload",
                                  {FakeHttpResponse::json(200, QJsonDocument(QJsonObject{{"content_uri", "mxc://t/m1"}}).toJson())});
        QSignalSpy sentIds(f.session.get(), &MatrixSession::sentEventId);
        goOnline();

        outbox().enqueueOutbox(content, readyRoom, "M1");

        QVERIFY(waitUntil([&] { return sentIds.size() == 1; }));
        const auto uploads = f.gateway->http().requests("POST", "/_matrix/media/v3/upload");
        QCOMPARE(uploads.size(), 1);
        QCOMPARE(uploads.first().target, "/_matrix/media/v3/upload?filename=" + fileName.toUtf8());
        QCOMPARE(sends().size(), 2);
        QCOMPARE(sent->contents.size(), 2);
        const QJsonObject clear = sent->contents.last();
        QCOMPARE(clear.value("msgtype").toString(), fileName == "voice.m4a" ? "m.audio" : "m.image");
        QCOMPARE(clear.value("body").toString(), fileName);
        QCOMPARE(clear.value("info").toObject(), info);
        // The address comes from the `content_uri` of the upload reply, placed in `file` beside
        // the key and iv, as Matrix does for encrypted attachments.
        QCOMPARE(clear.value("file").toObject().value("url").toString(), QString("mxc://t/m1"));
        QVERIFY(clear.value("file").toObject().contains("key") && clear.value("file").toObject().contains("iv"));
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
        // whole list also catches a stray field, such as a plain `url`.
        QCOMPARE(clear.keys(), (QStringList{"body", "file", "info", "msgtype"}));
        // The retry carried the same upload.
        QCOMPARE(sent->contents.first(), clear);
    }

    void mediaWithoutAMediaBaseIsHeld()
    {
        prepare(false);
        goOnline();
        outbox().enqueueOutbox(OutboxContent{OutboxContent::Image{QByteArray("png"), "image/png"}}, readyRoom, "M1");
        QVERIFY(waitUntil([&] { return !outbox().isInFlight("M1"); }));
        QCOMPARE(f.log->startingWith("⚠️ media send held"), QStringList{"⚠️ media send held — no media base / creds yet"});
        QCOMPARE(outbox().items().size(), 1);
        QVERIFY(f.gateway->http().requests().isEmpty());
        // Held is no failure: the next flush tries again at once.
        QVERIFY(timing.waits.isEmpty());
        outbox().flushOutbox();
        QVERIFY(waitUntil([&] { return f.log->startingWith("⚠️ media send held").size() == 2; }));
    }

    void attachmentsDownloadOnlyWithCredentialsAndACompleteFile()
    {
        prepare(false);
        const QJsonObject file{{"url", "mxc://t/m1"}, {"key", QJsonObject{{"k", "a2V5"}}}, {"iv", "aXY"}};
        // The file is complete here but there are no credentials; below it is the other way round,
        // with the key and iv missing. Both give no data and send no request.
        QCOMPARE(awaitTask(outbox().downloadAttachment(file)), std::nullopt);
        f.session->connection().setCredentials(f.credentials());
        QCOMPARE(awaitTask(outbox().downloadAttachment(QJsonObject{{"url", "mxc://t/m1"}})), std::nullopt);
        QVERIFY(f.gateway->http().requests().isEmpty());
    }

    void ownReceiptsClearTheUnreadCountOthersAreReported()
    {
        f.session->setUserId(f.user);
        rooms().setUnreadCount(readyRoom, 5, false);
        QSignalSpy receipts(f.session.get(), &MatrixSession::readReceipt);
        GatewaySync sync;
        // One own receipt and two from someone else: the own one sets the count from 5 to 0 and
        // raises no signal, the others raise one each.
        sync.receipts = {{readyRoom, f.user, "$own"}, {readyRoom, "@agent:t", "$e1"}, {readyRoom, "@agent:t", "$e2"}};

        rooms().applyReadReceipts(sync);

        QCOMPARE(rooms().unreadCount(readyRoom), 0);
        QCOMPARE(receipts.size(), 2);
        QCOMPARE(receipts.at(0), (QVariantList{readyRoom, "$e1"}));
        QCOMPARE(receipts.at(1), (QVariantList{readyRoom, "$e2"}));
        QCOMPARE(f.log->startingWith("👁️"),
                 (QStringList{"👁️ own read receipt in !r:t up to $own → unread=0", "👁️ read receipt from @agent:t up to $e1",
                              "👁️ read receipt from @agent:t up to $e2"}));

        // Without a known user every receipt is someone else's.
        f.session->setUserId(std::nullopt);
        rooms().applyReadReceipts(sync);
        // All three receipts now raise a signal, the formerly own one included: 2 from before plus
        // 3 make 5.
        QCOMPARE(receipts.size(), 5);
    }

    void unreadCountsNeverGoBelowZero()
    {
        rooms().setUnreadCount(readyRoom, -3, false);
        QCOMPARE(rooms().unreadCount(readyRoom), 0);
        rooms().setUnreadCount(readyRoom, 4, false);
        QCOMPARE(rooms().unreadCount(readyRoom), 4);
    }

    void aReadReceiptIsPostedPrivately()
    {
        prepare();
        awaitTask(rooms().sendReadReceipt(readyRoom, "$e"));
        const auto requests = f.gateway->requests();
        // Only the receipt is listed; the connect in prepare() does not count here. The test never
        // goes online, so posting a receipt does not depend on the connection state.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QString("POST"));
        // The event id is percent-encoded as well: `$e` becomes `%24e`. With `m.read.private` the
        // server does not show the receipt to other users.
        QCOMPARE(requests.first().path, QString("/_matrix/client/v3/rooms/%21r%3At/receipt/m.read.private/%24e"));
        // The body must be an empty JSON object, not missing.
        QCOMPARE(requests.first().body, std::optional(QJsonObject()));
        // The fake knows no such path: an error status is reported, never thrown.
        QCOMPARE(f.reportSites(), QStringList{"MatrixSession.sendReadReceipt"});
    }
};

// Runs on a QCoreApplication, which gives the waits an event loop without needing a display. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
