#include "platform/TerminationSignals.h"

#include "ChildProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>
#include <QtTest>

#include <csignal>

namespace {

const char *const childArgument = "--termination-child";

// The child of these tests: ends through its event loop on the first signal and says which it
// was, unless told to keep running, then waits to be ended.
int runChild(int argc, char **argv, bool keepRunning)
{
    QCoreApplication app(argc, argv);
    TerminationSignals termination;
    QTextStream out(stdout);
    QObject::connect(&termination, &TerminationSignals::received, &app, [&](int signalNumber) {
        out << "received " << signalNumber << Qt::endl;
        if (!keepRunning)
            QCoreApplication::exit(0);
    });
    // Runs when the event loop has given up: the clean-up an ending by a signal must not skip.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { out << "cleaned up" << Qt::endl; });
    out << (termination.isInstalled() ? "ready" : "not installed") << Qt::endl;
    return app.exec();
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT

    static bool startChild(QProcess &child, bool keepRunning)
    {
        ChildProcess::dieWithTest(child);
        QStringList arguments{QString::fromLatin1(childArgument)};
        if (keepRunning)
            arguments << QStringLiteral("keep-running");
        child.start(QCoreApplication::applicationFilePath(), arguments);
        return child.waitForStarted() && child.waitForReadyRead(30000)
            && child.readLine().trimmed() == QByteArrayLiteral("ready");
    }

private slots:
    void aSignalEndsTheProcessThroughItsEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aSignalEndsTheProcessThroughItsEventLoop()
    {
        QFETCH(int, signalNumber);
        QProcess child;
        QVERIFY(startChild(child, false));
        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString output = QString::fromLatin1(child.readAll());
        QCOMPARE(output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("received %1").arg(signalNumber), QStringLiteral("cleaned up")}));
    }

    // An ending that hangs can still be ended: the second signal is the system's to handle.
    void aSecondSignalEndsTheProcessAtOnce()
    {
        QProcess child;
        QVERIFY(startChild(child, true));
        ::kill(pid_t(child.processId()), SIGTERM);
        QVERIFY(child.waitForReadyRead(30000));
        QCOMPARE(child.readLine().trimmed(), QByteArrayLiteral("received 15"));
        ::kill(pid_t(child.processId()), SIGTERM);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    void handledSignals() { QCOMPARE(TerminationSignals::handledSignals(), (QList<int>{SIGTERM, SIGINT, SIGHUP})); }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], childArgument) == 0)
        return runChild(argc, argv, argc > 2);
    QCoreApplication app(argc, argv);
    TestTerminationSignals test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_terminationsignals.moc"
