// Start-up of the real application against a floor, from one run: the time from launching a
// process to its first frame on screen, and its proportional memory (PSS) 5 s after launch.
//
//   k9_start_bench [--runs N] [--cold] [--offscreen] [--app PATH] [--floor PATH] [--home DIR]
//
// The application is the built `kestrel9` as a paired installation that has been used for a while
// (PairedAppHome: stored credentials with the token in the owner-only secret file, 100,000 stored
// messages in 100 rooms, the newest room active) whose gateway cannot be reached, in a private
// home (--home keeps it in DIR, and reuses what DIR holds). The floor is a Qt Quick window with one text (k9_start_floor), launched the same way. Both
// report their first frame on standard error (FirstFrameReport). Launches alternate between the two,
// after one uncounted launch of each; the page cache stays warm unless --cold asks to drop it before
// every launch (root only). Windows are shown on an Xvfb server of the benchmark's own when Xvfb is
// installed (OpenGL through Mesa), offscreen otherwise or with --offscreen.
// Ends with the medians: `first frame ratio <app/floor>` and `pss above floor <MiB>`.

#include "BenchDisplay.h"
#include "BenchFigures.h"
#include "PairedAppHome.h"
#include "TestHome.h"

#include "app/FirstFrameReport.h"
#include "store/ResilientModelContainer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <optional>
#include <unistd.h>

namespace {

QTextStream out(stdout);

constexpr int memoryAfterMs = 5000;

struct Launch {
    double firstFrameMs = 0;
    BenchFigures::Memory memory;
};

// The whole page cache, so that the launch reads the program, its libraries and the store from disk.
bool dropPageCache()
{
    ::sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3") == 1 && control.flush();
}

std::optional<Launch> launch(const QString &program, const QProcessEnvironment &environment, QString &failure)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    process.start();
    std::optional<double> firstFrameMs;
    QByteArray errors;
    while (!firstFrameMs && process.state() != QProcess::NotRunning && sinceLaunch.elapsed() < 60000) {
        if (!process.waitForReadyRead(1000))
            continue;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (line == FirstFrameReport::line && !firstFrameMs)
                firstFrameMs = double(sinceLaunch.nsecsElapsed()) / 1e6;
            else
                errors += line;
        }
    }
    std::optional<Launch> result;
    if (firstFrameMs) {
        // Read whatever the process says meanwhile, so it never waits on a full pipe.
        while (sinceLaunch.elapsed() < memoryAfterMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(int(memoryAfterMs - sinceLaunch.elapsed()));
            process.readAllStandardError();
        }
        const BenchFigures::Memory memory = BenchFigures::memoryOf(process.processId());
        if (memory.pss > 0)
            result = Launch{*firstFrameMs, memory};
    }
    if (!result)
        failure = QStringLiteral("%1 showed no frame and ran %2 ms: %3")
                      .arg(QFileInfo(program).fileName())
                      .arg(sinceLaunch.elapsed())
                      .arg(QString::fromLocal8Bit(errors + process.readAllStandardError()).trimmed());
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
    return result;
}

