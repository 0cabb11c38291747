/*
 * Lets real crypto engines exchange room keys and messages through a fake key server and checks
 * what each side can decrypt, what was requested and what was logged. A test opens one peer per
 * user, has two of them meet so that they know each other's devices, sends from one, and then
 * syncs the other. The order matters: until the receiver has synced it lacks the room key, and
 * several tests use that gap on purpose. The server's timeline holds the events as sent, while
 * each peer's request list shows how much traffic an operation caused.
 */
#include "EnginePeersFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <vector>

namespace {

const QString room = EnginePeersFixture::room;
const QString alice = QStringLiteral("@a:s");
const QString bob = QStringLiteral("@b:s");
const QString carol = QStringLiteral("@c:s");
const QString sendPrefix = EnginePeersFixture::sendPrefix;

QJsonObject text(const QString &body)
{
    return {{"msgtype", "m.text"}, {"body", body}};
}

// Text that is not a JSON object gives an empty object, so a bad decryption shows up as a failed
// comparison and not as a crash.
QJsonObject objectOf(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

// Two (or three) real engines, each on its own fake gateway connection, meeting through the fake
// key server: keys, to-device messages and room events travel as they would through a homeserver.
class TestCryptoEngineRoomTraffic : public QObject
{
    Q_OBJECT

    EnginePeersFixture f;

private slots:
    void initTestCase() { f.installReporter(); }
    // All three users exist on the server in every test, but one without an opened peer has no
    // device there. A new start for each data row keeps keys and timelines apart.
    void init() { f.start({alice, bob, carol}); }
    void cleanup() { f.stop(); }

    void aMessageTravelsBothWays()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        // Checked before the pointers are dereferenced, as a failed QVERIFY leaves the function.
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});

        // The returned id is compared below with the one in the server's timeline, so it has to
        // come from the server's answer and not be made up locally.
        const std::optional<QString> eventId = f.send(*a, {bob}, text("hi"), {}, QStringLiteral("T1"));
        QVERIFY(a->requests().contains(QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T1")));
        QCOMPARE(f.server->timeline(room).size(), 1);
        QCOMPARE(eventId.value_or(QString()), f.server->timeline(room).first().value("event_id").toString());

        // The room key reaches B in its next sync; the event in that frame then decrypts.
        const GatewaySync atB = f.sync(*b);
        // One to-device event: the room key, encrypted for B's single device.
        QCOMPARE(atB.toDevice.count, 1);
        QVERIFY(f.log->contains(QStringLiteral("🔑 receiveSyncChanges decrypted 1 to-device event(s):")));
        QCOMPARE(f.log->startingWith(QStringLiteral("🔑 ✅ decrypted type=m.room_key sender=@a:s")).size(), 1);
        QCOMPARE(f.roomEvents(atB).size(), 1);
        // The event is decrypted after the intake of the same frame. The other way round the
        // session would still be unknown.
        const QJsonObject clear = objectOf(awaitTask(b->engine->decrypt(f.roomEvents(atB).first(), room)));
        QCOMPARE(clear.value("type").toString(), QStringLiteral("m.room.message"));
        QCOMPARE(clear.value("content").toObject(), text("hi"));

        // And back.
        f.sync(*a);
        // A has synced just before this, so its next frame is expected to hold a single room
        // event, the reply. The reply uses a room session of B's own, whose key travels in that
        // same frame.
        f.send(*b, {alice}, text("hi yourself"), {}, QStringLiteral("T2"));
        const GatewaySync atA = f.sync(*a);
        QCOMPARE(f.roomEvents(atA).size(), 1);
        const QJsonObject reply = objectOf(awaitTask(a->engine->decrypt(f.roomEvents(atA).first(), room)));
        QCOMPARE(reply.value("type").toString(), QStringLiteral("m.room.message"));
        QCOMPARE(reply.value("content").toObject(), text("hi yourself"));
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    void theEncryptedEventCarriesItsFieldsAndAFreshTransactionId()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});

