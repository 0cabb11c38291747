/*
 * Checks how a NotificationCenter hands postings to the observers of a name. An observer is
 * registered with a context object and runs within post(), unless a queued connection is asked
 * for. It ends with its context or when its handle is removed.
 */
#include "platform/NotificationCenter.h"

#include <QtTest>

#include <memory>

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private slots:
    void deliversEveryPostingOfTheObservedName()
    {
        NotificationCenter center;
        QObject context;
        QList<NotificationCenter::Notification> seen;
        center.addObserver("kestrel9.A", &context, [&](const NotificationCenter::Notification &n) { seen.append(n); });

        center.post("kestrel9.A", QStringLiteral("ready"), {{"source", "menu"}});
        // Another name, which must not reach `seen`.
        center.post("kestrel9.B", 1);
        center.post("kestrel9.A", QStringLiteral("ready"), {{"source", "menu"}});

        QCOMPARE(seen.size(), 2); // equal postings are both delivered
        QCOMPARE(seen[0].name, QStringLiteral("kestrel9.A"));
        QCOMPARE(seen[0].object, QVariant(QStringLiteral("ready")));
        QCOMPARE(seen[0].userInfo, (QVariantMap{{"source", "menu"}}));
    }

    void observationEndsWithItsContextOrWhenRemoved()
    {
        NotificationCenter center;
        int contextCalls = 0;
        int removedCalls = 0;
        auto context = std::make_unique<QObject>();
        center.addObserver("n", context.get(), [&](const auto &) { ++contextCalls; });
        QObject other;
        const auto observer = center.addObserver("n", &other, [&](const auto &) { ++removedCalls; });

        center.post("n");
        // The two observations end in different ways: one loses its context, the other is removed
        // while `other` still lives. The second post must therefore raise neither count.
        context.reset();
        NotificationCenter::removeObserver(observer);
        center.post("n");

        QCOMPARE(contextCalls, 1);
        QCOMPARE(removedCalls, 1);
    }

    void queuedObserversRunAfterThePoster()
    {
        NotificationCenter center;
        QObject context;
        int calls = 0;
        center.addObserver("n", &context, [&](const auto &) { ++calls; }, Qt::QueuedConnection);
        center.post("n");
        // Still 0, as the call waits in the event queue until QTRY_COMPARE runs the event loop.
        QCOMPARE(calls, 0);
        QTRY_COMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
