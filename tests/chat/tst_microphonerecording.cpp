// Records from a real audio stack: a private PulseAudio server, started by this test on a socket of
// its own, whose only input is a 440 Hz sine source. Nothing of the machine's own audio is used.

#include "chat/QtPcmSource.h"
#include "chat/VoiceNoteRecorder.h"
#include "platform/AudioFileReader.h"

#include "AwaitTask.h"
#include "FileModes.h"
#include "PrivatePulseAudio.h"
#include "TestHome.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <numbers>
#include <vector>

namespace {

// The microphone, noting how many frames it hands on at each delivery.
class CountingSource : public PcmSource
{
public:
    QCoro::Task<bool> requestPermission() override { return microphone.requestPermission(); }

    int start(Sink sink) override
    {
        rate = microphone.start([this, sink](const float *samples, qsizetype count) {
            chunks.append(count);
            sink(samples, count);
        });
        return rate;
    }

    void stop() override { microphone.stop(); }

    qsizetype captured() const { return std::accumulate(chunks.begin(), chunks.end(), qsizetype(0)); }

    QtPcmSource microphone;
    QList<qsizetype> chunks;
    int rate = 0;
};

QString describe(const QList<qsizetype> &chunks)
{
    QStringList sizes;
    for (const qsizetype chunk : chunks)
        sizes << QString::number(chunk);
    return sizes.join(u' ');
}

} // namespace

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

    // The audio comes as it is made, in chunks of about 50 ms: the level bars and the time move
    // with the sound, and a stop takes at most one more chunk.
    void samplesArriveAsTheSoundIsMade()
    {
        auto source = std::make_unique<CountingSource>();
        CountingSource &counting = *source;
        VoiceNoteRecorder recorder(std::move(source));
        awaitTask(recorder.startRecording());
        QVERIFY(recorder.isRecording());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.duration() >= 1.5, 20000);
        const qsizetype capturedBeforeStop = counting.captured();
        const std::optional<RecordedVoiceClip> clip = awaitTask(recorder.stopRecording());
        QVERIFY(clip);
        const int rate = counting.rate;
        QVERIFY(rate > 0);

        // Most chunks are one buffer; a busy machine may hand two or three over together, but never
        // the two-second blocks the sound server sends when the buffer size is left to it.
        std::vector<qsizetype> sorted(counting.chunks.begin(), counting.chunks.end());
        std::sort(sorted.begin(), sorted.end());
        QVERIFY2(sorted[sorted.size() / 2] <= qsizetype(0.06 * rate), qPrintable(describe(counting.chunks)));
        const qsizetype largest = sorted.back();
        QVERIFY2(largest <= qsizetype(0.25 * rate), qPrintable(describe(counting.chunks)));
        // The clip holds what was captured up to the stop, within one chunk.
        const double beforeStop = double(capturedBeforeStop) / rate;
        QVERIFY2(clip->duration >= beforeStop && clip->duration <= beforeStop + double(largest) / rate,
                 qPrintable(QStringLiteral("%1 s in the clip, %2 s captured before the stop; chunks %3")
                                .arg(clip->duration)
                                .arg(beforeStop)
                                .arg(describe(counting.chunks))));
        qsizetype decoded = 0;
        AudioFileReader::readFirstChannel(clip->data, [&](const float *, qsizetype count) {
            decoded += count;
            return true;
        });
        QVERIFY2(std::abs(double(decoded) / 24000.0 - clip->duration) <= double(largest) / rate,
                 qPrintable(QStringLiteral("%1 frames decoded for %2 s").arg(decoded).arg(clip->duration)));
        // A steady tone is never silence: no bar of its waveform sits at the floor.
        for (const float level : clip->waveform)
            QVERIFY2(level > 0.08f, qPrintable(QStringLiteral("%1 in %2").arg(level).arg(describe(counting.chunks))));
        clip->deleteFile();
    }
};

QTEST_GUILESS_MAIN(TestMicrophoneRecording)
#include "tst_microphonerecording.moc"
