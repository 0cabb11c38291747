/*
 * Feeds hand-made status messages to a room and checks when the room counts as busy, which phase
 * it shows and when the busy period ends. The room reads its time and starts its waits through a
 * clock the test moves by hand, so ten-second expiries run without real waiting. makeRoom installs
 * that clock before the first status arrives. A test then sends a status, uses waitsRequested to
 * see that the expiry task has reached its wait, and only then calls advanceTo, which can end no
 * wait that is not yet registered.
 */
#include "rooms/AgentBusyState.h"
#include "rooms/RoomViewModel.h"

#include "RoomFixture.h"
#include "TestGate.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString room = QStringLiteral("!room:example.org");
// The local wall clock at the start of each test.
const qint64 t0 = 1'700'000'000'000;

// Time the test moves by hand: the wall clock the busy state reads and the waits it starts,
// which end when the clock reaches them (or, cancelled, at the next move).
class ManualTime : public std::enable_shared_from_this<ManualTime>
{
public:
    // Read by the clock and used to work out when a wait is due; it changes only in advanceTo.
    qint64 nowMs = t0;
    // The delays asked for, in order. Entries stay after their wait has ended, so the size counts
    // waits started, not waits pending.
    QList<BootClock::duration> requested;

    // The object must already belong to a shared_ptr, or shared_from_this throws; init meets this
    // with make_shared.
    BusyClock clock()
    {
        return BusyClock{
            // Shared, as an expiry task may still start after its room and its test are gone.
            .now = [self = shared_from_this()] { return QDateTime::fromMSecsSinceEpoch(self->nowMs, Qt::UTC); },
            .sleep = [self = shared_from_this()](BootClock::duration delay, CancelToken token) {
                return wait(self, delay, token);
            },
        };
    }

    // Moves the clock to `ms` and lets every wait that is due or cancelled end.
    bool advanceTo(qint64 ms)
    {
        // The clock moves before a gate opens, so a task that resumes reads the new time.
        nowMs = ms;
        int opened = 0;
        for (const auto &waiting : m_waits) {
            // A wait due exactly at the new time ends too: 10 s asked for at t0 + 9000 is due at
            // t0 + 19'000, so it holds at 18'999 and ends at 19'000. The opened flag keeps a later
            // move from counting the same wait twice.
            if (!waiting->gate.opened && (waiting->dueMs <= nowMs || waiting->token.isCancelled())) {
                waiting->gate.open();
                ++opened;
            }
        }
        // Opening a gate is not enough, as the coroutine behind it has to run on. This waits until
        // as many waits have ended as gates were opened here, then takes the new total as the base
        // for the next move. With no gate opened the condition already holds.
        return waitUntil([&] { return m_ended == m_endedBefore + opened; }) && (m_endedBefore = m_ended, true);
    }

private:
    // Owned by both the list and the suspended coroutine. The awaiter holds the address of the
    // gate, so the object has to stay where it is when the list grows.
    struct Waiting {
        qint64 dueMs = 0;
        CancelToken token;
        Gate gate;
    };

    // Static, with its parameters by value, so the coroutine frame itself keeps the ManualTime,
    // the delay and the token alive while suspended.
    static QCoro::Task<bool> wait(std::shared_ptr<ManualTime> self, BootClock::duration delay, CancelToken token)
    {
        self->requested.append(delay);
        auto waiting = std::make_shared<Waiting>();
        waiting->dueMs = self->nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
        waiting->token = token;
        self->m_waits.append(waiting);
        co_await GateAwaiter{&waiting->gate};
        ++self->m_ended;
        // Gates open for due and for cancelled waits alike, so the token tells them apart: true
        // means the delay ran out.
        co_return !token.isCancelled();
    }

    QList<std::shared_ptr<Waiting>> m_waits;
    int m_ended = 0;
    // The value of m_ended after the last successful advanceTo.
    int m_endedBefore = 0;
};

