// Records from a real audio stack: a private PulseAudio server, started by this test on a socket of
// its own, whose only input is a 440 Hz sine source. Nothing of the machine's own audio is used.

#include "chat/QtPcmSource.h"
#include "chat/VoiceNoteRecorder.h"
#include "platform/AudioFileReader.h"

#include "AwaitTask.h"
#include "FileModes.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"

#include <QMediaDevices>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

class TestMicrophoneRecording : public QObject
{
    Q_OBJECT

    TestHome home;
    PrivatePulseAudio audio;

private slots:
    void initTestCase()
    {
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        QVERIFY2(audio.start(440), qPrintable(audio.failureReason()));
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
