#include "session/SerialExecutor.h"

#include "AwaitTask.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <coroutine>
#include <memory>
#include <stdexcept>

namespace {

QCoro::Task<int> runAndReturn(SerialExecutor &executor, std::function<int()> work)
{
    co_return co_await executor.run(std::move(work));
}

// A coroutine whose frame the test owns and may destroy while it is suspended, which QCoro's
// tasks never do by themselves.
struct OwnedCoroutine {
    struct promise_type {
        OwnedCoroutine get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

OwnedCoroutine awaitGatedJob(SerialExecutor &executor, QSemaphore &gate, bool &resumed)
{
    // Named first: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto job = [&gate] { gate.acquire(); };
    co_await executor.run(std::move(job));
    resumed = true;
}

} // namespace

class TestSerialExecutor : public QObject
{
    Q_OBJECT

private slots:
    void runsJobsOneAtATimeInOrderOnItsOwnThread()
    {
        SerialExecutor executor(QStringLiteral("test-executor"));
        QSemaphore firstMayFinish;
        QMutex mutex;
        QStringList events;
        QList<QThread *> threads;
        const auto job = [&](int index) {
            return [&, index] {
                {
                    QMutexLocker lock(&mutex);
                    events.append(QStringLiteral("start %1").arg(index));
                    threads.append(QThread::currentThread());
                }
                if (index == 0)
                    firstMayFinish.acquire();
                QMutexLocker lock(&mutex);
                events.append(QStringLiteral("end %1").arg(index));
                return index * 10;
            };
        };

        // All three are queued while the first blocks: none may start before the one ahead ends.
        QCoro::Task<int> first = runAndReturn(executor, job(0));
        QCoro::Task<int> second = runAndReturn(executor, job(1));
        QCoro::Task<int> third = runAndReturn(executor, job(2));
        firstMayFinish.release();

        QCOMPARE(awaitTask(std::move(third)), 20);
        QCOMPARE(awaitTask(std::move(first)), 0);
        QCOMPARE(awaitTask(std::move(second)), 10);
        QCOMPARE(events, (QStringList{"start 0", "end 0", "start 1", "end 1", "start 2", "end 2"}));
        QCOMPARE(threads.size(), 3);
        QVERIFY(threads[0] == executor.thread());
        QVERIFY(threads[1] == threads[0] && threads[2] == threads[0]);
        QVERIFY(threads[0] != QThread::currentThread());
        QCOMPARE(executor.thread()->objectName(), QString("test-executor"));
    }

    void awaitingThreadGoesOnWhileAJobBlocks()
    {
        SerialExecutor executor(QStringLiteral("test-executor"));
        QSemaphore released;
        // Only the awaiting thread's event loop releases the job: were the job run on that thread,
        // or were the thread blocked while it runs, the job would give up instead.
        QTimer::singleShot(0, [&released] { released.release(); });
        const bool wasReleased = awaitTask(runAndReturn(executor, [&released] { return released.tryAcquire(1, 20000) ? 1 : 0; }));
        QVERIFY(wasReleased);
    }

    void jobErrorsReachTheAwaiter()
    {
        SerialExecutor executor(QStringLiteral("test-executor"));
        try {
            awaitTask(runAndReturn(executor, []() -> int { throw std::runtime_error("engine fell over"); }));
            QFAIL("the error was lost");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString(error.what()), QString("engine fell over"));
        }
        // The executor goes on serving after a failed job.
        QCOMPARE(awaitTask(runAndReturn(executor, [] { return 7; })), 7);
    }

    void destroyedAwaiterIsNotResumed()
    {
        SerialExecutor executor(QStringLiteral("test-executor"));
        QSemaphore gate;
        bool resumed = false;
        OwnedCoroutine waiting = awaitGatedJob(executor, gate, resumed);
        QVERIFY(!waiting.handle.done());
        waiting.handle.destroy();
        gate.release();
        // The next job's answer comes after the first one's, so by then that one was handled.
        QCOMPARE(awaitTask(runAndReturn(executor, [] { return 1; })), 1);
        QVERIFY(!resumed);
    }

    void destructionWaitsForTheRunningJob()
    {
        auto executor = std::make_unique<SerialExecutor>(QStringLiteral("test-executor"));
        QSemaphore started;
        QSemaphore gate;
        std::atomic_bool finished = false;
        bool resumed = false;
        OwnedCoroutine waiting = awaitGatedJob(*executor, gate, resumed);
        // A second job that notes its end, queued behind the gated one.
        OwnedCoroutine next = [](SerialExecutor &executor, QSemaphore &started, std::atomic_bool &finished) -> OwnedCoroutine {
            auto job = [&] {
                started.release();
                finished = true;
            };
            co_await executor.run(std::move(job));
        }(*executor, started, finished);
        gate.release();
        started.acquire(); // the second job is running or done
        executor.reset();
        QVERIFY(finished);
        waiting.handle.destroy();
        next.handle.destroy();
        QCoreApplication::processEvents();
        QVERIFY(!resumed);
    }
};

QTEST_GUILESS_MAIN(TestSerialExecutor)
#include "tst_serialexecutor.moc"
