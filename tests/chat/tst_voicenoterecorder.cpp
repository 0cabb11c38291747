/*
 * Checks the voice recorder from start to finished clip, with a fake microphone that delivers
 * samples on demand and real files in a private runtime folder. A test starts a recording, feeds
 * samples, triggers the meter by hand and then stops or cancels. Stopping hands over a clip whose
 * file belongs to the test from then on; cancelling removes the file. Duration follows from the
 * samples fed and the waveform from the meter ticks, so results are exact and independent of real
 * time. After each test the recordings folder must be empty.
 */
#include "chat/RecordingTime.h"
#include "chat/VoiceNoteRecorder.h"
#include "core/AppError.h"
#include "core/RuntimeFolder.h"
#include "platform/AudioFileReader.h"
#include "rooms/Waveform.h"

#include "AwaitTask.h"
#include "FakePcmSource.h"
#include "FileModes.h"
#include "LogCapture.h"
#include "TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The recorder owns the source, and the source pointer is a borrowed view of it. Once the recorder
// is reset the pointer dangles.
struct Harness {
    FakePcmSource *source = nullptr;
    std::unique_ptr<VoiceNoteRecorder> recorder;
};

// A recorder whose meter only ticks when the test says so.
Harness makeRecorder(int rate = 24000)
{
    auto source = std::make_unique<FakePcmSource>();
    source->rate = rate;
    Harness harness;
    // Taken before the move below, which leaves the unique_ptr empty.
    harness.source = source.get();
    VoiceNoteRecorder::Options options;
    // Far longer than a test runs, so the timer does not add levels between the explicit
    // meterTick() calls.
    options.meterInterval = std::chrono::hours(1);
    harness.recorder = std::make_unique<VoiceNoteRecorder>(std::move(source), options);
    return harness;
}