// The time goes in unchanged, so a test can also pass zero or a negative one. An own status has
// the App role and this device's id, any other the Plugin role without ids.
InnerMessage status(const QString &word, qint64 ts, bool own = false)
{
    return InnerMessage{
        .t = InnerMessageType::Status,
        .id = QUuid::createUuid().toString(),
        .from = own ? SenderInfo{.role = SenderRole::App, .deviceId = currentDeviceId(), .deviceName = QString()}
                    : SenderInfo{.role = SenderRole::Plugin, .deviceId = QString(), .deviceName = QString()},
        .body = InnerBody::status(StatusBody{.status = word}),
        .ts = ts,
    };
}

QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

struct Status {
    QString word;
    qint64 offsetMs; // from t0
    bool own = false;
};

} // namespace

// QTest stores data columns as QVariant, so the list type must be known to the meta-type system.
Q_DECLARE_METATYPE(QList<Status>)

class TestAgentBusyState : public QObject
{
    Q_OBJECT

    TestHome home;
    RoomFixture fixture;
    std::shared_ptr<ManualTime> time;

    // The clock is replaced before the room handles a status, so no expiry is started on real
    // time.
    std::unique_ptr<RoomViewModel> makeRoom()
    {
        auto model = fixture.roomWithStore<RoomViewModel>(room);
        model->busy().setClock(time->clock());
        return model;
    }

    // Lets the expiry tasks the room started reach their waits.
    bool waitsRequested(qsizetype count)
    {
        // The count covers all waits since init, ended ones included; a test sending three
        // statuses therefore asks for 1, 2 and 3.
        return waitUntil([&] { return time->requested.size() == count; });
    }

private slots:
    void init()
    {
        fixture.begin();
        time = std::make_shared<ManualTime>();
    }

    void cleanup() { fixture.end(); }