QString describe(const Launch &launch)
{
    return QStringLiteral("first frame %1 ms, PSS %2 MiB (RSS %3 MiB)")
        .arg(launch.firstFrameMs, 0, 'f', 0)
        .arg(launch.memory.pss, 0, 'f', 1)
        .arg(launch.memory.rss, 0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Counted launches of each.", "N", "9");
    const QCommandLineOption coldOption("cold", "Drop the page cache before every launch (root only).");
    const QCommandLineOption offscreenOption("offscreen", "Draw offscreen even where Xvfb is installed.");
    const QCommandLineOption appOption("app", "The application to launch.", "PATH", QStringLiteral(K9_APP_BINARY));
    const QCommandLineOption floorOption("floor", "The floor window to launch.", "PATH", QStringLiteral(K9_START_FLOOR));
    const QCommandLineOption homeOption("home", "Keep the application's home in DIR; reuse it when it is there.", "DIR");
    parser.addOptions({runsOption, coldOption, offscreenOption, appOption, floorOption, homeOption});
    parser.process(app);
    const int runs = qMax(1, parser.value(runsOption).toInt());
    const bool cold = parser.isSet(coldOption);

    // The private home before anything else: everything below, and every launch, works in it.
    std::optional<TestHome> temporaryHome;
    bool reuse = false;
    if (parser.isSet(homeOption)) {
        const QString folder = QDir(parser.value(homeOption)).absolutePath();
        reuse = QFileInfo::exists(folder + QStringLiteral("/data"));
        TestHome::pointAt(folder);
    } else {
        temporaryHome.emplace();
    }
    QElapsedTimer filling;
    filling.start();
    const PairedAppHome::Options options;
    if (!reuse)
        PairedAppHome::prepare(options);
    out << QStringLiteral("home: %1 messages in %2 rooms, store %3 MiB, made in %4 s")
               .arg(options.rooms * options.messagesPerRoom)
               .arg(options.rooms)
               .arg(double(QFileInfo(defaultStoreLocation()).size()) / (1024 * 1024), 0, 'f', 1)
               .arg(double(filling.elapsed()) / 1000, 0, 'f', 1)
        << Qt::endl;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(FirstFrameReport::variable), QStringLiteral("1"));
    // As any user's launch: a root process otherwise keeps the web engine from starting at all.
    if (::geteuid() == 0)
        environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    BenchDisplay display;
    QString where = QStringLiteral("offscreen");
    QString error;
    if (!parser.isSet(offscreenOption) && BenchDisplay::available()) {
        if (!display.start(error)) {
            out << "Xvfb did not start: " << error << Qt::endl;
            return 1;
        }
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        where = QStringLiteral("Xvfb %1").arg(display.name());
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    const QString appPath = parser.value(appOption), floorPath = parser.value(floorOption);
    out << QStringLiteral("app %1, floor %2; %3; %4 runs; page cache %5")
               .arg(appPath, floorPath, where)
               .arg(runs)
               .arg(cold ? QStringLiteral("dropped before every launch") : QStringLiteral("warm"))
        << Qt::endl;
    if (cold && ::geteuid() != 0) {
        out << "--cold needs root" << Qt::endl;
        return 1;
    }

    // One uncounted launch of each: the application's first run in this home makes its
    // encryption store, and both bring their files into the page cache.
    for (const QString &program : {appPath, floorPath}) {
        if (!launch(program, environment, error)) {
            out << error << Qt::endl;
            return 1;
        }
    }

    QList<double> appFrames, floorFrames, appPss, floorPss;
    for (int run = 1; run <= runs; ++run) {
        const QString load = BenchFigures::loadAverage();
        std::optional<Launch> floor, application;
        // Alternating which goes first, so neither always follows the other's work.
        for (int turn = 0; turn < 2; ++turn) {
            const bool floorTurn = (turn == 0) == (run % 2 == 1);
            if (cold && !dropPageCache()) {
                out << "the page cache could not be dropped" << Qt::endl;
                return 1;
            }
            auto &slot = floorTurn ? floor : application;
            slot = launch(floorTurn ? floorPath : appPath, environment, error);
            if (!slot) {
                out << error << Qt::endl;
                return 1;
            }
        }
        out << QStringLiteral("run %1 (load %2): floor %3 | app %4")
                   .arg(run)
                   .arg(load, describe(*floor), describe(*application))
            << Qt::endl;
        floorFrames.append(floor->firstFrameMs);
        appFrames.append(application->firstFrameMs);
        floorPss.append(floor->memory.pss);
        appPss.append(application->memory.pss);
    }

    using BenchFigures::median;
    out << QStringLiteral("medians: floor first frame %1 ms, PSS %2 MiB | app first frame %3 ms, PSS %4 MiB")
               .arg(median(floorFrames), 0, 'f', 0)
               .arg(median(floorPss), 0, 'f', 1)
               .arg(median(appFrames), 0, 'f', 0)
               .arg(median(appPss), 0, 'f', 1)
        << Qt::endl;
    out << "load average at the end: " << BenchFigures::loadAverage() << Qt::endl;
    out << QStringLiteral("first frame ratio %1").arg(median(appFrames) / median(floorFrames), 0, 'f', 2) << Qt::endl;
    out << QStringLiteral("pss above floor %1").arg(median(appPss) - median(floorPss), 0, 'f', 1) << Qt::endl;
    return 0;
}
