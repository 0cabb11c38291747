#include "chat/QtVoicePlayer.h"
#include "chat/VoicePlaybackController.h"
#include "core/RuntimeFolder.h"
#include "telemetry/NonFatalReporter.h"

#include "FileModes.h"
#include "PrivatePulseAudio.h"
#include "RecordingCrashReporting.h"
#include "TestHome.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

// Real voice notes through QtMultimedia: an AAC clip in MPEG-4, made here by Debian's GStreamer
// tools (or FFmpeg), played to a null audio device, which plays silently at the normal pace, or
// through the silent output of a PulseAudio server of this test's own.
class TestVoicePlaybackClip : public QObject
{
    Q_OBJECT

    TestHome home;
    PrivatePulseAudio audio;
    static constexpr double clipSeconds = 2.0;
    static constexpr int generousMs = 20000;

    std::shared_ptr<RecordingCrashReporting> crashReports = std::make_shared<RecordingCrashReporting>();
    std::chrono::system_clock::time_point reporterNow;
    QTemporaryDir folder;
    QByteArray clip;
    QString whyNoClip;

    static std::unique_ptr<VoicePlaybackController> silentController()
    {
        return std::make_unique<VoicePlaybackController>(QtVoicePlayer::factory(QAudioDevice()));
    }

    // Tries one tool; the reason it could not make the clip, or an empty string.
    QString makeClip(const QString &program, const QStringList &arguments, const QString &path)
    {
        const QString executable = QStandardPaths::findExecutable(program);
        if (executable.isEmpty())
            return program + " is not installed";
        QProcess process;
        process.start(executable, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
            return program + " wrote no clip";
        clip = file.readAll();
        return {};
    }

    // Plays the clip at `rate` from the start to its end; the time it took, in seconds.
    double playToTheEnd(VoicePlaybackRate rate)
    {
        auto controller = silentController();
        controller->setRate(rate); // before the media is loaded, where GStreamer would drop it
        controller->load("message-clip", clip, std::nullopt);
        // Timed from the start of playback, not from loading.
        if (!QTest::qWaitFor([&] { return controller->duration() > 0; }, generousMs))
            return -1;
        QElapsedTimer elapsed;
        elapsed.start();
        controller->togglePlayPause();
        if (!QTest::qWaitFor([&] { return !controller->isPlaying(); }, generousMs))
            return -1;
        return double(elapsed.elapsed()) / 1000.0;
    }

private slots:
    void initTestCase()
    {
        // The players' files go to the session's runtime folder: here, one of this test's own.
        const QString runtime = home.path() + "/run";
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        // A sound server of this test's own with a silent output, before QtMultimedia looks for one.
        QVERIFY2(audio.start(440), qPrintable(audio.failureReason()));
        NonFatalReporter::shared().setClient(crashReports);
        NonFatalReporter::shared().setClock([this] { return reporterNow += 2h; });
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("clip.m4a");
        const QString gstreamer = makeClip(
            "gst-launch-1.0",
            {"-q", "audiotestsrc", "num-buffers=" + QString::number(int(clipSeconds * 44100 / 1024)), "samplesperbuffer=1024",
             "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux", "!",
             "filesink", "location=" + path},
            path);
        if (gstreamer.isEmpty())
            return;
        const QString ffmpeg = makeClip(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=" + QString::number(clipSeconds),
                       "-c:a", "aac", path},
            path);
        if (!ffmpeg.isEmpty())
            whyNoClip = "no AAC clip could be made (" + gstreamer + "; " + ffmpeg + ")";
    }

    void init()
    {
        crashReports->clear();
        if (!whyNoClip.isEmpty())
            QSKIP(qPrintable(whyNoClip));
    }

