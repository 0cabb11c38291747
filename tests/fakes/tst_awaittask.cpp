/*
 * Checks that awaitTask hands back a coroutine's result, passes on its exception and gives up on
 * one that stays suspended too long, using tasks that wait on real timers.
 */
#include "AwaitTask.h"

#include <QCoroTimer>
#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

// The helper every asynchronous test relies on: results, errors and hangs must all come back.
class TestAwaitTask : public QObject
{
    Q_OBJECT

    static QCoro::Task<int> later(int value)
    {
        QTimer timer;
        timer.start(5ms);
        co_await timer;
        co_return value;
    }

    static QCoro::Task<int> failsLater()
    {
        co_await later(0);
        throw std::logic_error("boom");
    }

    static QCoro::Task<> never()
    {
        QTimer timer;
        timer.start(1h);
        co_await timer;
    }

private slots:
    void returnsTheResult() { QCOMPARE(awaitTask(later(7)), 7); }

    void rethrowsTheError()
    {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, awaitTask(failsLater()));
    }

    void givesUpOnAHang()
    {
        // The timer would need an hour, so the limit of 50 passed here has to end the wait.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(never(), 50));
    }
};

QTEST_GUILESS_MAIN(TestAwaitTask)
#include "tst_awaittask.moc"
