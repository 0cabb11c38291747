#include "SessionTestFixture.h"

#include "session/ProcessedIdJournal.h"
#include "session/TimelineIntake.h"

#include "TestHome.h"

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
};

QTEST_GUILESS_MAIN(TestTimelineSync)
#include "tst_timelinesync.moc"