        // No transaction id is given here, so the path has to end in a newly made one, an
        // upper-case UUID.
        f.send(*a, {bob}, text("hi"), QJsonObject{{"kestrel9.push", false}});
        // The event is the last thing a send puts on the wire, after any claim and key share, so
        // the last request is the one to look at.
        const FakeGatewayRequest put = a->gateway->requests().last();
        QCOMPARE(put.method, QStringLiteral("PUT"));
        static const QRegularExpression upperUuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY(put.path.startsWith(sendPrefix));
        // What is left after the prefix must be the UUID and nothing else, as the pattern is
        // anchored at both ends.
        QVERIFY2(upperUuid.match(put.path.mid(sendPrefix.size())).hasMatch(), qPrintable(put.path));

        // The flag sits beside the ciphertext, readable by the server, and not inside it.
        const QJsonObject body = put.body.value_or(QJsonObject());
        // Compared as a QJsonValue because toBool() would give false for a missing field as well.
        QCOMPARE(body.value("kestrel9.push"), QJsonValue(false));
        QCOMPARE(body.value("algorithm").toString(), QStringLiteral("m.megolm.v1.aes-sha2"));
        QVERIFY(body.value("ciphertext").isString());
        // B needs the room key from this sync before it can decrypt the event below.
        f.sync(*b);
        const QString event = QJsonDocument(f.server->timeline(room).last()).toJson(QJsonDocument::Compact);
        const QJsonObject clear = objectOf(awaitTask(b->engine->decrypt(event, room)));
        QCOMPARE(clear.value("content").toObject(), text("hi"));

