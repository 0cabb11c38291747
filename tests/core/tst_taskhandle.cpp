#include "core/AppError.h"
#include "core/CancelToken.h"
#include "core/TaskHandle.h"

#include "AwaitTask.h"
#include "WaitUntil.h"

#include <QCoroTimer>
#include <QTimer>
#include <QtTest>

#include "TestGate.h"

#include <chrono>
#include <coroutine>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> passThrough(Gate &gate, int value)
{
    co_await GateAwaiter{&gate};
    co_return value;
}

} // namespace

class TestTaskHandle : public QObject
{
    Q_OBJECT

private slots:
    void startsAfterTheCallerAndFinishes()
    {
        auto steps = std::make_shared<QStringList>();
        Gate gate;
        const TaskHandle handle = TaskHandle::start([steps, &gate](CancelToken) -> QCoro::Task<> {
            steps->append("began");
            co_await passThrough(gate, 0);
            steps->append("ended");
        });
        steps->append("caller returned");
        QVERIFY(!handle.isFinished());

        QVERIFY(waitUntil([&] { return steps->size() == 2; }));
        QVERIFY(!handle.isFinished());
        gate.open();
        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
        QCOMPARE(*steps, (QStringList{"caller returned", "began", "ended"}));
    }

    void cancellationReachesTheWorkThroughCopies()
    {
        auto seen = std::make_shared<std::optional<QString>>();
        auto began = std::make_shared<bool>(false);
        Gate gate;
        const TaskHandle handle = TaskHandle::start([seen, began, &gate](CancelToken token) -> QCoro::Task<> {
            *began = true;
            try {
                co_await CancelToken::checked(token, passThrough(gate, 1));
                *seen = QStringLiteral("went on");
            } catch (const AppError &error) {
                *seen = error.rendering();
            }
        });
        QVERIFY(waitUntil([&] { return *began; }));
        const TaskHandle copy = handle;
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

    void workThatThrowsStillFinishes()
    {
        const TaskHandle handle = TaskHandle::start([](CancelToken) -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw AppError::network("gone");
        });
        QVERIFY(waitUntil([&] { return handle.isFinished(); }));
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
        QCOMPARE(token.addWake([&] { ++late; }), CancelToken::WakeId(0));
        QCOMPARE(late, 0);
    }

    void cancelFromAnotherThread()
    {
        CancelToken token;
        std::atomic_int woken = 0;
        token.addWake([&] { ++woken; });
        std::thread canceller([token] { token.cancel(); });
        canceller.join();
        QVERIFY(token.isCancelled());
        QCOMPARE(woken.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestTaskHandle)
#include "tst_taskhandle.moc"