    void statusesInOrderOfTheirTime_data()
    {
        QTest::addColumn<QList<Status>>("statuses");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<qint64>("latest");

        QTest::newRow("an older status after a newer one is ignored")
            << QList<Status>{{"working", 2000}, {"thinking", 1500}} << true << "Working" << t0 + 2000;
        QTest::newRow("a status of the same time is ignored")
            << QList<Status>{{"typing", 0}, {"thinking", 0}} << true << "Typing" << t0;
        QTest::newRow("each newer word sets the phase")
            << QList<Status>{{"thinking", -300}, {"typing", -200}, {"working", -100}} << true << "Working" << t0 - 100;
        QTest::newRow("idle ends it at once and keeps the phase")
            << QList<Status>{{"typing", -10}, {"idle", 0}} << false << "Typing" << t0;
        // Words are matched with their case, so "Thinking" is unknown and the phase shown is the
        // one a room starts with. Its time t0 still counts, which makes the idle at t0 - 5 stale.
        QTest::newRow("an unknown word still makes older statuses stale")
            << QList<Status>{{"Thinking", 0}, {"idle", -5}} << false << "Thinking" << t0;
        QTest::newRow("an unknown word does not end the busy state")
            << QList<Status>{{"working", -10}, {"napping", 0}} << true << "Working" << t0;
        QTest::newRow("own statuses change nothing")
            << QList<Status>{{"working", 0, true}} << false << "Thinking" << qint64(0);
        QTest::newRow("own idle does not end the agent's work")
            << QList<Status>{{"working", 0}, {"idle", 10, true}} << true << "Working" << t0;
        // A status lasts 10 s, so one of 12 s starts no busy period, yet its time is recorded. The
        // phase is no evidence here, since a room without any status shows the same.
        QTest::newRow("a status 12 s old is already over")
            << QList<Status>{{"thinking", -12'000}} << false << "Thinking" << t0 - 12'000;
        // A homeserver clock step must not silence every later status: a status stamped more than
        // 5 minutes ahead of the local clock is applied, but counts as stamped now.
        QTest::newRow("a status an hour ahead counts as now")
            << QList<Status>{{"working", 3'600'000}} << true << "Working" << t0;
        // The first status is recorded as t0, not t0 + 3'600'000, so the one at t0 + 1000 is newer
        // and applies.
        QTest::newRow("a status after one an hour ahead applies")
            << QList<Status>{{"working", 3'600'000}, {"thinking", 1000}} << true << "Thinking" << t0 + 1000;
        // Exactly 300'000 ms is still within the limit. The stamp stays, and the status at t0 +
        // 1000 is older and ignored.
        QTest::newRow("a status 5 minutes ahead keeps its stamp")
            << QList<Status>{{"working", 300'000}, {"thinking", 1000}} << true << "Working" << t0 + 300'000;
    }

    void statusesInOrderOfTheirTime()
    {
        QFETCH(QList<Status>, statuses);
        QFETCH(bool, busy);
        QFETCH(QString, phase);
        QFETCH(qint64, latest);
        auto model = makeRoom();
        for (const Status &s : statuses)
            model->handleInnerMessage(status(s.word, t0 + s.offsetMs, s.own));
        QCOMPARE(model->isAgentBusy(), busy);
        QCOMPARE(model->busyPhase(), phase);
        QCOMPARE(model->busy().latestStatusTs(), latest);
        // The start time and the expiry task exist exactly while the room is busy.
        QCOMPARE(model->busyStartTime().has_value(), busy);
        QCOMPARE(model->busy().busyTTLTask().has_value(), busy);
    }

    void aStatusWithoutTimeIsIgnored()
    {
        auto model = makeRoom();
        model->handleInnerMessage(status("working", 0));
        model->handleInnerMessage(status("working", -5));
        QVERIFY(!model->isAgentBusy());
        QCOMPARE(model->busy().latestStatusTs(), 0);
    }

    // The three statuses would expire at t0 + 10'000, t0 + 15'000 and t0 + 19'000. At t0 + 18'999
    // the first two times have passed, and the room must still be busy because of the third.
    void newerStatusesKeepTheRowUp()
    {
        auto model = makeRoom();
        QSignalSpy flips(model.get(), &RoomViewModel::isAgentBusyChanged);
        model->handleInnerMessage(status("working", t0));
        QVERIFY(waitsRequested(1));
        QVERIFY(time->advanceTo(t0 + 5000));
        model->handleInnerMessage(status("working", t0 + 5000));
        QVERIFY(waitsRequested(2));
        QVERIFY(time->advanceTo(t0 + 9000));
        model->handleInnerMessage(status("working", t0 + 9000));
        QVERIFY(waitsRequested(3));

        QVERIFY(time->advanceTo(t0 + 18'999));
        QVERIFY(model->isAgentBusy());
        QVERIFY(time->advanceTo(t0 + 19'000));
        QVERIFY(!model->isAgentBusy());
        QCOMPARE(model->busyStartTime(), std::nullopt);
        QVERIFY(!model->busy().busyTTLTask());
        // One change to busy and one back: a refreshing status sends no signal.
        QCOMPARE(flips.size(), 2);
        QCOMPARE(time->requested, (QList<BootClock::duration>{10s, 10s, 10s}));
    }

    // The age is taken off the lifetime: 10 s less 4 s leaves a wait of 6 s.
    void anAgedStatusExpiresSooner()
    {
        auto model = makeRoom();
        model->handleInnerMessage(status("thinking", t0 - 4000));
        QVERIFY(waitsRequested(1));
        QCOMPARE(time->requested, QList<BootClock::duration>{6s});
        QVERIFY(time->advanceTo(t0 + 6000));
        QVERIFY(!model->isAgentBusy());
    }

    void aStatusFromTheFutureStillExpiresWithinTenSeconds_data()
    {
        QTest::addColumn<qint64>("aheadMs");
        QTest::newRow("one second ahead") << qint64(1000);
        QTest::newRow("an hour ahead") << qint64(3'600'000);
    }

    // A status one second ahead keeps its stamp, but its wait is capped at 10 s instead of growing
    // to 11 s.
    void aStatusFromTheFutureStillExpiresWithinTenSeconds()
    {
        QFETCH(qint64, aheadMs);
        auto model = makeRoom();
        model->handleInnerMessage(status("working", t0 + aheadMs));
        QVERIFY(waitsRequested(1));
        QCOMPARE(time->requested, QList<BootClock::duration>{10s});
        QVERIFY(time->advanceTo(t0 + 10'000));
        QVERIFY(!model->isAgentBusy());
    }

    void idleCancelsThePendingExpiry()
    {
        auto model = makeRoom();
        model->handleInnerMessage(status("working", t0));
        QVERIFY(waitsRequested(1));
        // Ending the busy period has to cancel the first wait. The later move to t0 + 3 is far
        // from either due time, so a cancelled wait is the only one it can end.
        model->handleInnerMessage(status("idle", t0 + 1));
        QVERIFY(!model->isAgentBusy());
        model->handleInnerMessage(status("typing", t0 + 2));
        QVERIFY(waitsRequested(2));
        // The first wait ends, cancelled, and must not end the newer busy period.
        QVERIFY(time->advanceTo(t0 + 3));
        QVERIFY(model->isAgentBusy());
        QCOMPARE(model->busyPhase(), QStringLiteral("Typing"));
    }

    void theTurnStartsAtTheUsersNewestMessage_data()
    {
        QTest::addColumn<QList<qint64>>("ownMessagesMs");
        QTest::addColumn<QList<qint64>>("agentMessagesMs");
        QTest::addColumn<qint64>("startMs");
        // The agent's own message at t0 - 500 does not count as a start, so the status time is
        // used.
        QTest::newRow("no message: the status time") << QList<qint64>() << QList<qint64>{t0 - 500} << t0 - 2000;
        QTest::newRow("the newest own message") << QList<qint64>{t0 - 9000, t0 - 3000} << QList<qint64>{t0 - 1000}
                                                << t0 - 3000;
        QTest::newRow("an own message later than the status")
            << QList<qint64>{t0 - 9000, t0 + 60'000} << QList<qint64>() << t0 + 60'000;
    }

    void theTurnStartsAtTheUsersNewestMessage()
    {
        QFETCH(QList<qint64>, ownMessagesMs);
        QFETCH(QList<qint64>, agentMessagesMs);
        QFETCH(qint64, startMs);
        auto model = makeRoom();
        const auto add = [&](qint64 ms, MessageSender sender) {
            model->messages()->insert(model->messages()->count(),
                                      std::make_shared<ChatMessage>(ChatMessage::Fields{
                                          .id = QUuid::createUuid(), .sender = sender, .timestamp = at(ms), .roomId = room}));
        };
        for (qint64 ms : ownMessagesMs)
            add(ms, MessageSender::user);
        for (qint64 ms : agentMessagesMs)
            add(ms, MessageSender::agent);
        // The messages are in the list before this status, which starts the turn and looks for the
        // user's newest one.
        model->handleInnerMessage(status("thinking", t0 - 2000));
        QCOMPARE(model->busyStartTime(), std::optional(at(startMs)));
    }

    void anExpiryAfterTheRoomWentEndsQuietly()
    {
        auto model = makeRoom();
        model->handleInnerMessage(status("working", t0));
        QVERIFY(waitsRequested(1));
        // The room is destroyed while its expiry task is suspended. The next move resumes that
        // task, which must finish without the room.
        model.reset();
        QVERIFY(time->advanceTo(t0 + 10'000));
    }
};

QTEST_GUILESS_MAIN(TestAgentBusyState)
#include "tst_agentbusystate.moc"
