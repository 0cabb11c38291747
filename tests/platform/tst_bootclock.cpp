#include "platform/BootClock.h"

#include "AwaitTask.h"

#include <QTimer>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

// The sleep that delayed work of the session waits on. Nothing here measures how fast it is:
// a sleep must never end early, and a cancelled one must end instead of running out its time.
class TestBootClock : public QObject
{
    Q_OBJECT

private slots:
    void wakesAfterTheWholeDelay()
    {
        const BootClock::time_point start = BootClock::now();
        QVERIFY(awaitTask(BootClock::sleep(40ms)));
        QVERIFY(BootClock::now() - start >= 40ms);
    }

    void zeroDelayEndsAtOnce()
    {
        QVERIFY(awaitTask(BootClock::sleep(0ms)));
    }

    void cancellationWakesTheSleeper()
    {
        CancelToken token;
        QTimer::singleShot(0, [token] { token.cancel(); });
        // An hour-long sleep that is not woken fails the wait instead of hanging.
        QCOMPARE(awaitTask(BootClock::sleep(1h, token), 10000), false);
    }

    void cancellationFromAnotherThreadWakesTheSleeper()
    {
        CancelToken token;
        std::thread canceller;
        QTimer::singleShot(0, [&] { canceller = std::thread([token] { token.cancel(); }); });
        const bool completed = awaitTask(BootClock::sleep(1h, token), 10000);
        canceller.join();
        QCOMPARE(completed, false);
    }

    void alreadyCancelledDoesNotSleep()
    {
        CancelToken token;
        token.cancel();
        QCOMPARE(awaitTask(BootClock::sleep(1h, token), 10000), false);
    }

    void cancellingAfterTheWakeChangesNothing()
    {
        CancelToken token;
        QVERIFY(awaitTask(BootClock::sleep(1ms, token)));
        token.cancel();
        QCoreApplication::processEvents();
    }

    void sleepsRunSideBySide()
    {
        CancelToken shortToken;
        CancelToken longToken;
        auto longSleep = BootClock::sleep(1h, longToken);
        QVERIFY(awaitTask(BootClock::sleep(5ms, shortToken)));
        longToken.cancel();
        QCOMPARE(awaitTask(std::move(longSleep), 10000), false);
    }
};

QTEST_GUILESS_MAIN(TestBootClock)
#include "tst_bootclock.moc"
