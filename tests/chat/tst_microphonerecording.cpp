// Records from a real audio stack: a private PulseAudio server, started by this test on a socket of
// its own, whose only input is a 440 Hz sine source. Nothing of the machine's own audio is used.

#include "chat/QtPcmSource.h"
#include "chat/VoiceNoteRecorder.h"
#include "platform/AudioFileReader.h"

#include "AwaitTask.h"
#include "FileModes.h"
#include "TestHome.h"

#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

class TestMicrophoneRecording : public QObject
{
    Q_OBJECT

    TestHome home;
    QProcess server;
    QString socket;

    bool pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("pactl"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            QFAIL("pulseaudio and pactl are missing: run tools/install-deps.sh");
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        socket = runtime + QStringLiteral("/pulse-test.sock");
        // Before QtMultimedia first looks for devices: it then talks to this server only.
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        qputenv("PULSE_RUNTIME_PATH", (runtime + QStringLiteral("/pulse")).toUtf8());

        // It warns about running as root and about the missing session bus; neither matters here.
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(QStringLiteral("pulseaudio"),
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit",
                      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                      "-L", "module-null-sink sink_name=nullsink",
                      "-L", "module-sine-source source_name=sine frequency=440"});
        QVERIFY(server.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(pactl({"info"}), 20000);
        QVERIFY(pactl({"set-default-source", "sine"}));
    }

    void cleanupTestCase()
    {
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            if (!server.waitForFinished(10000))
                server.kill();
        }
    }

    void theSineSourceIsTheMicrophone()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::audioInputs().isEmpty(), 10000);
        QtPcmSource source;
        QVERIFY(awaitTask(source.requestPermission()));
    }

    void aRecordingOfTheSineDecodesToTheTone()
    {
        VoiceNoteRecorder recorder;
        awaitTask(recorder.startRecording());
        QVERIFY(recorder.isRecording());
        // Until the server has delivered a second of audio; the meter ticks on its own meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.duration() >= 1.0, 20000);
        // The tone shows in the meter (its first looks may come before the audio does).
        const QList<float> levels = recorder.liveWaveform();
        QVERIFY2(*std::max_element(levels.begin(), levels.end()) > 0.5f, qPrintable(QString::number(levels.last())));
        const std::optional<RecordedVoiceClip> clip = awaitTask(recorder.stopRecording());
        QVERIFY(clip);
        QVERIFY(clip->duration >= 1.0);

        // The decoded audio is the 440 Hz tone: count its rising zero crossings per second.
        std::vector<float> samples;
        AudioFileReader::readFirstChannel(clip->data, [&](const float *run, qsizetype count) {
            samples.insert(samples.end(), run, run + count);
            return true;
        });
        QVERIFY(samples.size() > 24000);
        int crossings = 0;
        for (size_t i = 1; i < samples.size(); ++i)
            if (samples[i - 1] < 0 && samples[i] >= 0)
                ++crossings;
        const double frequency = crossings / (double(samples.size()) / 24000.0);
        QVERIFY2(std::abs(frequency - 440) < 25, qPrintable(QString::number(frequency)));
        clip->deleteFile();
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneRecording)
#include "tst_microphonerecording.moc"
