/*
 * Runs several coroutines against one AsyncMutex and reads from a shared trace who held it and
 * when. Tasks begin running as they are called, so the order of the holder calls is the order in
 * which they ask for the lock. Gates keep a holder inside the lock until the test opens them,
 * which makes each stage observable.
 */
#include "core/AsyncMutex.h"

#include "AwaitTask.h"

#include <QTimer>
#include <QtTest>

#include "TestGate.h"

#include <coroutine>
#include <stdexcept>

namespace {

// Takes the lock, notes "<name>+", waits at `gate` (when given), notes "<name>-" and lets go.
QCoro::Task<> holder(AsyncMutex &mutex, QString name, QStringList &trace, Gate *gate)
{
    auto locking = mutex.lock();
    // The guard lives in the coroutine's frame until the body ends. The "-" entry is therefore
    // written before the lock is released, and "a-" comes ahead of "b+".
    const AsyncMutex::Guard guard = co_await std::move(locking);
    trace.append(name + '+');
    // Trivially destructible, so it may be written inside the co_await.
    if (gate)
        co_await GateAwaiter{gate};
    trace.append(name + '-');
}

QCoro::Task<> failingHolder(AsyncMutex &mutex, QStringList &trace)
{
    auto locking = mutex.lock();
    const AsyncMutex::Guard guard = co_await std::move(locking);
    trace.append("failing+");
    // Unwinding destroys the guard, which is what frees the lock here, and no "failing-" is ever
    // traced.
    throw std::runtime_error("boom");
}

} // namespace

class TestAsyncMutex : public QObject
{
    Q_OBJECT

private slots:
    void waitersTakeTurnsInTheOrderTheyAsked()
    {
        AsyncMutex mutex;
        QStringList trace;
        Gate first;
        Gate second;

        QCoro::Task<> a = holder(mutex, "a", trace, &first);
        QCoro::Task<> b = holder(mutex, "b", trace, &second);
        QCoro::Task<> c = holder(mutex, "c", trace, nullptr);
        QCOMPARE(trace, QStringList{"a+"});
        QVERIFY(mutex.isLocked());
        // The holder is not counted: a has the lock, b and c wait.
        QCOMPARE(mutex.waiting(), 2);

        first.open();
        awaitTask(std::move(a));
        // b holds it now and c still waits, however long the event loop runs.
        QCoreApplication::processEvents();
        QCOMPARE(trace, (QStringList{"a+", "a-", "b+"}));
        QCOMPARE(mutex.waiting(), 1);

        second.open();
        awaitTask(std::move(b));
        awaitTask(std::move(c));
        QCOMPARE(trace, (QStringList{"a+", "a-", "b+", "b-", "c+", "c-"}));
        QVERIFY(!mutex.isLocked());
    }

    void aHolderThatThrowsLetsTheNextOneIn()
    {
        AsyncMutex mutex;
        QStringList trace;
        Gate gate;

        QCoro::Task<> a = holder(mutex, "a", trace, &gate);
        QCoro::Task<> failing = failingHolder(mutex, trace);
        QCoro::Task<> c = holder(mutex, "c", trace, nullptr);
        gate.open();
        awaitTask(std::move(a));
        // The exception is kept in the task and comes out when the task is awaited.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(std::move(failing)));
        awaitTask(std::move(c));
        QCOMPARE(trace, (QStringList{"a+", "a-", "failing+", "c+", "c-"}));
        QVERIFY(!mutex.isLocked());
    }

    void aFreeLockIsTakenWithoutSuspending()
    {
        AsyncMutex mutex;
        QStringList trace;
        QCoro::Task<> a = holder(mutex, "a", trace, nullptr);
        // Checked before any event loop runs, so the task must have finished inside the call
        // itself.
        QVERIFY(a.isReady());
        QCOMPARE(trace, (QStringList{"a+", "a-"}));
        QVERIFY(!mutex.isLocked());
    }
};

QTEST_GUILESS_MAIN(TestAsyncMutex)
#include "tst_asyncmutex.moc"