QStringList filesIn(const QString &folder)
{
    // Hidden files count too, so a leftover with a leading dot would be noticed. A folder that
    // does not exist gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// Gives the error of a failed start, or nullopt when the recording started. Exceptions of other
// types pass through and fail the test.
std::optional<AppError> startError(VoiceNoteRecorder &recorder)
{
    try {
        awaitTask(recorder.startRecording());
    } catch (const AppError &error) {
        return error;
    }
    return std::nullopt;
}

// What ffprobe says of the file's container and first stream.
QJsonObject probe(const QString &path)
{
    // Gives an empty object when ffprobe does not finish within 30 seconds or reports an error, so
    // callers check for the "streams" key first.
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

} // namespace

class TestVoiceNoteRecorder : public QObject
{
    Q_OBJECT

    TestHome home;

    // Asked for anew each time rather than stored, because the answer follows XDG_RUNTIME_DIR,
    // which initTestCase() sets.
    QString folder() const { return VoiceNoteRecorder::defaultFolder(); }

private slots:
    void initTestCase()
    {
        // The recordings go below this process's own runtime folder, never the machine's.
        const QString runtime = home.path() + QStringLiteral("/runtime");
        // A runtime directory is expected to be open to its owner alone, hence mode 0700.
        QVERIFY(FileModes::makeFolder(runtime, 0700));
        // Must be set before the first recorder is made, or recordings would go to the real
        // runtime folder.
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        QCOMPARE(folder(), RuntimeFolder::instanceFolder() + QStringLiteral("/voice-recordings"));
        QVERIFY(folder().startsWith(runtime + QStringLiteral("/kestrel9/data-")));
    }

    // Runs after each test function and each data row, when the test's own recorder is already
    // destroyed. A test that got a clip has to call deleteFile() on it or it fails here.
    void cleanup()
    {
        // Every test leaves the folder as it found it: no recording outlives its recorder.
        QCOMPARE(filesIn(folder()), QStringList());
    }

    // Between the ends the level is (power + 60) / 60: -54 gives 6 / 60 = 0.1, -30 gives 0.5 and
    // -15 gives 0.75. Results under 0.08 are raised to 0.08, so bars stay visible in silence, and
    // anything above full scale is held at 1.
    void meterLevel_data()
    {
        QTest::addColumn<double>("power");
        QTest::addColumn<float>("level");
        QTest::newRow("-80 dBFS") << -80.0 << 0.08f;
        QTest::newRow("-60 dBFS") << -60.0 << 0.08f;
        QTest::newRow("silence") << VoiceNoteRecorder::silencePower << 0.08f;
        // The logarithm of zero power is minus infinity, which must end at the floor like any
        // other quiet input.
        QTest::newRow("no power at all") << -std::numeric_limits<double>::infinity() << 0.08f;
        QTest::newRow("-54 dBFS, just above the floor") << -54.0 << 0.1f;
        QTest::newRow("-30 dBFS") << -30.0 << 0.5f;
        QTest::newRow("-15 dBFS") << -15.0 << 0.75f;
        QTest::newRow("full scale") << 0.0 << 1.0f;
        QTest::newRow("above full scale") << 6.0 << 1.0f;
    }

    void meterLevel()
    {
        QFETCH(double, power);
        QFETCH(float, level);
        QCOMPARE(VoiceNoteRecorder::meterLevel(power), level);
    }

    // Hundredths are cut off, so the display never runs ahead: 59.999 stays at 0:59.99 instead of
    // showing a minute too early. Minutes do not roll over into hours, and negative input shows as
    // zero.
    void formatRecordingTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0:00.00";
        QTest::newRow("truncated, not rounded") << 75.678 << "1:15.67";
        QTest::newRow("ten minutes") << 600.5 << "10:00.50";
        QTest::newRow("just under a minute") << 59.999 << "0:59.99";
        QTest::newRow("an hour") << 3600.0 << "60:00.00";
        QTest::newRow("negative") << -4.2 << "0:00.00";
    }

    void formatRecordingTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The leading colons pick the global function; without them the name would mean this test
        // method.
        QCOMPARE(::formatRecordingTime(seconds), text);
    }

    void startSetsUpAnOwnerOnlyFile()
    {
        Harness h = makeRecorder();
        QSignalSpy recording(h.recorder.get(), &VoiceNoteRecorder::isRecordingChanged);
        awaitTask(h.recorder->startRecording());

        QVERIFY(h.recorder->isRecording());
        QCOMPARE(recording.size(), 1);
        QCOMPARE(h.recorder->duration(), 0.0);
        QCOMPARE(h.recorder->durationText(), QStringLiteral("0:00.00"));
        // 48 bars are there before any sound arrives, all at the same resting level.
        QCOMPARE(h.recorder->liveWaveform(), Waveform::flat(48));
        const QString path = h.recorder->currentFilePath();
        const QFileInfo file(path);
        QCOMPARE(file.absolutePath(), folder());
        // The name is a UUID in upper case, so two recordings do not share a file.
        static const QRegularExpression name(
            QStringLiteral("^voice-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"));
        QVERIFY2(name.match(file.fileName()).hasMatch(), qPrintable(file.fileName()));
        // Voice recordings are private, so neither the file nor its folder is open to other users.
        QCOMPARE(FileModes::of(path), 0600);
        QCOMPARE(FileModes::of(folder()), 0700);

        // Removes the file, which cleanup() would otherwise report.
        h.recorder->cancelRecording();
    }

    void oneTickAtMinus30ThenStopGivesHalfLevels()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.5, -30));
        QSignalSpy waveform(h.recorder.get(), &VoiceNoteRecorder::liveWaveformChanged);
        h.recorder->meterTick();
        QCOMPARE(waveform.size(), 1);
        // A single reading is stretched over all 48 bars.
        QCOMPARE(h.recorder->liveWaveform(), QList<float>(48, 0.5f));
        // Counted from the samples: half a second is 12000 samples at 24 kHz, however quickly the
        // test delivers them.
        QCOMPARE(h.recorder->duration(), 0.5);
        QCOMPARE(h.recorder->durationText(), QStringLiteral("0:00.50"));

        // Created before the stop, so that it catches the line logged while stopping.
        LogCapture log;
        const std::optional<RecordedVoiceClip> clip = awaitTask(h.recorder->stopRecording());
        QVERIFY(clip);
        QCOMPARE(clip->waveform, QList<float>(48, 0.5f));
        QCOMPARE(clip->duration, 0.5);
        QCOMPARE(clip->mimeType, QStringLiteral("audio/mp4"));
        QVERIFY(!clip->data.isEmpty());
        QVERIFY(log.contains(QStringLiteral("🎙️ stop: duration=0.50s liveTime=0.50 dataBytes=%1").arg(clip->data.size())));

        // Stopped: idle at once, the file stays for the clip's holder until it deletes it.
        QVERIFY(!h.recorder->isRecording());
        QVERIFY(!h.source->capturing());
        // The recorder shows its idle state again, while the clip keeps its own copy of the
        // levels.
        QCOMPARE(h.recorder->liveWaveform(), Waveform::flat(48));
        QCOMPARE(h.recorder->duration(), 0.0);
        QCOMPARE(h.recorder->currentFilePath(), QString());
        const QString path = clip->url.toLocalFile();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The clip carries the bytes in memory as well as the file, and both must agree.
        QCOMPARE(file.readAll(), clip->data);
        QCOMPARE(FileModes::of(path), 0600);
        clip->deleteFile();
        QVERIFY(!QFileInfo::exists(path));
        clip->deleteFile(); // already gone: ignored
    }

    // The recording is 720 samples long and no tick has looked at them. Duration still counts
    // them, but the waveform has no levels and falls back to 0.12 in all bars, although the tone
    // at -20 dBFS would read about 0.67.
    void stopBeforeAnyTickGivesTheFlatWaveform()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.03, -20));
        const std::optional<RecordedVoiceClip> clip = awaitTask(h.recorder->stopRecording());
        QVERIFY(clip);
        QCOMPARE(clip->waveform, QList<float>(48, 0.12f));
        QCOMPARE(clip->duration, 0.03);
        clip->deleteFile();
    }

    void liveWaveformFollowsEveryTick()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.05, -30));
        h.recorder->meterTick();
        // 1200 zeros are 0.05 seconds of silence at 24 kHz, the same length as the tone before.
        h.source->feed(std::vector<float>(1200, 0.0f));
        h.recorder->meterTick();
        // Two levels for 48 bars: the first bar shows 0.5, and the latest level, 0.08, fills all
        // the others.
        QList<float> expected(48, 0.08f);
        expected[0] = 0.5f;
        QCOMPARE(h.recorder->liveWaveform(), expected);
        QCOMPARE(h.recorder->duration(), 0.1);

        // A look that finds no new samples holds the last reading.
        h.source->feed(h.source->sine(0.05, 0));
        h.recorder->meterTick();
        // Nothing was fed since the last tick, so the level 1.0 is repeated. Had it been read as
        // silence, the fourth bar and those after it would drop to 0.08.
        h.recorder->meterTick();
        expected = QList<float>(48, 1.0f);
        expected[0] = 0.5f;
        expected[1] = 0.08f;
        QCOMPARE(h.recorder->liveWaveform(), expected);

        // Past 48 looks the display averages over the whole recording rather than scrolling.
        for (int i = 0; i < 92; ++i) {
            h.source->feed(std::vector<float>(1200, 0.0f));
            h.recorder->meterTick();
        }
        QCOMPARE(h.recorder->liveWaveform().size(), 48);
        // 4 + 92 = 96 levels on 48 bars makes two for each. The first bar averages 0.5 and 0.08 to
        // 0.29, and the last one covers two silent ticks.
        QCOMPARE(h.recorder->liveWaveform().first(), (0.5f + 0.08f) / 2);
        QCOMPARE(h.recorder->liveWaveform().last(), 0.08f);
        h.recorder->cancelRecording();
    }

    // The file has the same format whatever the microphone's rate, so the two other rates put the
    // conversion to the test.
    void theFileIsAacInMpeg4At24kHzMono_data()
    {
        QTest::addColumn<int>("inputRate");
        QTest::newRow("captured at 24 kHz") << 24000;
        QTest::newRow("captured at 48 kHz") << 48000;
        QTest::newRow("captured at 44.1 kHz") << 44100;
    }

    void theFileIsAacInMpeg4At24kHzMono()
    {
        QFETCH(int, inputRate);
        Harness h = makeRecorder(inputRate);
        awaitTask(h.recorder->startRecording());
        // Fed in device-sized pieces, as a microphone delivers them.
        const std::vector<float> tone = h.source->sine(2.0, -20);
        // Pieces of 1000 samples do not divide each input evenly: two seconds at 44.1 kHz are
        // 88200 samples, so the last piece has 200. The min() keeps it within the tone.
        for (size_t offset = 0; offset < tone.size(); offset += 1000)
            h.source->feed(std::vector<float>(tone.begin() + qsizetype(offset),
                                              tone.begin() + qsizetype(std::min(tone.size(), offset + 1000))));
        const std::optional<RecordedVoiceClip> clip = awaitTask(h.recorder->stopRecording());
        QVERIFY(clip);
        // Worked out at the input rate, so it is exactly two seconds in all three rows.
        QCOMPARE(clip->duration, 2.0);
        const QString path = clip->url.toLocalFile();

        // A missing tool fails the test with a hint instead of skipping it, and is told apart from
        // a file that cannot be read.
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty(),
                 "ffprobe is missing: run tools/install-deps.sh");
        const QJsonObject info = probe(path);
        QVERIFY2(info.contains("streams"), "ffprobe could not read the file");
        // ffprobe names a family of formats in one comma-separated string, so the list is split
        // before looking for mp4.
        QVERIFY(info.value("format").toObject().value("format_name").toString().split(',').contains(QStringLiteral("mp4")));
        const QJsonArray streams = info.value("streams").toArray();
        QCOMPARE(streams.size(), 1);
        const QJsonObject stream = streams.first().toObject();
        QCOMPARE(stream["codec_type"].toString(), QStringLiteral("audio"));
        QCOMPARE(stream["codec_name"].toString(), QStringLiteral("aac"));
        // ffprobe writes the sample rate, duration and bit rate as JSON strings but the channel
        // count as a number, hence the different conversions.
        QCOMPARE(stream["sample_rate"].toString(), QStringLiteral("24000"));
        QCOMPARE(stream["channels"].toInt(), 1);
        const double length = stream["duration"].toString().toDouble();
        // AAC works in whole frames and adds padding, so the encoded length is not exactly two
        // seconds.
        QVERIFY2(std::abs(length - 2.0) < 0.1, qPrintable(stream["duration"].toString()));
        const int bitRate = stream["bit_rate"].toString().toInt();
        QVERIFY2(bitRate > 16000 && bitRate < 48000, qPrintable(stream["bit_rate"].toString()));

        // The audio itself survives: decoded, it is the tone at about its power.
        double sumOfSquares = 0;
        qint64 frames = 0;
        AudioFileReader::readFirstChannel(clip->data, [&](const float *samples, qsizetype count) {
            for (qsizetype i = 0; i < count; ++i)
                sumOfSquares += double(samples[i]) * samples[i];
            frames += count;
            return true;
        });
        // Two seconds at 24 kHz are 48000 frames. The margin of 2048 is two AAC frames of 1024
        // samples.
        QVERIFY2(std::abs(frames - 48000) < 2048, qPrintable(QString::number(frames)));
        // Mean square turned into decibels: -20 dBFS is a mean square of 0.01. The 2 dB margin
        // below leaves room for lossy coding and resampling.
        const double power = 10 * std::log10(sumOfSquares / double(frames));
        QVERIFY2(std::abs(power - -20) < 2, qPrintable(QString::number(power)));
        clip->deleteFile();
    }

    void cancelRemovesTheFile()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.2, -30));
        h.recorder->meterTick();
        // Kept here because the recorder no longer gives the path once the recording has ended.
        const QString path = h.recorder->currentFilePath();
        QVERIFY(QFileInfo::exists(path));

        h.recorder->cancelRecording();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!h.recorder->isRecording());
        QVERIFY(!h.source->capturing());
        QCOMPARE(h.recorder->liveWaveform(), Waveform::flat(48));
        QCOMPARE(h.recorder->duration(), 0.0);
        // After a cancel there is nothing to hand over, and stopping is a harmless call that gives
        // no clip.
        QCOMPARE(awaitTask(h.recorder->stopRecording()), std::nullopt);
    }

    // Without a recording there is nothing to remove, no state change to signal and no clip to
    // return.
    void cancelWhenIdleTouchesNothing()
    {
        Harness h = makeRecorder();
        QSignalSpy recording(h.recorder.get(), &VoiceNoteRecorder::isRecordingChanged);
        const QString other = home.path() + QStringLiteral("/other.m4a");
        QVERIFY(FileModes::makeFile(other, "x", 0600));
        h.recorder->cancelRecording();
        QVERIFY(QFileInfo::exists(other));
        QCOMPARE(recording.size(), 0);
        QCOMPARE(awaitTask(h.recorder->stopRecording()), std::nullopt);
    }

    // The second start must change nothing: the source is neither asked for permission nor started
    // again, the file is the same and the levels gathered so far are kept.
    void startWhileRecordingReturnsAtOnce()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        const QString path = h.recorder->currentFilePath();
        h.source->feed(h.source->sine(0.1, -30));
        h.recorder->meterTick();

        awaitTask(h.recorder->startRecording());
        QCOMPARE(h.source->permissionRequests, 1);
        QCOMPARE(h.source->starts, 1);
        QCOMPARE(h.recorder->currentFilePath(), path);
        QVERIFY(h.recorder->isRecording());
        QCOMPARE(h.recorder->liveWaveform(), QList<float>(48, 0.5f));
        QCOMPARE(filesIn(folder()).size(), 1);
        h.recorder->cancelRecording();
    }

    void deniedMicrophoneFailsAndStaysIdle()
    {
        Harness h = makeRecorder();
        h.source->granted = false;
        const std::optional<AppError> error = startError(*h.recorder);
        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::PermissionDenied);
        QCOMPARE(error->userMessage(), QStringLiteral("Microphone access is required to record voice messages."));
        QVERIFY(!h.recorder->isRecording());
        // Permission is asked for before the source is started, so a refusal never reaches the
        // microphone.
        QCOMPARE(h.source->starts, 0);

        // Granted on a later try, it records.
        h.source->granted = true;
        // The same recorder is used again, which shows that a failed start leaves no state behind
        // that blocks the next one.
        awaitTask(h.recorder->startRecording());
        QVERIFY(h.recorder->isRecording());
        h.recorder->cancelRecording();
    }

    void aRefusedStartFailsAtOnceAndLeavesNoFile()
    {
        // A sample rate of 0 makes the start fail although the microphone is granted.
        Harness h = makeRecorder(0);
        LogCapture log;
        const std::optional<AppError> error = startError(*h.recorder);
        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Unexpected);
        QVERIFY(!error->userMessage().isEmpty());
        QVERIFY(log.contains(QStringLiteral("🎙️ recorder.record() returned false — recording did not start")));
        QVERIFY(!h.recorder->isRecording());
        // An empty path together with the folder check in cleanup() shows that the failed start
        // left no file.
        QCOMPARE(h.recorder->currentFilePath(), QString());
        QCOMPARE(awaitTask(h.recorder->stopRecording()), std::nullopt);
    }

    void aFileThatCannotBeCreatedFailsTheStart()
    {
        auto source = std::make_unique<FakePcmSource>();
        FakePcmSource *fake = source.get();
        // A file stands where the folder should be (permissions would not stop root).
        const QString blocked = home.path() + QStringLiteral("/blocked");
        QVERIFY(FileModes::makeFile(blocked, "x", 0600));
        // Options are given in the order of meter interval and folder. The folder here is the
        // blocking file, so no recording can be created below it.
        VoiceNoteRecorder recorder(std::move(source), VoiceNoteRecorder::Options{std::chrono::hours(1), blocked});
        const std::optional<AppError> error = startError(recorder);
        QVERIFY(error);
        QCOMPARE(error->kind(), AppError::Kind::Unexpected);
        QVERIFY(!recorder.isRecording());
        // A start that fails on the file must not leave the microphone running.
        QVERIFY(!fake->capturing());
    }

    void nothingCapturedGivesNoClip()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        const QString path = h.recorder->currentFilePath();
        // The tick finds no samples at all, so there is audio neither for the meter nor for the
        // file.
        h.recorder->meterTick();
        QCOMPARE(awaitTask(h.recorder->stopRecording()), std::nullopt);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!h.recorder->isRecording());
    }

    void aNewRecordingStartsAfterAStop()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.1, -30));
        // Read before the stop, which clears it.
        const QString first = h.recorder->currentFilePath();
        const std::optional<RecordedVoiceClip> clip = awaitTask(h.recorder->stopRecording());
        QVERIFY(clip);
        awaitTask(h.recorder->startRecording());
        QVERIFY(h.recorder->isRecording());
        // The first clip's file still exists at this point, so the second recording needs a name
        // of its own. Levels and duration start afresh as well.
        QVERIFY(h.recorder->currentFilePath() != first);
        QCOMPARE(h.recorder->liveWaveform(), Waveform::flat(48));
        QCOMPARE(h.recorder->duration(), 0.0);
        h.recorder->cancelRecording();
        clip->deleteFile();
    }

    void aRecorderThatGoesAwayRemovesItsRecording()
    {
        Harness h = makeRecorder();
        awaitTask(h.recorder->startRecording());
        h.source->feed(h.source->sine(0.1, -30));
        const QString path = h.recorder->currentFilePath();
        // Destroying the recorder counts as a cancel. The harness's source pointer is invalid from
        // here on and is not used again.
        h.recorder.reset();
        QVERIFY(!QFileInfo::exists(path));
    }

    void theMeterRunsByItselfWhileRecording()
    {
        auto source = std::make_unique<FakePcmSource>();
        FakePcmSource *fake = source.get();
        // Default options, so the real meter interval applies and the test makes no ticks itself.
        VoiceNoteRecorder recorder(std::move(source));
        awaitTask(recorder.startRecording());
        fake->feed(fake->sine(0.2, -30));
        // The result does not depend on how many ticks have run, because a tick without new
        // samples repeats the level 0.5.
        QTRY_COMPARE(recorder.liveWaveform(), QList<float>(48, 0.5f));
        QTRY_COMPARE(recorder.duration(), 0.2);
        recorder.cancelRecording();
    }
};

// Runs without a GUI application and so needs no display. The event loop that timers and tasks
// depend on is still there.
QTEST_GUILESS_MAIN(TestVoiceNoteRecorder)
#include "tst_voicenoterecorder.moc"
