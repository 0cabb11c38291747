#include "platform/SingleInstanceGuard.h"

#include "AppWindow.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

constexpr uid_t nobody = 65534;

struct Launch {
    int exitCode = -1;
    QStringList errorLines;
};

// The real application started as a person would start it: in a home of its own, without a display
// unless `environment` names one, and, when `asNobody`, as the user "nobody".
Launch launch(const QString &home, const QStringList &arguments, bool asNobody = false,
              const QProcessEnvironment &extra = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(variable));
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_STATE_HOME", home + "/state");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    if (asNobody) {
        process.setChildProcessModifier([] {
            ::setgroups(0, nullptr);
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                ::_exit(99);
        });
    }
    process.start(QStringLiteral(K9_APP_BINARY), arguments);
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Qt's own notes about the environment are not the application's.
    lines.removeIf([](const QString &line) { return line.startsWith("QStandardPaths:"); });
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, lines};
}

QString makeHome(const QTemporaryDir &dir, const QString &name)
{
    const QString home = dir.filePath(name);
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return home;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// How a launch ends when it cannot run as the application: an unusable data folder, another
// instance, a link too long to hand over. The real executable, each launch in a home of its own.
class TestLaunchErrors : public QObject
{
    Q_OBJECT

    TestHome home;
    QTemporaryDir homes;

    // This process as the instance running in `person`'s home (its runtime folder holds the socket).
    std::unique_ptr<SingleInstanceGuard> runningInstance(const QString &person)
    {
        const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", (person + "/runtime").toUtf8());
        auto guard = std::make_unique<SingleInstanceGuard>(person + "/data/kestrel9");
        qputenv("XDG_RUNTIME_DIR", ownRuntime);
        if (guard->claimDataFolder().outcome != SingleInstanceGuard::Claim::Outcome::Primary)
            return nullptr;
        return guard;
    }

private slots:
    // A file where the data folder should be: the folder's message on stderr and in the log, exit 1.
    void aFileInPlaceOfTheDataFolder()
    {
        const QString person = makeHome(homes, "file-in-place");
        QDir().mkpath(person + "/data");
        QFile file(person + "/data/kestrel9");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const Launch result = launch(person, {"kestrel9://pair?code=123456"});
        const QString line = "kestrel9 cannot use its data folder " + person + "/data/kestrel9: a file is in its place";
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.errorLines, QStringList{line});
        QVERIFY(readFile(person + "/state/kestrel9/Logs/kestrel9.log").contains("[INFO] " + line));
    }

    // A data folder the person may not write to (root may write anywhere, so the launch runs as
    // "nobody" when the test runs as root).
    void aReadOnlyDataFolder()
    {
        const bool root = ::getuid() == 0;
        const QString person = makeHome(homes, "read-only");
        const QString data = person + "/data/kestrel9";
        QVERIFY(QDir().mkpath(data));
        QVERIFY(QDir().mkpath(person + "/state"));
        if (root) {
            for (const QString &path : {homes.path(), person, person + "/data", data, person + "/state", person + "/runtime"})
                QVERIFY(::chown(QFile::encodeName(path).constData(), path == homes.path() ? 0 : nobody, nobody) == 0);
            QVERIFY(::chmod(QFile::encodeName(homes.path()).constData(), 0755) == 0);
        }
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0500) == 0);

        const Launch result = launch(person, {}, root);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.errorLines,
                 QStringList{"kestrel9 cannot use its data folder " + data
                             + ": its lock file kestrel9.lock cannot be created: permission denied"});
        QVERIFY(::chmod(QFile::encodeName(data).constData(), 0700) == 0);
    }

    // Another instance truly holds the folder: the link is handed over and the launch ends with 0.
    void aSecondLaunchHandsItsLinkOver()
    {
        const QString person = makeHome(homes, "second");
        const std::unique_ptr<SingleInstanceGuard> running = runningInstance(person);
        QVERIFY(running);
        QSignalSpy received(running.get(), &SingleInstanceGuard::argumentsReceived);

        const Launch result = launch(person, {"kestrel9://pair?code=123456"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.errorLines.isEmpty());
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{"kestrel9://pair?code=123456"});
    }

    // A link too long to hand over: the launch fails with the reason; the running instance logs it.
    void anOverlongLinkFailsTheLaunch()
    {
        const QString person = makeHome(homes, "overlong");
        const std::unique_ptr<SingleInstanceGuard> running = runningInstance(person);
        QVERIFY(running);
        QSignalSpy received(running.get(), &SingleInstanceGuard::argumentsReceived);
        LogCapture log;

        const Launch result = launch(person, {"kestrel9://pair?code=123456&pad=" + QString(70 * 1024, 'x')});
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(result.errorLines.size(), 1);
        QVERIFY2(result.errorLines.first().startsWith("kestrel9: the running kestrel9 refused the hand-over: its arguments take "),
                 qPrintable(result.errorLines.first()));
        QCOMPARE(log.startingWith("🔒 refused a launch hand-over of ").size(), 1);
        QCOMPARE(received.count(), 0);
    }

    // With a display, the same line shows in a small window until it is closed.
    void theWindowShowsTheLine()
    {
        const QString line = "kestrel9 cannot use its data folder /home/person/.local/share/kestrel9: a file is in its place";
        QQmlApplicationEngine engine;
        engine.setInitialProperties({{"message", line}});
        engine.load(QUrl("qrc:/qt-project.org/imports/Kestrel9/App/qml/LaunchErrorWindow.qml"));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto *message = window->findChild<QQuickItem *>("LaunchErrorMessage");
        QVERIFY(message);
        QCOMPARE(message->property("text").toString(), line);
        auto *quit = window->findChild<QQuickItem *>("LaunchErrorQuit");
        QVERIFY(quit && quit->isVisible());
        QVERIFY(message->height() > 0 && message->y() + message->height() <= quit->y());

        const QString artefacts = QCoreApplication::applicationDirPath() + "/artefacts";
        QDir().mkpath(artefacts);
        QVERIFY(window->grabWindow().save(artefacts + "/launch-error-window.png"));

        QMetaObject::invokeMethod(quit, "clicked");
        QTRY_VERIFY(!window->isVisible());
    }
};

QTEST_MAIN(TestLaunchErrors)
#include "tst_launcherrors.moc"
