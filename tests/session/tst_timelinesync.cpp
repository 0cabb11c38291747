#include "SessionTestFixture.h"

#include "session/ProcessedIdJournal.h"
#include "session/TimelineIntake.h"

#include "TestHome.h"

#include "gateway/GatewayClient.h"

using namespace std::chrono_literals;

namespace {

QJsonObject timelineEvent(const QString &eventId, const QString &type = "m.room.message", qint64 ts = 1)
{
    return {{"type", type}, {"event_id", eventId}, {"sender", "@p:t"}, {"origin_server_ts", ts},
            {"content", QJsonObject{{"body", eventId}}}};
}

QJsonObject frame(const QString &pos, const QString &roomId, const QJsonArray &timeline)
{
    return {{"t", "sync"}, {"pos", pos}, {"rooms", QJsonObject{{roomId, QJsonObject{{"timeline", timeline}}}}}};
}

QJsonObject frameOf(const QString &pos, const QJsonObject &rooms)
{
    return {{"t", "sync"}, {"pos", pos}, {"rooms", rooms}};
}

// A room whose timeline the server cut short: the events before `timeline` are left to a backfill.
QJsonObject limitedRoom(const QJsonArray &timeline)
{
    return {{"timeline", timeline}, {"limited", true}, {"prev_batch", "pb"}};
}

// An invitation into a room from someone of the user's own homeserver.
QJsonObject invitation(const QString &userId)
{
    const QJsonObject invite{{"type", "m.room.member"}, {"state_key", userId}, {"sender", "@p:fake.test"},
                             {"content", QJsonObject{{"membership", "invite"}}}};
    return {{"invite_state", QJsonArray{invite}}, {"required_state", QJsonArray{invite}}};
}

const QString gapRoom = QStringLiteral("!gap:fake.test");
const QString gapRoomMessages = QStringLiteral("/_matrix/client/v3/rooms/%21gap%3Afake.test/messages");
const QString invitedRoom = QStringLiteral("!inv:fake.test");
const QString invitedRoomJoin = QStringLiteral("/_matrix/client/v3/rooms/%21inv%3Afake.test/join");

// The gap before the limited timeline, newest first as the homeserver pages back, and no older page.
QJsonObject gapPage()
{
    return {{"chunk", QJsonArray{timelineEvent("$g2"), timelineEvent("$g1")}}};
}

} // namespace

// Room timelines taken in through the session's own sync intake, end to end on the fake gateway:
// what the room models hear, the frame's status summary, and what a restart skips.
class TestTimelineSync : public QObject
{
    Q_OBJECT

    TestHome home;
    SessionFixture f;
    QStringList delivered;

    bool connect()
    {
        delivered.clear();
        QObject::connect(f.session.get(), &MatrixSession::roomEvent, f.session.get(),
                         [this](const QString &roomId, const DecryptedRoomEvent &received, bool live) {
                             delivered.append(roomId + " " + received.outer.eventId.value_or("nil")
                                              + (live ? " live" : " late"));
                         });
        f.storeCredentials(f.credentials());
        return f.connectStored();
    }

    bool pushAndWaitForAck(const QJsonObject &sent, int count)
    {
        return f.gateway->send(sent) && f.gateway->waitForFrames("sync_ack", count);
    }

    QStringList ackedPositions() const
    {
        QStringList positions;
        for (const QJsonObject &ack : f.gateway->frames("sync_ack"))
            positions.append(ack.value("pos").toString());
        return positions;
    }

    // The ids of the requests for `path` the gateway has received on the latest connection.
    QStringList requestIds(const QString &method, const QString &path) const
    {
        QStringList ids;
        for (const FakeGatewayRequest &request : f.gateway->requests()) {
            if (request.method == method && request.pathWithoutQuery() == path)
                ids.append(request.id);
        }
        return ids;
    }

    std::optional<QString> savedPosition() const { return UserDefaults::standard().string(SyncPipeline::syncPosKey(f.user)); }

private slots:
    void init()
    {
        QVERIFY(f.setUp());
        QFile::remove(ProcessedIdJournal::processedIdJournalURL(f.user));
    }
    void cleanup() { f.tearDown(); }

    void aFrameSummarisesTheStatusEventsItCollapsed()
    {
        QVERIFY(connect());
        const QJsonArray timeline{timelineEvent("$s1", "kestrel9.status", 5), timelineEvent("$s2", "kestrel9.status", 9),
                                  timelineEvent("$s3", "kestrel9.status", 9), timelineEvent("$m")};
        QVERIFY(pushAndWaitForAck(frame("P1", "!r", timeline), 1));
        QCOMPARE(delivered, (QStringList{"!r $s2 live", "!r $m live"}));
        QCOMPARE(f.log->startingWith("🌪️"), QStringList{"🌪️ status collapsed room=!r delivered=1 dropped=2"});
    }

