/*
 * Drives the keepalive ticker by hand with a fake clock, calling tick() directly instead of
 * waiting for its interval. A tick emits pingDue, and when more than 30 s have passed since the
 * one before, a warning is logged as well.
 */
#include "gateway/GatewayKeepaliveTicker.h"

#include "LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

class TestGatewayKeepalive : public QObject
{
    Q_OBJECT

private slots:
    // With the variable unset the ping lines are logged, which gapLine counts on; the value "0"
    // silences them but not the signal.
    void init() { qunsetenv("KESTREL9_VERBOSE"); }

    void gapLine_data()
    {
        QTest::addColumn<QList<qint64>>("ticksAt"); // wall-clock milliseconds of each tick
        QTest::addColumn<QStringList>("gapLines");

        QTest::newRow("first tick, whenever it comes") << QList<qint64>{1'000'000'000} << QStringList();
        QTest::newRow("20 s apart") << QList<qint64>{0, 20'000, 40'000, 60'000} << QStringList();
        QTest::newRow("exactly 30 s") << QList<qint64>{0, 30'000} << QStringList();
        QTest::newRow("31 s late") << QList<qint64>{0, 20'000, 51'000} << QStringList{"⚠️ keepalive gap 31s"};
        // The limit is compared in milliseconds but printed in whole seconds, cut off: 30,001 ms
        // is a gap and reads "30s".
        QTest::newRow("just over 30 s") << QList<qint64>{0, 30'001} << QStringList{"⚠️ keepalive gap 30s"};
        QTest::newRow("after a long sleep") << QList<qint64>{0, 3'600'400, 3'620'400} << QStringList{"⚠️ keepalive gap 3600s"};
        QTest::newRow("clock set back") << QList<qint64>{60'000, 0} << QStringList();
    }

    void gapLine()
    {
        QFETCH(QList<qint64>, ticksAt);
        QFETCH(QStringList, gapLines);

        qsizetype next = 0;
        // The clock may be read only once per tick and not on construction, or next would run past
        // the list.
        GatewayKeepaliveTicker ticker(std::chrono::milliseconds(20'000), [&] { return ticksAt[next++]; });
        QSignalSpy pings(&ticker, &GatewayKeepaliveTicker::pingDue);
        LogCapture log;
        for (qsizetype i = 0; i < ticksAt.size(); ++i)
            ticker.tick();

        QCOMPARE(log.startingWith("⚠️ keepalive gap"), gapLines);
        QCOMPARE(log.startingWith("🛰️↔ ping").size(), ticksAt.size());
        QCOMPARE(pings.size(), ticksAt.size());
    }

    void pingTraceOnlyWhenVerbose()
    {
        qputenv("KESTREL9_VERBOSE", "0");
        GatewayKeepaliveTicker ticker(std::chrono::milliseconds(20'000), [] { return qint64(0); });
        QSignalSpy pings(&ticker, &GatewayKeepaliveTicker::pingDue);
        LogCapture log;
        ticker.tick();
        QCOMPARE(log.messages(), QStringList());
        QCOMPARE(pings.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestGatewayKeepalive)
#include "tst_gatewaykeepalive.moc"
