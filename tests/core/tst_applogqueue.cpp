/*
 * Queues closures on the shared log queue and checks, once drain has returned, that they ran in
 * order on a named thread other than the caller's. The closures write to locals by reference, so a
 * test has to drain before it reads those locals or returns.
 */
#include "core/AppLogQueue.h"

#include <QtTest>

#include <pthread.h>

#include <algorithm>
#include <thread>

class TestAppLogQueue : public QObject
{
    Q_OBJECT

private slots:
    // The writer thread carries a name, so it can be found in a debugger and in `top -H`.
    void theWriterThreadIsNamed()
    {
        // Linux allows sixteen bytes for a thread name, its closing NUL included.
        char name[16] = {};
        std::thread::id writer;
        AppLogQueue::shared().enqueue([&] {
            pthread_getname_np(pthread_self(), name, sizeof name);
            writer = std::this_thread::get_id();
        });
        AppLogQueue::shared().drain();
        QCOMPARE(QByteArray(name), QByteArray("k9-applog"));
        QVERIFY(writer != std::this_thread::get_id());
    }

    void workRunsInTheOrderQueued()
    {
        QList<int> order;
        for (int i = 0; i < 50; ++i)
            AppLogQueue::shared().enqueue([&order, i] { order.append(i); });
        AppLogQueue::shared().drain();
        QCOMPARE(order.size(), 50);
        QVERIFY(std::is_sorted(order.begin(), order.end()));
    }
};

QTEST_GUILESS_MAIN(TestAppLogQueue)
#include "tst_applogqueue.moc"