    void afterARestartJournalledEventsAreSkipped()
    {
        QVERIFY(connect());
        QVERIFY(pushAndWaitForAck(frame("P1", "!r", {timelineEvent("$a"), timelineEvent("$b")}), 1));
        QCOMPARE(delivered, (QStringList{"!r $a live", "!r $b live"}));

        // A new process: the gateway starts over and sends the same events, and one more.
        f.session = f.newSession();
        QVERIFY(connect());
        f.log->clear();
        QVERIFY(pushAndWaitForAck(frame("P1", "!r", {timelineEvent("$a"), timelineEvent("$b"), timelineEvent("$c")}), 1));
        QCOMPARE(f.log->startingWith("⏩"), QStringList{"⏩ resume: 2 already-processed event(s) will be skipped"});
        QCOMPARE(delivered, QStringList{"!r $c live"});
    }

    void anUnansweredJoinHoldsUpNoFrame_data()
    {
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("answered later") << false;
        QTest::newRow("timed out") << true;
    }

    void anUnansweredJoinHoldsUpNoFrame()
    {
        QFETCH(bool, timesOut);
        f.session = f.newSession({.prepareGatewayClient = [timesOut](GatewayClient &client) {
            if (timesOut)
                client.timing.joinTimeout = 50ms;
        }});
        f.gateway->onRequest("POST", invitedRoomJoin, [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); });
        QVERIFY(connect());

        // Back to back: the first frame starts the join, which the gateway leaves unanswered.
        QVERIFY(f.gateway->send(frameOf("S1", {{invitedRoom, invitation(f.user)}})));
        QVERIFY(f.gateway->send(frame("S2", "!r", {timelineEvent("$a")})));
        QVERIFY(f.gateway->send(frame("S3", "!r", {timelineEvent("$b")})));
        QVERIFY(f.gateway->waitForFrames("sync_ack", 3));
        QCOMPARE(ackedPositions(), (QStringList{"S1", "S2", "S3"}));
        QCOMPARE(delivered, (QStringList{"!r $a live", "!r $b live"}));
        QCOMPARE(requestIds("POST", invitedRoomJoin).size(), 1);