        // A server that answers without an event id: the send still succeeds, with none.
        const QString anyRoom = QStringLiteral("/_matrix/client/v3/rooms/*");
        a->gateway->onRequest("PUT", anyRoom, [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, QJsonObject()); });
        // The negation applies to the optional: the send has come back without throwing, but with
        // no event id.
        QVERIFY(!f.send(*a, {bob}, text("again")));
        QVERIFY(f.log->contains(QStringLiteral("🔐 sent encrypted to !r:s → event_id=nil")));
    }

    // The first send shares the key with B's device; the second finds it already shared and has
    // only its own PUT to make.
    void aSecondSendOnlyPutsTheEvent()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});
        f.send(*a, {bob}, text("first"));
        QVERIFY(f.log->startingWith(QStringLiteral("🔐 shareRoomKey → 1 to-device request(s)")).size() == 1);

        // Marks where the second send begins, so that mid(before) leaves out the key claim and key
        // share of the first.
        const qsizetype before = a->requests().size();
        f.send(*a, {bob}, text("second"), {}, QStringLiteral("T2"));
        QCOMPARE(a->requests().mid(before), QStringList{QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T2")});
        QVERIFY(
            f.log->contains(QStringLiteral("🔐 shareRoomKey → 0 to-device request(s) — key already shared to all KNOWN "
                                           "devices for @b:s (stale-device suspect if a peer can't decrypt)")));

        f.sync(*b);
        const QString second = QJsonDocument(f.server->timeline(room).last()).toJson(QJsonDocument::Compact);
        // B decrypts the second event without having touched the first. A megolm session can be
        // moved forward from the index at which it was shared, so earlier events are not needed.
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(second, room))).value("content").toObject(), text("second"));
    }

    // Follows one event through a missing key, a request for that key, and success once the key is
    // there. The failed decryption is an ordinary outcome: a Crypto error for the caller and no
    // crash report.
    void anEventWithoutItsKeyAsksTheOwnDevicesForIt()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});
        f.send(*a, {bob}, text("hi"));
        const QJsonObject event = f.server->timeline(room).first();
        const QString eventJson = QJsonDocument(event).toJson(QJsonDocument::Compact);

        // B has not synced: the session is unknown to it.
        const auto failed = awaitOutcome(b->engine->decrypt(eventJson, room));
        QVERIFY(failed.error);
        QCOMPARE(failed.error->kind(), AppError::Kind::Crypto);
        QVERIFY2(failed.error->userMessage().startsWith(QStringLiteral("Encryption error: decrypt: ")),
                 qPrintable(failed.error->userMessage()));
        QVERIFY(f.crashReports->reports().isEmpty());

        const qsizetype before = b->gateway->requests().size();
        awaitTask(b->engine->requestRoomKey(eventJson, room));
        const QList<FakeGatewayRequest> sent = b->gateway->requests().mid(before);
        // One or two requests are fine, depending on whether the engine had already prepared one
        // of its own that must be cancelled first.
        QVERIFY(!sent.isEmpty() && sent.size() <= 2);
        QStringList actions;
        for (const FakeGatewayRequest &request : sent) {
            QVERIFY2(request.path.startsWith(QStringLiteral("/_matrix/client/v3/sendToDevice/m.room_key_request/")),
                     qPrintable(request.path));
            const QJsonObject messages = request.body.value_or(QJsonObject()).value("messages").toObject();
            // The messages are addressed to Bob himself, not to Alice: B asks its own user's
            // devices for the key.
            QCOMPARE(messages.keys(), QStringList{bob});
            const QJsonObject devices = messages.value(bob).toObject();
            QCOMPARE(devices.size(), 1);
            actions.append(devices.begin().value().toObject().value("action").toString());
        }
        // A cancellation of the engine's own earlier request, if any, goes first.
        QCOMPARE(actions.last(), QStringLiteral("request"));
        if (actions.size() == 2)
            QCOMPARE(actions.first(), QStringLiteral("request_cancellation"));
        // The blank added after the session id makes the search match the whole id and not merely
        // the beginning of a longer one.
        const QString session = event.value("content").toObject().value("session_id").toString();
        QCOMPARE(f.log->startingWith(QStringLiteral("🔐 requested room key room=!r:s session=") + session + ' ').size(),
                 1);

        // Once the key has arrived the same event decrypts.
        f.sync(*b);
        // The key that arrives is the one A shared when it sent the event. It was waiting on the
        // server all along, and B simply had not synced.
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(eventJson, room))).value("content").toObject(), text("hi"));
    }

    // Two paths can send the same key request: requestRoomKey() directly, and pump() when it
    // empties the engine's queue. Run together they must not both send it.
    void aKeyRequestGoesOutOnceBesideTheSendOut()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});
        f.send(*a, {bob}, text("hi"));
        const QString eventJson = QJsonDocument(f.server->timeline(room).first()).toJson(QJsonDocument::Compact);
        // B has not synced, so this must fail; only then is there a missing key for the two tasks
        // below to ask about.
        QVERIFY(awaitOutcome(b->engine->decrypt(eventJson, room)).error);

        // The request for the key and a frame's send-out of the engine's requests run together;
        // a send-out after both has nothing left of it.
        const qsizetype before = b->gateway->requests().size();
        // Both tasks are created before either is awaited, so they are under way at the same time.
        auto requesting = finished(b->engine->requestRoomKey(eventJson, room));
        auto sendingOut = finished(b->engine->pump());
        QVERIFY(awaitOutcome(std::move(requesting), 60000).succeeded());
        QVERIFY(awaitOutcome(std::move(sendingOut), 60000).succeeded());
        // Catches a request that was sent but not marked as such in the engine: it would still be
        // queued and would go out a second time here.
        awaitTask(b->engine->pump(), 60000);

        QStringList requests;
        // pump() may also send things that have nothing to do with this key, such as key queries,
        // so other paths are skipped.
        for (const FakeGatewayRequest &request : b->gateway->requests().mid(before)) {
            if (!request.path.startsWith(QStringLiteral("/_matrix/client/v3/sendToDevice/m.room_key_request/")))
                continue;
            // Cancellations use the same path as requests, and only the "action" field tells them
            // apart. They are not counted.
            const QJsonObject devices = request.body.value_or(QJsonObject()).value("messages").toObject().value(bob).toObject();
            if (devices.begin().value().toObject().value("action").toString() == QStringLiteral("request"))
                requests.append(request.path);
        }
        QCOMPARE(requests.size(), 1);
    }

    void membersAreReachableWhenEachHasADevice()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        const auto c = f.open(carol, "CDEV");
        QVERIFY(a && b && c);
        // Carol has not published any device yet.
        f.meet(*a, *b, {alice, bob, carol});

        // A room with only the own user in it has nobody to reach, even though Alice does have a
        // device.
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice}, alice)), false);
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob}, alice)), true);
        // Drops the lines of the two checks above; otherwise the line for "@b:s" would be found
        // twice.
        f.log->clear();
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob, carol}, alice)), false);
        // Carol has no device, so the answer is false, and the empty list in her line shows which
        // member was the cause. The own user gets no line.
        QCOMPARE(f.log->startingWith(QStringLiteral("🔑 reachability")),
                 (QStringList{QStringLiteral("🔑 reachability @b:s devices=[BDEV]"),
                              QStringLiteral("🔑 reachability @c:s devices=[]")}));

        // Carol's device appears; A hears of the change in its sync and fetches her keys.
        awaitTask(c->engine->pump(), 60000);
        // The sync only tells A that Carol's devices changed. Her keys are fetched by the pump()
        // that follows, and without it A would still know of no device.
        const GatewaySync frame = f.sync(*a);
        QVERIFY(frame.deviceLists.changed.contains(carol));
        awaitTask(a->engine->pump(), 60000);
        QCOMPARE(awaitTask(a->engine->hasReachableMembers({alice, bob, carol}, alice)), true);

        // One room for each outcome: everyone has a device, nobody but the own user, and a member
        // with no known device. Only the first may remain. An empty map gives an empty set.
        const QHash<QString, QStringList> rooms{
            {room, {alice, bob, carol}},
            {QStringLiteral("!solo:s"), {alice}},
            {QStringLiteral("!stranger:s"), {alice, QStringLiteral("@nobody:s")}},
        };
        QCOMPARE(awaitTask(a->engine->reachableRooms(rooms, alice)), QSet<QString>{room});
        QCOMPARE(awaitTask(a->engine->reachableRooms({}, alice)), QSet<QString>{});
    }

    // The events are not JSON at all, so the real engine rejects the batch. The caller gets the
    // error, and the log gets two lines at different levels: the failure itself as Info, and a
    // sample of the input elsewhere.
    void aFailedIntakeIsLoggedAndThrown()
    {
        const auto a = f.open(alice, "ADEV");
        QVERIFY(a);
        GatewaySync frame;
        // Each of these characters takes two UTF-16 units, so the text is 600 units long. The 280
        // characters expected in the log are 560 units; a cut after 280 units would keep only 140
        // of them.
        frame.toDevice.eventsJSON = QStringLiteral("🔥").repeated(300);
        // Deliberately unrelated to the text: the "3-event batch" in the log must come from this
        // count, since unreadable JSON cannot be counted.
        frame.toDevice.count = 3;

        const auto outcome = awaitOutcome(finishedTask(a->engine->receiveSyncChanges(frame)));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), AppError::Kind::Crypto);
        const QString message = outcome.error->userMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Encryption error: receiveSyncChanges: ")), qPrintable(message));
        QCOMPARE(f.log->messages(AppLog::Level::Info).filter(QStringLiteral("⛔")),
                 QStringList{QStringLiteral("🔑 ⛔ receiveSyncChanges threw on a 3-event batch: ") + message});
        // 280 characters, each emoji whole.
        QVERIFY(f.log->contains(QStringLiteral("🔑 ⛔ events_json_prefix=") + QStringLiteral("🔥").repeated(280)));
        QVERIFY(f.crashReports->reports().isEmpty());
    }

    // The empty batch is the control row. It also yields 0 decrypted events, but with nothing sent
    // there is nothing to warn about.
    void aBatchWithNothingDecryptedIsFlagged_data()
    {
        QTest::addColumn<int>("events");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("three plain events") << 3 << QStringList{QStringLiteral("🔑 ⚠️ batch of 3 to-device produced 0 decrypted events")};
        QTest::newRow("no events") << 0 << QStringList{};
    }

    void aBatchWithNothingDecryptedIsFlagged()
    {
        QFETCH(int, events);
        QFETCH(QStringList, warnings);
        const auto a = f.open(alice, "ADEV");
        QVERIFY(a);
        // Plain events of an unrelated type: valid input that the engine accepts without having
        // anything to decrypt.
        QJsonArray batch;
        for (int i = 0; i < events; ++i)
            batch.append(QJsonObject{{"type", "org.example.ping"}, {"sender", bob}, {"content", QJsonObject{{"n", i}}}});
        // Built by the frame parser and not by hand, so that the count comes from the events
        // themselves, as the next check confirms.
        const GatewaySync frame = GatewaySync::parseGatewaySync(
            QJsonObject{{"t", "sync"}, {"extensions", QJsonObject{{"to_device", QJsonObject{{"events", batch}}}}}});
        QCOMPARE(frame.toDevice.count, qint64(events));

        // Opening the peer may have logged something; after this, the Info messages are those of
        // the intake alone.
        f.log->clear();
        awaitTask(a->engine->receiveSyncChanges(frame));
        QCOMPARE(f.log->messages(AppLog::Level::Info), warnings);
    }

    // A frame that leaves the one-time-key count out says nothing about it: the engine must not
    // take it for an empty server and upload a fresh batch.
    void aMissingKeyCountLeavesTheKeysAlone_data()
    {
        // Zero is a real report, "no keys left", and therefore cannot also stand for a missing
        // count.
        QTest::addColumn<int>("count"); // -1: left out of the frame
        QTest::addColumn<bool>("uploads");
        QTest::newRow("left out") << -1 << false;
        QTest::newRow("all there") << 50 << false;
        QTest::newRow("used up") << 0 << true;
    }

    void aMissingKeyCountLeavesTheKeysAlone()
    {
        QFETCH(int, count);
        QFETCH(bool, uploads);
        const auto a = f.open(alice, "ADEV");
        QVERIFY(a);
        // The first upload has to be out of the way. Otherwise it would still be listed among the
        // outgoing requests and look like a reaction to the frame.
        awaitTask(a->engine->pump(), 60000);
        QCOMPARE(f.server->oneTimeKeyCount(alice, "ADEV"), 50);

        GatewaySync frame;
        frame.pos = QStringLiteral("p1");
        // With -1 the map stays empty, which is the case under test; 0 and 50 are entered as
        // reported.
        if (count >= 0)
            frame.oneTimeKeyCounts.insert(QStringLiteral("signed_curve25519"), count);
        awaitTask(a->engine->receiveSyncChanges(frame));

        // Other requests may be waiting too, so the loop only asks whether at least one of them is
        // a key upload. Nothing is sent here; the list is just read.
        bool uploadListed = false;
        for (const OutgoingRequest &request : awaitTask(a->engine->outgoingRequests()))
            uploadListed |= request.kind == OutgoingRequest::Kind::KeysUpload;
        QCOMPARE(uploadListed, uploads);
    }

    // Both sends start while no session with B's device exists yet. If they did not take turns,
    // each could claim a one-time key and share a room key of its own.
    void twoSendsAtOnceBothDecrypt()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});

        QCoro::Task<std::optional<QString>> first =
            a->engine->encryptAndSend(room, {bob}, QStringLiteral("m.room.message"), text("one"), {}, QStringLiteral("T1"));
        QCoro::Task<std::optional<QString>> second =
            a->engine->encryptAndSend(room, {bob}, QStringLiteral("m.room.message"), text("two"), {}, QStringLiteral("T2"));
        // Passes only if the send returned an event id; a thrown error or an empty optional fails
        // the test.
        QVERIFY(awaitTask(std::move(first), 60000));
        QVERIFY(awaitTask(std::move(second), 60000));

        // One claim and one key share served both, and the events went out in the order asked.
        const QStringList requests = a->requests();
        // The first send does the claim and the share in its turn. By the time the second runs,
        // the session and the shared key are there to be used.
        QCOMPARE(requests.filter(QStringLiteral("/keys/claim")).size(), 1);
        QCOMPARE(requests.filter(QStringLiteral("/sendToDevice/m.room.encrypted/")).size(), 1);
        QCOMPARE(requests.filter(sendPrefix), (QStringList{QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T1"),
                                                           QStringLiteral("PUT ") + sendPrefix + QStringLiteral("T2")}));

        const GatewaySync atB = f.sync(*b);
        const QStringList events = f.roomEvents(atB);
        // Checked before the list is indexed below.
        QCOMPARE(events.size(), 2);
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(events[0], room))).value("content").toObject(), text("one"));
        QCOMPARE(objectOf(awaitTask(b->engine->decrypt(events[1], room))).value("content").toObject(), text("two"));
    }

    // More sends at once than one room session lasts (100 messages): each send shares the room
    // key and encrypts in its own turn, so the rotation inside the burst never falls between the
    // two, and every event decrypts, in the order the sends were asked for.
    void aBurstOfSendsToOneRoomAllDecryptInOrder()
    {
        const auto a = f.open(alice, "ADEV");
        const auto b = f.open(bob, "BDEV");
        QVERIFY(a && b);
        f.meet(*a, *b, {alice, bob});

        // Five more than a session lasts. Messages 0 to 99 use up the first room key, so number
        // 100 needs a second one, and 100 to 104 are encrypted with it.
        constexpr int sends = 105;
        // The tasks are kept here so that all of them are under way before the first is awaited;
        // awaiting inside the loop below would send one message at a time and test no burst.
        std::vector<QCoro::Task<std::optional<QString>>> burst;
        QStringList puts;
        for (int i = 0; i < sends; ++i) {
            // Padded to three digits, so send 7 becomes "T007" and all the ids have the same
            // length.
            const QString transaction = QStringLiteral("T%1").arg(i, 3, 10, QLatin1Char('0'));
            burst.push_back(a->engine->encryptAndSend(room, {bob}, QStringLiteral("m.room.message"),
                                                      text(QString::number(i)), {}, transaction));
            puts.append(QStringLiteral("PUT ") + sendPrefix + transaction);
        }
        // Awaited in the order started. Each task is moved out of the vector and used once, and
        // the message names the send that failed.
        for (int i = 0; i < sends; ++i) {
            const auto outcome = awaitOutcome(std::move(burst[size_t(i)]), 60000);
            QVERIFY2(outcome.succeeded(), qPrintable(QStringLiteral("send %1: ").arg(i) + outcome.errorRendering()));
        }
        // The complete lists are compared, so a lost, repeated or overtaking PUT would be noticed.
        QCOMPARE(a->requests().filter(sendPrefix), puts);
        // The burst outlived the first room session: a second key went out.
        QCOMPARE(a->requests().filter(QStringLiteral("/sendToDevice/m.room.encrypted/")).size(), 2);

        // A single sync brings both room keys and all 105 events, so the keys are in place before
        // the first decryption.
        const QStringList events = f.roomEvents(f.sync(*b));
        QCOMPARE(events.size(), sends);
        for (int i = 0; i < sends; ++i) {
            const auto clear = awaitOutcome(b->engine->decrypt(events[i], room));
            // Has to come before the value is dereferenced; on failure it tells which event could
            // not be decrypted, for instance the first one after the rotation.
            QVERIFY2(clear.value, qPrintable(QStringLiteral("event %1: ").arg(i) + clear.errorRendering()));
            QCOMPARE(objectOf(*clear.value).value("content").toObject(), text(QString::number(i)));
        }
    }

private:
    // A task without a value gets one, so that awaitOutcome() can report success. An error passes
    // through the co_await and ends up in the outcome.
    static QCoro::Task<bool> finishedTask(QCoro::Task<> task)
    {
        co_await std::move(task);
        co_return true;
    }
};

// A QCoreApplication is enough for engines, gateways and timers, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestCryptoEngineRoomTraffic)
#include "tst_cryptoengineroomtraffic.moc"
