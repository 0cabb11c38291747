#include "session/SyncPipeline.h"

#include "core/AppError.h"
#include "session/MatrixSession.h"

#include "FakeApplicationActivity.h"
#include "FakeScreenLockMonitor.h"
#include "LogCapture.h"
#include "TaskOutcome.h"
#include "TestGate.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

QJsonObject frame(const QString &name)
{
    return QJsonObject{{"t", "sync"}, {"name", name}, {"pos", "P" + name}};
}

// Records when its frame seam is entered and left; frames named in `held` stay inside the seam
// until their gate opens, and a frame named "throws" fails.
class RecordingPipeline : public SyncPipeline
{
public:
    using SyncPipeline::SyncPipeline;
    QStringList steps;
    QHash<QString, std::shared_ptr<Gate>> held;

protected:
    QCoro::Task<> handleSyncFrame(QJsonObject body, quint64 generation) override
    {
        Q_UNUSED(generation);
        const QString name = body.value("name").toString();
        steps.append("enter " + name);
        if (const std::shared_ptr<Gate> gate = held.value(name))
            co_await GateAwaiter{gate.get()};
        if (name == "throws")
            throw std::runtime_error("bad frame");
        steps.append("leave " + name);
    }

    void handleSyncReset(const QStringList &cursors) override { steps.append("reset " + cursors.join(',')); }
};

// How a wait ended: true, an error, or not at all.
TaskOutcome<bool> outcomeOf(QCoro::Task<> wait)
{
    return awaitOutcome([](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    }(std::move(wait)));
}

// Runs a few rounds of the event loop, long enough for anything already queued to run.
void turnTheEventLoop()
{
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

} // namespace

// The one consumer of the sync stream: arrival order, one arrival at a time, and the callers
// waiting for the next frame.
class TestSyncPipeline : public QObject
{
    Q_OBJECT

    TestHome home;
    FakeScreenLockMonitor screen;
    FakeApplicationActivity application{true};
    // The pipelines under test are built on this session's parts, not on its own pipeline.
    MatrixSession session{MatrixSession::PresenceSources{&screen, &application}};
    SyncPipeline::Parts parts{session.connection(), session.cryptoStore(), session.roomDirectory(),
                              session.timeline(), session.outbox(), session.setup()};

private slots:
    void framesAreHandledOneAtATimeInArrivalOrder()
    {
        RecordingPipeline pipeline(parts);
        auto gate = std::make_shared<Gate>();
        pipeline.held.insert("1", gate);

        // Back to back, as the gateway client hands them over.
        pipeline.takeFrame(frame("1"));
        pipeline.takeFrame(frame("2"));
        pipeline.takeFrame(frame("3"));
        QVERIFY(pipeline.steps.isEmpty()); // never inside the caller

        QVERIFY(waitUntil([&] { return !pipeline.steps.isEmpty(); }));
        turnTheEventLoop();
        // The first frame is suspended inside the seam; the others wait their turn.
        QCOMPARE(pipeline.steps, QStringList{"enter 1"});

        gate->open();
        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 6; }));
        QCOMPARE(pipeline.steps, (QStringList{"enter 1", "leave 1", "enter 2", "leave 2", "enter 3", "leave 3"}));
    }

    void aResetWaitsForTheFrameBeforeIt()
    {
        RecordingPipeline pipeline(parts);
        auto gate = std::make_shared<Gate>();
        pipeline.held.insert("1", gate);

        pipeline.takeFrame(frame("1"));
        pipeline.takeReset({"pos", "to_device_pos"});
        pipeline.takeFrame(frame("2"));
        QVERIFY(waitUntil([&] { return !pipeline.steps.isEmpty(); }));
        turnTheEventLoop();
        QCOMPARE(pipeline.steps, QStringList{"enter 1"});

        gate->open();
        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 5; }));
        QCOMPARE(pipeline.steps, (QStringList{"enter 1", "leave 1", "reset pos,to_device_pos", "enter 2", "leave 2"}));
    }

    void framesArrivingAfterTheQueueRanDryAreHandledToo()
    {
        RecordingPipeline pipeline(parts);
        pipeline.takeFrame(frame("1"));
        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 2; }));
        pipeline.takeFrame(frame("2"));
        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 4; }));
        QCOMPARE(pipeline.steps, (QStringList{"enter 1", "leave 1", "enter 2", "leave 2"}));
    }

    void aFrameOfAnEarlierConnectionIsDroppedWhenItsTurnComes()
    {
        LogCapture log;
        RecordingPipeline pipeline(parts);
        auto gate = std::make_shared<Gate>();
        pipeline.held.insert("1", gate);

        pipeline.takeFrame(frame("1"));
        pipeline.takeFrame(frame("2"));
        QVERIFY(waitUntil([&] { return !pipeline.steps.isEmpty(); }));
        // A new connection starts while frame 2 waits its turn; frame 3 comes on the new one.
        pipeline.raiseSyncGeneration();
        pipeline.takeFrame(frame("3"));
        gate->open();

        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 4; }));
        turnTheEventLoop();
        QCOMPARE(pipeline.steps, (QStringList{"enter 1", "leave 1", "enter 3", "leave 3"}));
        QCOMPARE(log.startingWith("🛑"), QStringList{"🛑 frame aborted (stale generation) pos=P2"});
    }

    void aFailingFrameIsReportedAndTheStreamGoesOn()
    {
        LogCapture log;
        RecordingPipeline pipeline(parts);
        pipeline.takeFrame(frame("throws"));
        pipeline.takeFrame(frame("2"));
        QVERIFY(waitUntil([&] { return pipeline.steps.size() == 3; }));
        QCOMPARE(pipeline.steps, (QStringList{"enter throws", "enter 2", "leave 2"}));
        QCOMPARE(log.startingWith("⚠️ unobserved failure"),
                 QStringList{"⚠️ unobserved failure in SyncPipeline.handleSyncFrame: bad frame"});
    }

    void aReleasedWaitEndsItsTimeout()
    {
        SyncPipeline pipeline(parts);
        auto wait = pipeline.waitForSync(1h);
        QCOMPARE(pipeline.syncWaiterCount(), 1);
        QCOMPARE(pipeline.runningSyncTimeouts(), 1);

        pipeline.resumeSyncWaiters();
        QCOMPARE(pipeline.syncWaiterCount(), 0);
        QVERIFY(outcomeOf(std::move(wait)).finished);
        QVERIFY(waitUntil([&] { return pipeline.runningSyncTimeouts() == 0; }));
    }

    void aTimeoutReleasesEveryWaiter()
    {
        SyncPipeline pipeline(parts);
        auto later = pipeline.waitForSync(1h);
        auto soon = pipeline.waitForSync(1ms);
        QCOMPARE(pipeline.syncWaiterCount(), 2);

        // The short time-out releases the long wait as well, and both time-outs end.
        QVERIFY(outcomeOf(std::move(soon)).finished);
        QVERIFY(outcomeOf(std::move(later)).finished);
        QCOMPARE(pipeline.syncWaiterCount(), 0);
        QVERIFY(waitUntil([&] { return pipeline.runningSyncTimeouts() == 0; }));
    }

    void aWaiterOfAPipelineThatGoesEndsCancelled()
    {
        auto pipeline = std::make_unique<SyncPipeline>(parts);
        auto wait = pipeline->waitForSync(1h);
        pipeline.reset();
        const TaskOutcome<bool> outcome = outcomeOf(std::move(wait));
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.errorRendering(), "cancelled");
    }
};

QTEST_GUILESS_MAIN(TestSyncPipeline)
#include "tst_syncpipeline.moc"
