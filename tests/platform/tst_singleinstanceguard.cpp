#include "platform/SingleInstanceGuard.h"

#include "LogCapture.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

// This executable doubles as "a later launch": with K9_LATER_LAUNCH set it hands over the JSON
// array of arguments in that variable, prints the reason when that fails, and exits 0 when the
// first instance took them (2 when it became the instance itself, 3 when the hand-over failed).
int runAsLaterLaunch()
{
    const QString dataDirectory = qEnvironmentVariable("K9_LATER_LAUNCH_DATA");
    QStringList arguments;
    for (const QJsonValue &value : QJsonDocument::fromJson(qgetenv("K9_LATER_LAUNCH")).array())
        arguments.append(value.toString());
    SingleInstanceGuard guard(dataDirectory);
    if (guard.claimDataFolder().outcome != SingleInstanceGuard::Claim::Outcome::AlreadyRunning)
        return 2;
    const SingleInstanceGuard::HandOver handOver = guard.handOver(arguments);
    if (handOver.delivered)
        return 0;
    std::printf("%s\n", qPrintable(handOver.reason));
    return 3;
}

// With K9_FOREIGN_LISTENER set (as root): listens on that path as the user "nobody", takes one
// connection and prints how many bytes it was sent before the other end closed.
int runAsForeignListener()
{
    const QByteArray path = qgetenv("K9_FOREIGN_LISTENER");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    ::unlink(path.constData());
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return 10;
    ::chmod(path.constData(), 0666);
    // The kernel gives a client the credentials the listener had when it started listening.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(listener, 1) != 0)
        return 11;
    std::printf("listening\n");
    std::fflush(stdout);
    const int connection = ::accept(listener, nullptr, nullptr);
    qint64 received = 0;
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof(buffer))) > 0;)
        received += n;
    std::printf("received %lld\n", static_cast<long long>(received));
    return 0;
}

} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

    TestHome home;

    struct Launch {
        int exitCode = -1;
        QString output;
    };

    Launch laterLaunch(const QString &dataDirectory, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("K9_LATER_LAUNCH", QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson()));
        environment.insert("K9_LATER_LAUNCH_DATA", dataDirectory);
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {});
        // The later launch talks to this process, so the event loop must keep running meanwhile.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
    }

    static int modeOf(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }

