/*
 * Checks the life of a TaskHandle: its work starts in a later turn of the event loop, can be
 * cancelled through any copy of the handle or its token, and reports a failure nobody awaits.
 * Gates hold the work at a known point while the test acts, and waitUntil gives the work its
 * turns. What the work records is mostly kept behind shared pointers, so that it outlives
 * whichever side ends first. The last tests use CancelToken alone, for its wakes and for
 * cancelling from another thread.
 */
#include "core/AppError.h"
#include "core/CancelToken.h"
#include "core/TaskHandle.h"
#include "core/UnobservedFailure.h"

#include "AwaitTask.h"
#include "LogCapture.h"
#include "WaitUntil.h"

#include <QCoroTimer>
#include <QTimer>
#include <QtTest>

#include "TestGate.h"

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The gate is taken by reference, so it has to outlive the task. The value is returned only once
// the gate has opened.
QCoro::Task<int> passThrough(Gate &gate, int value)
{
    co_await GateAwaiter{&gate};
    co_return value;
}

// An owner as the application has them: its tasks get `this`, and it cancels them as it goes.
class TaskOwner : public QObject
{
public:
    explicit TaskOwner(std::shared_ptr<int> calls) : m_calls(std::move(calls)) {}
    ~TaskOwner() override
    {
        // There is no task to cancel if schedule was never called.
        if (m_task)
            m_task->cancel();
    }

    TaskHandle schedule()
    {
        // The count lives outside the owner, so the test reads it safely whatever happened.
        m_task = TaskHandle::start("Test.owner", [this, calls = m_calls](CancelToken) -> QCoro::Task<> {
            // Goes through the captured copy of the pointer, not through the owner.
            ++*calls;
            // Writes to a member, so the work really does depend on the owner being alive.
            touch();
            // Makes the lambda a coroutine. Without a co_ keyword it would be a plain function
            // that returns no task.
            co_return;
        });
        return *m_task;
    }

private:
    void touch() { ++m_touches; }

    std::shared_ptr<int> m_calls;
    int m_touches = 0;
    std::optional<TaskHandle> m_task;
};

} // namespace

class TestTaskHandle : public QObject
{
    Q_OBJECT

private slots:
    void startsAfterTheCallerAndFinishes()
    {
        auto steps = std::make_shared<QStringList>();
        Gate gate;
        // A lambda coroutine's captures stay in the closure and are not copied to the coroutine's
        // frame. This work uses steps again after a suspension, so the closure has to be kept
        // until the work ends.
        const TaskHandle handle = TaskHandle::start("Test.steps", [steps, &gate](CancelToken) -> QCoro::Task<> {
            steps->append("began");
            co_await passThrough(gate, 0);
            steps->append("ended");
        });
        steps->append("caller returned");
        // The event loop has not run since start, so "caller returned" is noted ahead of "began".
        QVERIFY(!handle.isFinished());

        QVERIFY(waitUntil([&] { return steps->size() == 2; }));
        // The work has begun but is held at the gate.
        QVERIFY(!handle.isFinished());
        gate.open();
        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
        QCOMPARE(*steps, (QStringList{"caller returned", "began", "ended"}));
    }

    // The owner goes in the turn between the start and the work's first turn: the work, which
    // would call into the destroyed owner, is never called, and the task still counts as ended.
    void anOwnerGoneBeforeTheFirstTurnIsNeverCalled()
    {
        auto calls = std::make_shared<int>(0);
        auto owner = std::make_unique<TaskOwner>(calls);
        const TaskHandle handle = owner->schedule();
        // Destroys the owner, and so cancels the task, before the event loop has run once.
        owner.reset();

        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
        QVERIFY(handle.isCancelled());
        QCOMPARE(*calls, 0);
    }

    void cancellationReachesTheWorkThroughCopies()
    {
        // Empty until the work writes to it, so work that never got to an ending differs from both
        // recorded texts.
        auto seen = std::make_shared<std::optional<QString>>();
        auto began = std::make_shared<bool>(false);
        Gate gate;
        const TaskHandle handle = TaskHandle::start("Test.cancel", [seen, began, &gate](CancelToken token) -> QCoro::Task<> {
            *began = true;
            try {
                // passThrough knows nothing of the token. It is checked that turns a cancelled
                // token into an AppError in place of the value 1.
                co_await CancelToken::checked(token, passThrough(gate, 1));
                *seen = QStringLiteral("went on");
            } catch (const AppError &error) {
                *seen = error.rendering();
            }
        });
        // Cancelling before the work has begun would keep it from being called at all, as in the
        // test above.
        QVERIFY(waitUntil([&] { return *began; }));
        const TaskHandle copy = handle;
        // Copies share one state, so the original handle and its token see this too.
        copy.cancel();
        QVERIFY(handle.isCancelled());
        QVERIFY(handle.token().isCancelled());
        gate.open();
        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
        QCOMPARE(*seen, std::optional<QString>("cancelled"));
    }

