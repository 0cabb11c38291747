// How the application ends and what its start clears: the real program ended by SIGTERM, and a
// recording and a played voice note in a process of the same make-up, ended by each signal the
// desktop uses. Recording uses a private PulseAudio server of this test, whose only input is a sine
// source; nothing of the machine's own audio is used.

#include "app/AppTermination.h"
#include "chat/QtVoicePlayer.h"
#include "chat/VoiceNoteRecorder.h"
#include "chat/VoicePlaybackController.h"
#include "core/AppPaths.h"
#include "core/RuntimeFolder.h"

#include "ChildProcess.h"
#include "FileModes.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"
#include "WaitUntil.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QtTest>

#include <csignal>

namespace {

const char *const recordingChildArgument = "--recording-child";

// Every file below `folder`, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        found << QDir(folder).relativeFilePath(files.next());
    found.sort();
    return found;
}

void plant(const QString &path)
{
    if (!AppPaths::ensurePrivateDirectory(QFileInfo(path).path()))
        qFatal("cannot make the folder of %s", qPrintable(path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("voice") != 5)
        qFatal("cannot write %s", qPrintable(path));
}

QCoro::Task<> startRecording(VoiceNoteRecorder &recorder, QTextStream &out)
{
    try {
        co_await recorder.startRecording();
        out << "recording" << Qt::endl;
    } catch (...) {
        out << "not recording" << Qt::endl;
    }
}

// The child: made up as the application is (its ending first, then the objects the views would own,
// gone when main returns), recording from the microphone and holding a voice note for playback.
// Says where its files are once it records.
int runRecordingChild(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const AppTermination termination;
    QTextStream out(stdout);
    QFile clipFile(QString::fromLocal8Bit(argv[2]));
    if (!clipFile.open(QIODevice::ReadOnly))
        return 3;
    VoicePlaybackController playback(QtVoicePlayer::factory(VoicePlayback::Output::Silent));
    playback.load(QStringLiteral("message-clip"), clipFile.readAll(), std::nullopt);
    VoiceNoteRecorder recorder;
    QCoro::connect(startRecording(recorder, out), &app, [] {});
    return app.exec();
}

} // namespace

class TestAppTermination : public QObject
{
    Q_OBJECT

    TestHome home;
    PrivatePulseAudio audio;
    QTemporaryDir folder;
    QString clip;

    // An AAC clip for the player, made by GStreamer's tools or FFmpeg; empty when neither could.
    QString makeClip()
    {
        const QString path = folder.filePath(QStringLiteral("clip.m4a"));
        const QList<QPair<QString, QStringList>> tools{
            {QStringLiteral("ffmpeg"),
             {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", path}},
            {QStringLiteral("gst-launch-1.0"),
             {"-q", "audiotestsrc", "num-buffers=86", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux", "!",
              "filesink", "location=" + path}}};
        for (const auto &[program, arguments] : tools) {
            const QString executable = QStandardPaths::findExecutable(program);
            if (executable.isEmpty())
                continue;
            QProcess tool;
            tool.start(executable, arguments);
            if (tool.waitForFinished(60000) && tool.exitCode() == 0 && QFileInfo(path).size() > 0)
                return path;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        const QString runtime = home.path() + QStringLiteral("/run");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // Before QtMultimedia first looks for devices, here and in the children.
        QVERIFY2(audio.start(440), qPrintable(audio.failureReason()));
        QVERIFY(folder.isValid());
        clip = makeClip();
    }

    void theShortLivedFilesAreKeptPerDataFolder()
    {
        const QString mine = RuntimeFolder::instanceFolder();
        QVERIFY(mine.startsWith(home.path() + QStringLiteral("/run/kestrel9/data-")));
        QCOMPARE(RuntimeFolder::path(QStringLiteral("voice-recordings")), mine + QStringLiteral("/voice-recordings"));
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/other-data")).toUtf8());
        const QString other = RuntimeFolder::instanceFolder();
        qputenv("XDG_DATA_HOME", data);
        QVERIFY(other != mine);
        QCOMPARE(QFileInfo(other).path(), QFileInfo(mine).path());
    }

    // The program itself: a start clears what an earlier run on its data folder left (a recording
    // and a playback copy), never another data folder's; SIGTERM ends it cleanly.
    void theProgramClearsLeftoversAndEndsOnSigterm()
    {
        const QString mine = RuntimeFolder::instanceFolder();
        plant(RuntimeFolder::path(QStringLiteral("voice-recordings")) + QStringLiteral("/voice-LEFT.m4a"));
        plant(RuntimeFolder::path(QStringLiteral("voice-playback")) + QStringLiteral("/voice-a1b2c3.m4a"));
        const QByteArray data = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/other-data")).toUtf8());
        const QString others = RuntimeFolder::instanceFolder();
        plant(RuntimeFolder::path(QStringLiteral("voice-recordings")) + QStringLiteral("/voice-RUNNING.m4a"));
        qputenv("XDG_DATA_HOME", data);

        QProcess program;
        ChildProcess::dieWithTest(program);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(K9_APP_BINARY), {});
        QVERIFY(program.waitForStarted());
        QVERIFY2(waitUntil([&] { return filesBelow(mine).isEmpty(); }, 60000), qPrintable(filesBelow(mine).join(u' ')));
        QCOMPARE(filesBelow(others), QStringList{QStringLiteral("voice-recordings/voice-RUNNING.m4a")});

        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile log(AppPaths::logsDirectory() + QStringLiteral("/kestrel9.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        QVERIFY(lines.contains("🧹 removed 2 short-lived files an earlier run left behind"));
        QVERIFY(lines.contains("👋 ending on signal 15"));
    }

    void aSignalMidRecordingLeavesNoVoiceFile_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void aSignalMidRecordingLeavesNoVoiceFile()
    {
        QFETCH(int, signalNumber);
        if (clip.isEmpty())
            QSKIP("neither FFmpeg nor GStreamer's tools could make an AAC clip");
        const QString mine = RuntimeFolder::instanceFolder();
        QProcess child;
        ChildProcess::dieWithTest(child);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(recordingChildArgument), clip});
        QVERIFY(child.waitForStarted());
        QVERIFY(waitUntil([&] { return child.canReadLine() || child.state() != QProcess::Running; }, 60000));
        QCOMPARE(child.readLine().trimmed(), QByteArrayLiteral("recording"));
        const QStringList files = filesBelow(mine);
        QCOMPARE(files.size(), 2);
        QVERIFY(files.first().startsWith(QStringLiteral("voice-playback/voice-")));
        QVERIFY(files.last().startsWith(QStringLiteral("voice-recordings/voice-")));

        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(filesBelow(mine), QStringList());
    }
};

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], recordingChildArgument) == 0)
        return runRecordingChild(argc, argv);
    QGuiApplication app(argc, argv);
    TestAppTermination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apptermination.moc"
