#include "session/RoomLanes.h"

#include "TestGate.h"
#include "WaitUntil.h"

#include <QtTest>

#include <map>
#include <memory>

// Timeline work beside the sync stream, one lane per room: a room's items one after the other in
// the order queued, other rooms meanwhile; a new connection's work does not wait for an old
// connection's; dropped work never runs.
class TestRoomLanes : public QObject
{
    Q_OBJECT

    QStringList ran;
    std::map<QString, std::unique_ptr<Gate>> gates;

    // Work that notes its start and end, held at its gate (made open unless `held`).
    RoomLanes::Work item(const QString &name, bool held = false)
    {
        auto &gate = gates[name];
        gate = std::make_unique<Gate>();
        gate->opened = !held;
        Gate *raw = gate.get();
        return [this, name, raw]() -> QCoro::Task<> {
            return run(this, name, raw);
        };
    }

    static QCoro::Task<> run(TestRoomLanes *self, QString name, Gate *gate)
    {
        self->ran.append("start " + name);
        co_await GateAwaiter{gate};
        self->ran.append("end " + name);
    }

private slots:
    void init()
    {
        ran.clear();
        gates.clear();
    }

    void aRoomsItemsRunInOrderWhileOtherRoomsGoOn()
    {
        RoomLanes lanes;
        lanes.append("!a", 1, item("a1", true));
        lanes.append("!a", 1, item("a2"));
        lanes.append("!b", 1, item("b1"));
        QVERIFY(ran.isEmpty()); // never inside the caller
        QVERIFY(lanes.isBusy("!a", 1) && lanes.isBusy("!b", 1));
        QVERIFY(!lanes.isBusy("!a", 2));

        QVERIFY(waitUntil([&] { return ran.contains("end b1"); }));
        QVERIFY(!ran.contains("start a2"));
        QVERIFY(!lanes.isBusy("!b", 1));

        gates["a1"]->open();
        QVERIFY(waitUntil([&] { return !lanes.isBusy("!a", 1); }));
        QCOMPARE(ran, (QStringList{"start a1", "start b1", "end b1", "end a1", "start a2", "end a2"}));
        QCOMPARE(lanes.busyRooms(), 0);
    }

    void aNewConnectionsWorkDoesNotWaitForAnOldOne()
    {
        RoomLanes lanes;
        lanes.append("!a", 1, item("old", true));
        lanes.append("!a", 1, item("old next"));
        QVERIFY(waitUntil([&] { return ran.contains("start old"); }));

        lanes.append("!a", 2, item("new"));
        QVERIFY(waitUntil([&] { return ran.contains("end new"); }));
        QVERIFY(!lanes.isBusy("!a", 2));

        // The old item ends; what was queued behind it under the old connection never runs.
        gates["old"]->open();
        QVERIFY(waitUntil([&] { return ran.contains("end old"); }));
        QTest::qWait(20);
        QVERIFY(!ran.contains("start old next"));
        QCOMPARE(lanes.busyRooms(), 0);
    }

    void droppedWorkNeverRuns()
    {
        RoomLanes lanes;
        lanes.append("!a", 1, item("running", true));
        lanes.append("!a", 1, item("queued"));
        QVERIFY(waitUntil([&] { return ran.contains("start running"); }));
        lanes.drop("!a");
        QVERIFY(!lanes.isBusy("!a", 1));
        gates["running"]->open();
        QVERIFY(waitUntil([&] { return ran.contains("end running"); }));
        QTest::qWait(20);
        QVERIFY(!ran.contains("start queued"));

        // Gone before its lane started: nothing runs at all.
        auto gone = std::make_unique<RoomLanes>();
        gone->append("!b", 1, item("never"));
        gone.reset();
        QTest::qWait(20);
        QVERIFY(!ran.contains("start never"));
    }
};

QTEST_GUILESS_MAIN(TestRoomLanes)
#include "tst_roomlanes.moc"