    void checkedPassesTheValueWhenNotCancelled()
    {
        Gate gate;
        gate.open();
        QCOMPARE(awaitTask(CancelToken::checked(CancelToken(), passThrough(gate, 42))), 42);
    }

    // Nobody awaits a handle's work, so its failure goes to the sink under the handle's site and
    // into the log; a cancellation is its expected end and goes nowhere.
    void failuresOfTheWorkAreReportedWithTheirSite_data()
    {
        QTest::addColumn<int>("ending"); // 0: network error, 1: plain exception, 2: cancelled, 3: nothing
        QTest::addColumn<QString>("logLine"); // empty: none
        QTest::newRow("AppError") << 0 << "⚠️ unobserved failure in Test.work: network(\"gone\")";
        QTest::newRow("other exception") << 1 << "⚠️ unobserved failure in Test.work: bad state";
        QTest::newRow("cancelled") << 2 << QString();
        QTest::newRow("success") << 3 << QString();
    }

    void failuresOfTheWorkAreReportedWithTheirSite()
    {
        QFETCH(int, ending);
        QFETCH(QString, logLine);
        QStringList sunk;
        UnobservedFailure::setSink([&](const std::exception_ptr &error, const char *site) {
            // Notes whether the sink was handed a real exception or a null pointer.
            sunk.append(QString::fromUtf8(site) + " " + (error ? "error" : "none"));
        });
        LogCapture log;

        const TaskHandle handle = TaskHandle::start("Test.work", [ending](CancelToken) -> QCoro::Task<> {
            // Suspends first, so the failure comes in a later turn than the work's first one.
            co_await QCoro::sleepFor(1ms);
            if (ending == 0)
                throw AppError::network("gone");
            if (ending == 1)
                throw std::logic_error("bad state");
            if (ending == 2)
                throw AppError::cancelled();
        });
        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
        // The sink refers to a local list, so it has to be taken out before this test returns.
        UnobservedFailure::setSink(nullptr);

        QCOMPARE(sunk, logLine.isEmpty() ? QStringList() : QStringList{"Test.work error"});
        QCOMPARE(log.startingWith("⚠️ unobserved failure"), logLine.isEmpty() ? QStringList() : QStringList{logLine});
    }

    void withoutASinkTheFailureIsStillLogged()
    {
        LogCapture log;
        UnobservedFailure::report(std::make_exception_ptr(AppError::notReady()), "Test.report");
        QCOMPARE(log.messages(), QStringList{"⚠️ unobserved failure in Test.report: notReady"});
    }

    void wakesRunOnceAndOnlyWhileRegistered()
    {
        CancelToken token;
        int first = 0;
        int removed = 0;
        token.addWake([&] { ++first; });
        const CancelToken::WakeId id = token.addWake([&] { ++removed; });
        token.removeWake(id);

        token.cancel();
        token.cancel();
        QCOMPARE(first, 1);
        QCOMPARE(removed, 0);
        QVERIFY_THROWS_EXCEPTION(AppError, token.throwIfCancelled());

        int late = 0;
        // A token that is already cancelled takes no more wakes: the id is 0 and the function is
        // not run.
        QCOMPARE(token.addWake([&] { ++late; }), CancelToken::WakeId(0));
        QCOMPARE(late, 0);
    }

    void cancelFromAnotherThread()
    {
        CancelToken token;
        // Atomic, since the wake may run on the cancelling thread.
        std::atomic_int woken = 0;
        token.addWake([&] { ++woken; });
        // The thread gets a copy of the token, which shares its state with the one tested here.
        std::thread canceller([token] { token.cancel(); });
        canceller.join();
        QVERIFY(token.isCancelled());
        // No event loop runs between the join and this line, so the wake must have run within
        // cancel.
        QCOMPARE(woken.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTaskHandle)
#include "tst_taskhandle.moc"
