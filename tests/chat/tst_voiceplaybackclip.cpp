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
        return std::make_unique<VoicePlaybackController>(QtVoicePlayer::factory(VoicePlayback::Output::Silent));
    }

    // Tries one tool; the reason it could not make the clip, or an empty string.
    static QString makeClipWith(const QString &program, const QStringList &arguments, const QString &path, QByteArray &made)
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
        made = file.readAll();
        return {};
    }

    // An AAC clip of a 440 Hz tone `seconds` long, made by GStreamer or else FFmpeg; the reason
    // neither could, or an empty string.
    QString makeClip(double seconds, QByteArray &made)
    {
        const QString path = folder.filePath(QStringLiteral("clip-%1.m4a").arg(seconds));
        const QString gstreamer = makeClipWith(
            "gst-launch-1.0",
            {"-q", "audiotestsrc", "num-buffers=" + QString::number(int(seconds * 44100 / 1024)), "samplesperbuffer=1024",
             "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "avenc_aac", "!", "mp4mux", "!",
             "filesink", "location=" + path},
            path, made);
        if (gstreamer.isEmpty())
            return {};
        const QString ffmpeg = makeClipWith(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=" + QString::number(seconds),
                       "-c:a", "aac", path},
            path, made);
        if (ffmpeg.isEmpty())
            return {};
        return "no AAC clip could be made (" + gstreamer + "; " + ffmpeg + ")";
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
        whyNoClip = makeClip(clipSeconds, clip);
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
        QVERIFY2(!QMediaDevices::defaultAudioOutput().isNull(), "the private sound server's output is missing");
        auto controller = std::make_unique<VoicePlaybackController>(QtVoicePlayer::factory());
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

    // The silent output plays at the normal pace, so a clip can end before its own length has
    // passed only if it plays faster: a bound a busy machine cannot break, unlike comparing the
    // times of two runs. The clip is long enough that a slow start does not matter either.
    void twiceAsFastEndsBeforeTheClipsOwnLength()
    {
        constexpr double longClipSeconds = 6.0;
        QByteArray longClip;
        const QString whyNot = makeClip(longClipSeconds, longClip);
        QVERIFY2(whyNot.isEmpty(), qPrintable(whyNot));
        auto controller = silentController();
        controller->setRate(VoicePlaybackRate::two); // before the media is loaded, where GStreamer would drop it
        controller->load("message-long-clip", longClip, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(controller->duration() > 0, generousMs);
        QElapsedTimer elapsed;
        elapsed.start();
        controller->togglePlayPause();
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isPlaying(), generousMs);
        const double seconds = double(elapsed.elapsed()) / 1000.0;
        qInfo("a %.0f s clip at 2x took %.3f s", longClipSeconds, seconds);
        QCOMPARE(controller->progress(), 1.0);
        QVERIFY2(seconds < longClipSeconds, qPrintable(QString("it took %1 s").arg(seconds)));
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
