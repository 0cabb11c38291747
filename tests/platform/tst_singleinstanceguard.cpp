#include "platform/SingleInstanceGuard.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>

namespace {

// This executable doubles as "a later launch": with K9_LATER_LAUNCH set it forwards the JSON array
// of arguments in that variable and exits 0 when the first instance took them.
int runAsLaterLaunch()
{
    const QString dataDirectory = qEnvironmentVariable("K9_LATER_LAUNCH_DATA");
    QStringList arguments;
    for (const QJsonValue &value : QJsonDocument::fromJson(qgetenv("K9_LATER_LAUNCH")).array())
        arguments.append(value.toString());
    SingleInstanceGuard guard(dataDirectory);
    if (guard.tryBecomePrimary())
        return 2;
    return guard.forwardToPrimary(arguments) ? 0 : 3;
}

} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

    TestHome home;

    int laterLaunch(const QString &dataDirectory, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("K9_LATER_LAUNCH", QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson()));
        environment.insert("K9_LATER_LAUNCH_DATA", dataDirectory);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {});
        // The later launch talks to this process, so the event loop must keep running meanwhile.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

private slots:
    void laterLaunchHandsOverItsArguments()
    {
        const QString data = home.dataHome() + "/kestrel9";
        SingleInstanceGuard first(data);
        QVERIFY(first.tryBecomePrimary());
        QSignalSpy received(&first, &SingleInstanceGuard::argumentsReceived);

        QCOMPARE(laterLaunch(data, {"kestrel9://pair?code=123456"}), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{"kestrel9://pair?code=123456"});

        QCOMPARE(laterLaunch(data, {}), 0);
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.last().first().toStringList(), QStringList());
    }

    void separateDataFoldersAreSeparateInstances()
    {
        SingleInstanceGuard first(home.path() + "/a");
        SingleInstanceGuard second(home.path() + "/b");
        QVERIFY(first.tryBecomePrimary());
        QVERIFY(second.tryBecomePrimary());
        QVERIFY(first.socketName() != second.socketName());
    }

    void lockOfADeadProcessIsTakenOver()
    {
        const QString data = home.path() + "/stale";
        QDir().mkpath(data);
        QFile lock(data + "/kestrel9.lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("999999999\nkestrel9\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();

        SingleInstanceGuard guard(data);
        QVERIFY(guard.tryBecomePrimary());
    }

    void noInstanceToHandOverTo()
    {
        SingleInstanceGuard guard(home.path() + "/nobody");
        QVERIFY(!guard.forwardToPrimary({"x"}, 500));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("K9_LATER_LAUNCH"))
        return runAsLaterLaunch();
    TestSingleInstanceGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstanceguard.moc"