        if (timesOut) {
            // A join that never comes back is given up: a later frame showing the invitation tries again.
            QVERIFY(waitUntil([&] { return !f.log->startingWith("📨 join failed").isEmpty(); }));
            QCOMPARE(f.log->startingWith("📨 join failed"),
                     QStringList{"📨 join failed for " + invitedRoom + ": The request timed out."});
            QVERIFY(!f.session->roomDirectory().joinedInviteAttempts().contains(invitedRoom));
        } else {
            QVERIFY(f.log->startingWith("📨 join failed").isEmpty());
            QVERIFY(f.gateway->respond(requestIds("POST", invitedRoomJoin).first(), 200,
                                       QJsonObject{{"room_id", invitedRoom}}));
            // Its answer is taken in beside the stream, which goes on.
            QVERIFY(pushAndWaitForAck(frame("S4", "!r", {timelineEvent("$c")}), 4));
            QVERIFY(f.log->startingWith("📨 join failed").isEmpty());
            QVERIFY(f.session->roomDirectory().joinedInviteAttempts().contains(invitedRoom));
        }
        QCOMPARE(savedPosition(), std::optional<QString>(timesOut ? "S3" : "S4"));
    }

    void aHeldBackfillHoldsItsFramesPositionNotTheStream()
    {
        f.gateway->onRequest("GET", gapRoomMessages, [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); });
        QVERIFY(connect());

        QVERIFY(f.gateway->send(frameOf("P1", {{gapRoom, limitedRoom({timelineEvent("$r1")})}})));
        QVERIFY(f.gateway->send(frameOf("P2", {{gapRoom, QJsonObject{{"timeline", QJsonArray{timelineEvent("$r2")}}}},
                                               {"!q", QJsonObject{{"timeline", QJsonArray{timelineEvent("$q1")}}}}})));
        QVERIFY(f.gateway->send(frame("P3", "!q", {timelineEvent("$q2")})));

        // Other rooms go on while the gap is being fetched; no position is saved or acknowledged,
        // since the earliest of them waits for the gap.
        QVERIFY(waitUntil([&] { return delivered.contains("!q $q2 live"); }));
        QCOMPARE(delivered, (QStringList{"!q $q1 live", "!q $q2 live"}));
        QCOMPARE(requestIds("GET", gapRoomMessages).size(), 1);
        QVERIFY(f.gateway->frames("sync_ack").isEmpty());
        QVERIFY(!savedPosition());

        QVERIFY(f.gateway->respond(requestIds("GET", gapRoomMessages).first(), 200, gapPage()));
        QVERIFY(f.gateway->waitForFrames("sync_ack", 3));
        // The room's gap before its later events, and the positions in the order they came.
        QCOMPARE(delivered, (QStringList{"!q $q1 live", "!q $q2 live", "!gap:fake.test $g1 live", "!gap:fake.test $g2 live",
                                         "!gap:fake.test $r1 live", "!gap:fake.test $r2 live"}));
        QCOMPARE(ackedPositions(), (QStringList{"P1", "P2", "P3"}));
        QCOMPARE(savedPosition(), std::optional<QString>("P3"));
    }

    void aHeldPositionVoidedMeanwhileIsNeverSaved_data()
    {
        QTest::addColumn<bool>("newConnection"); // else the gateway resets the position
        QTest::newRow("the gateway resets the position") << false;
        QTest::newRow("a new connection") << true;
    }

    void aHeldPositionVoidedMeanwhileIsNeverSaved()
    {
        QFETCH(bool, newConnection);
        f.gateway->onRequest("GET", gapRoomMessages, [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); });
        QVERIFY(connect());
        QVERIFY(f.gateway->send(frameOf("P1", {{gapRoom, limitedRoom({timelineEvent("$r1")})}})));
        QVERIFY(waitUntil([&] { return requestIds("GET", gapRoomMessages).size() == 1; }));

        if (newConnection) {
            f.session->syncPipeline().raiseSyncGeneration();
        } else {
            QVERIFY(f.gateway->send(QJsonObject{{"t", "sync_reset"}, {"reason", "x"}, {"cursors", QJsonArray{"pos"}}}));
            QVERIFY(waitUntil([&] { return !f.log->startingWith("🔁").isEmpty(); }));
        }
        QVERIFY(f.gateway->respond(requestIds("GET", gapRoomMessages).first(), 200, gapPage()));
        if (!newConnection)
            QVERIFY(waitUntil([&] { return delivered.size() == 3; }));
        // A frame after it is the first to be saved and acknowledged.
        QVERIFY(pushAndWaitForAck(frame("P2", "!q", {timelineEvent("$q1")}), 1));
        QCOMPARE(ackedPositions(), QStringList{"P2"});
        QCOMPARE(savedPosition(), std::optional<QString>("P2"));
        // A connection that is no longer the session's delivers nothing of it.
        QCOMPARE(delivered.contains("!gap:fake.test $g1 live"), !newConnection);
    }

    void aRestartWhileABackfillIsHeldShowsTheGapOnce()
    {
        f.gateway->onRequest("GET", gapRoomMessages, [](const FakeGatewayRequest &) { return FakeGatewayReply::hold(); });
        QVERIFY(connect());
        const QJsonObject first = frameOf("P1", {{gapRoom, limitedRoom({timelineEvent("$r1")})},
                                                 {"!q", QJsonObject{{"timeline", QJsonArray{timelineEvent("$q1")}}}}});
        QVERIFY(f.gateway->send(first));
        QVERIFY(waitUntil([&] { return delivered.contains("!q $q1 live"); }));
        QVERIFY(waitUntil([&] { return requestIds("GET", gapRoomMessages).size() == 1; }));
        QVERIFY(!savedPosition());

        // The process ends while the gap is still being fetched; the next one starts over from
        // the last saved position, and the gateway sends the same frame again.
        f.session = f.newSession();
        f.gateway->onRequest("GET", gapRoomMessages, [](const FakeGatewayRequest &) { return FakeGatewayReply::json(200, gapPage()); });
        QVERIFY(connect());
        QVERIFY(!f.gateway->frames("sync_start").first().contains("pos"));
        QVERIFY(pushAndWaitForAck(first, 1));

        QCOMPARE(delivered, (QStringList{"!gap:fake.test $g1 live", "!gap:fake.test $g2 live", "!gap:fake.test $r1 live"}));
        QCOMPARE(savedPosition(), std::optional<QString>("P1"));
    }
};

QTEST_GUILESS_MAIN(TestTimelineSync)
#include "tst_timelinesync.moc"