private slots:
    void laterLaunchHandsOverItsArguments()
    {
        const QString data = home.dataHome() + "/kestrel9";
        SingleInstanceGuard first(data);
        QCOMPARE(first.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QSignalSpy received(&first, &SingleInstanceGuard::argumentsReceived);

        QCOMPARE(laterLaunch(data, {"kestrel9://pair?code=123456", "--enter-code"}).exitCode, 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), (QStringList{"kestrel9://pair?code=123456", "--enter-code"}));

        QCOMPARE(laterLaunch(data, {}).exitCode, 0);
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.last().first().toStringList(), QStringList());
    }

    // The socket sits in the user's runtime folder, in a folder nobody else may enter.
    void theSocketIsPrivate()
    {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QVERIFY(!runtime.isEmpty());
        SingleInstanceGuard guard(home.path() + "/private");
        QCOMPARE(guard.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QVERIFY2(guard.socketPath().startsWith(runtime + "/kestrel9/"), qPrintable(guard.socketPath()));
        QCOMPARE(modeOf(runtime + "/kestrel9"), 0700);
        QVERIFY(QFileInfo::exists(guard.socketPath()));
    }

    // Without a runtime folder of the user's own, it goes under the data folder, also owner-only.
    void withoutARuntimeFolderTheSocketGoesUnderTheDataFolder()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const QString data = home.path() + "/no-runtime";
        SingleInstanceGuard guard(data);
        QCOMPARE(guard.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QVERIFY2(guard.socketPath().startsWith(data + "/instance/"), qPrintable(guard.socketPath()));
        QCOMPARE(modeOf(data + "/instance"), 0700);
        // A later launch in the same session finds it there.
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);
        const int exitCode = laterLaunch(data, {"kestrel9://compose"}).exitCode;
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(exitCode, 0);
        QTRY_COMPARE(received.count(), 1);
    }

    void separateDataFoldersAreSeparateInstances()
    {
        SingleInstanceGuard first(home.path() + "/a");
        SingleInstanceGuard second(home.path() + "/b");
        QCOMPARE(first.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QCOMPARE(second.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QVERIFY(first.socketPath() != second.socketPath());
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
        QCOMPARE(guard.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
    }

    // Only a lock truly held by another process means another instance runs.
    void anUnusableDataFolderIsNotAnotherInstance()
    {
        const QString data = home.path() + "/a-file";
        QFile file(data);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const SingleInstanceGuard::Claim claim = SingleInstanceGuard(data).claimDataFolder();
        QCOMPARE(claim.outcome, SingleInstanceGuard::Claim::Outcome::Unusable);
        QCOMPARE(claim.reason, "a file is in its place");

        const SingleInstanceGuard::Claim below = SingleInstanceGuard(data + "/kestrel9").claimDataFolder();
        QCOMPARE(below.outcome, SingleInstanceGuard::Claim::Outcome::Unusable);
        QCOMPARE(below.reason, data + " is a file, not a folder");
    }

    void noInstanceToHandOverTo()
    {
        SingleInstanceGuard guard(home.path() + "/nobody");
        const SingleInstanceGuard::HandOver handOver = guard.handOver({"x"}, 500);
        QVERIFY(!handOver.delivered);
        QCOMPARE(handOver.reason, "kestrel9 is already running but did not answer");
    }

    // A link too long to hand over is refused by the running instance, which says so in its log;
    // the later launch fails with the reason.
    void anOverlongLinkIsRefusedAndLogged()
    {
        const QString data = home.path() + "/overlong";
        SingleInstanceGuard first(data);
        QCOMPARE(first.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QSignalSpy received(&first, &SingleInstanceGuard::argumentsReceived);
        LogCapture log;

        const QString link = "kestrel9://pair?code=123456&pad=" + QString(70 * 1024, 'x');
        const Launch launch = laterLaunch(data, {link});
        QCOMPARE(launch.exitCode, 3);
        QVERIFY2(launch.output.startsWith("the running kestrel9 refused the hand-over: its arguments take "),
                 qPrintable(launch.output));
        QVERIFY(launch.output.endsWith("bytes, more than the 65536 a launch may hand over"));
        QCOMPARE(log.startingWith("🔒 refused a launch hand-over of ").size(), 1);
        QCOMPARE(received.count(), 0);
    }

    // A listener that turns out to be another user's gets nothing; the launch fails and says why.
    void aStrangersListenerGetsNothing()
    {
        const QString data = home.path() + "/stranger-listener";
        SingleInstanceGuard primary(data);
        QCOMPARE(primary.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QSignalSpy received(&primary, &SingleInstanceGuard::argumentsReceived);

        SingleInstanceGuard later(data);
        later.setPeerUidForTesting([](qintptr) { return std::optional<uid_t>(nobody); });
        QCOMPARE(later.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::AlreadyRunning);
        const SingleInstanceGuard::HandOver handOver = later.handOver({"kestrel9://pair?code=123456"});
        QVERIFY(!handOver.delivered);
        QCOMPARE(handOver.reason, QString("refusing to hand over to the instance socket %1: it belongs to uid 65534, not "
                                          "to this user (uid %2)")
                                      .arg(later.socketPath())
                                      .arg(::getuid()));
        QTest::qWait(50);
        QCOMPARE(received.count(), 0);
    }

    // The same with a real listener of another user on the socket's path (root can set one up).
    void aRealStrangersListenerGetsNothing()
    {
        if (::getuid() != 0)
            QSKIP("only root can listen as another user");
        const QString data = home.path() + "/real-stranger";
        SingleInstanceGuard guard(data);
        QProcess listener;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("K9_FOREIGN_LISTENER", guard.socketPath());
        listener.setProcessEnvironment(environment);
        QVERIFY(QDir().mkpath(QFileInfo(guard.socketPath()).path()));
        listener.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(listener.waitForReadyRead(10000));
        QCOMPARE(listener.readLine().trimmed(), "listening");

        const SingleInstanceGuard::HandOver handOver = guard.handOver({"kestrel9://pair?code=123456"});
        QVERIFY(!handOver.delivered);
        QVERIFY2(handOver.reason.contains("it belongs to uid 65534"), qPrintable(handOver.reason));
        QVERIFY(listener.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(listener.readAllStandardOutput()).trimmed(), "received 0");
    }

    // A later launch of another user (as the seam reports it) is refused by the running instance.
    void theInstanceRefusesAStranger()
    {
        const QString data = home.path() + "/stranger-client";
        SingleInstanceGuard primary(data);
        primary.setPeerUidForTesting([](qintptr) { return std::optional<uid_t>(nobody); });
        QCOMPARE(primary.claimDataFolder().outcome, SingleInstanceGuard::Claim::Outcome::Primary);
        QSignalSpy received(&primary, &SingleInstanceGuard::argumentsReceived);
        LogCapture log;

        const Launch launch = laterLaunch(data, {"kestrel9://pair?code=123456"});
        QCOMPARE(launch.exitCode, 3);
        QCOMPARE(launch.output, "kestrel9 is already running but did not answer");
        QCOMPARE(received.count(), 0);
        QCOMPARE(log.startingWith("🔒 refused a launch hand-over: "),
                 QStringList{QString("🔒 refused a launch hand-over: it belongs to uid 65534, not to this user (uid %1)")
                                 .arg(::getuid())});
    }
};

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("K9_FOREIGN_LISTENER"))
        return runAsForeignListener();
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("K9_LATER_LAUNCH"))
        return runAsLaterLaunch();
    TestSingleInstanceGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstanceguard.moc"