    void playsToItsEnd()
    {
        auto controller = silentController();
        controller->load("message-clip", clip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(controller->duration() > 0, generousMs);
        QVERIFY2(qAbs(controller->duration() - clipSeconds) < 0.2, qPrintable(QString::number(controller->duration())));

        controller->togglePlayPause();
        QVERIFY(controller->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPlaying(), generousMs);

        QCOMPARE(controller->currentTime(), controller->duration());
        QCOMPARE(controller->progress(), 1.0);
        QCOMPARE(crashReports->reports().size(), 0);
    }

    // A first play of a fresh player through a sound server gets no position from Qt 6.4's
    // GStreamer backend; the strip still moves while the audio plays, and a pause keeps what it showed.
    void theFirstPlayShowsItsProgress()
    {
        const QAudioDevice output = QMediaDevices::defaultAudioOutput();
        QVERIFY2(!output.isNull(), "the private sound server's output is missing");
        auto controller = std::make_unique<VoicePlaybackController>(QtVoicePlayer::factory(output));
        controller->load("message-clip", clip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(controller->duration() > 0, generousMs);
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(controller->currentTime() > 0.3 || !controller->isPlaying(), generousMs);
        QVERIFY2(controller->isPlaying(), "the position stood still until the end");
        QVERIFY(controller->currentTime() < controller->duration());
        controller->pause();
        const double paused = controller->currentTime();
        QVERIFY(paused > 0.3);
        QTest::qWait(200);
        QCOMPARE(controller->currentTime(), paused);
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPlaying(), generousMs);
        QCOMPARE(controller->progress(), 1.0);
    }

    void twiceAsFastEndsInAboutHalfTheTime()
    {
        const double normal = playToTheEnd(VoicePlaybackRate::one);
        const double fast = playToTheEnd(VoicePlaybackRate::two);
        QVERIFY2(normal > 0 && fast > 0, "the clip did not play to its end");
        qInfo("1x took %.3f s, 2x took %.3f s", normal, fast);
        const double ratio = fast / normal;
        QVERIFY2(ratio > 0.3 && ratio < 0.8,
                 qPrintable(QString("1x took %1 s, 2x took %2 s").arg(normal).arg(fast)));
    }

    void playsAgainAfterItsEndAtTwiceTheSpeed()
    {
        auto controller = silentController();
        controller->setRate(VoicePlaybackRate::two);
        controller->load("message-clip", clip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(controller->duration() > 0, generousMs);
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPlaying(), generousMs);
        QCOMPARE(controller->progress(), 1.0);

        // From the start again, not straight to the end.
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(controller->currentTime() > 0.1 && controller->currentTime() < controller->duration() - 0.1,
                                 generousMs);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPlaying(), generousMs);
        QCOMPARE(controller->progress(), 1.0);
    }

    void playsOnFromWhereItWasSought()
    {
        auto controller = silentController();
        controller->load("message-clip", clip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(controller->duration() > 0, generousMs);
        controller->seek(0.5);
        QSignalSpy moved(controller.get(), &VoicePlaybackController::currentTimeChanged);
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!moved.isEmpty(), generousMs);
        QVERIFY2(controller->currentTime() >= clipSeconds / 2 - 0.05, qPrintable(QString::number(controller->currentTime())));
        controller->stop();
        QCOMPARE(controller->currentTime(), 0.0);
    }

    void theBytesArePlayedFromAnOwnerOnlyFileThatGoesWithThePlayer()
    {
        const QString folder = QtVoicePlayer::folder();
        QCOMPARE(folder, RuntimeFolder::instanceFolder() + "/voice-playback");
        QVERIFY(folder.startsWith(home.path() + "/run/kestrel9/data-"));
        auto controller = silentController();
        controller->load("message-clip", clip, std::nullopt);
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(FileModes::of(folder), 0700);
        QCOMPARE(FileModes::of(folder + "/" + files.first()), 0600);

        controller->load("message-other", clip, std::nullopt);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1); // the first one went with its player
        controller.reset();
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    void withoutARuntimeFolderTheFilesGoToTheCache()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const QString folder = QtVoicePlayer::folder();
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(home.path())
                                    + "/cache/kestrel9/data-[0-9a-f]{24}/voice-playback$")
                     .match(folder)
                     .hasMatch(),
                 qPrintable(folder));
    }

    void undecodableBytesAreReportedOnce()
    {
        auto controller = silentController();
        QByteArray junk(4096, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        controller->load("message-junk", junk, 7.0);
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->hasPlayer(), generousMs);

        QVERIFY(!controller->isPlaying());
        QCOMPARE(controller->duration(), 7.0);
        controller->togglePlayPause();
        QVERIFY(!controller->isPlaying());
        QTest::qWait(200); // the platform may say it more than once
        QCOMPARE(crashReports->reports().size(), 1);
        QCOMPARE(crashReports->reports().first().site(), "VoiceNotes.player.init");
    }
};

QTEST_GUILESS_MAIN(TestVoicePlaybackClip)
#include "tst_voiceplaybackclip.moc"
