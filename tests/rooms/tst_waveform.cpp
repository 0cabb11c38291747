/*
 * Checks how audio bytes are turned into a fixed number of bar heights for display.
 * `downsampleWaveform` is tested on plain level lists first, and `waveformFromAudio` then on
 * generated WAVE data, on bytes that aren't audio, and on AAC clips made by GStreamer. Two values
 * recur: 0.08 is the floor for measured silence, and 0.12 is the flat bar used when nothing could
 * be measured. Several tests also check that no files stay behind and that errors are reported
 * only where expected.
 */
#include "rooms/Waveform.h"
#include "telemetry/NonFatalReporter.h"

#include "RecordingCrashReporting.h"
#include "TestHome.h"
#include "WaveFile.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

using Levels = QList<float>;

} // namespace

class TestWaveform : public QObject
{
    Q_OBJECT

    TestHome home;
    // Shared with the process-wide reporter, and replaced before each test so that report counts
    // start at zero.
    std::shared_ptr<RecordingCrashReporting> crashReports;

    // Every file of this process's home, which holds its temporary, runtime and cache folders:
    // decrypted audio must never be left behind in any of them.
    QStringList temporaryFiles() const
    {
        QStringList files;
        // Hidden and system entries are included because a leftover could be a dot file or a
        // socket, which a plain listing would pass over.
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

private slots:
    void initTestCase()
    {
        // Both variables must point below `home` before any audio is decoded. Files written
        // elsewhere would escape `temporaryFiles()`, and the leftover checks would pass without
        // meaning anything.
        for (const char *variable : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
            const QString folder = home.path() + "/" + variable;
            QVERIFY(QDir().mkpath(folder));
            qputenv(variable, folder.toUtf8());
        }
        QCOMPARE(QDir::tempPath(), home.path() + "/TMPDIR");
    }

    void init()
    {
        crashReports = std::make_shared<RecordingCrashReporting>();
        NonFatalReporter::shared().setClient(crashReports);
    }

    // The reporter outlives each test, so the recording client is detached from it here.
    void cleanup() { NonFatalReporter::shared().setClient(nullptr); }

    void downsampleWaveform_data()
    {
        QTest::addColumn<Levels>("samples");
        QTest::addColumn<int>("n");
        QTest::addColumn<Levels>("expected");

        QTest::newRow("nothing to 48 bars") << Levels{} << 48 << Levels(48, 0.12f);
        QTest::newRow("nothing to no bars") << Levels{} << 0 << Levels{};
        QTest::newRow("levels to no bars") << Levels{0.5f, 0.7f} << 0 << Levels{};
        // With fewer levels than bars the levels are not stretched: they are kept as they are and
        // the last one is repeated.
        QTest::newRow("padded with the last level") << Levels{0.3f, 0.9f} << 4 << Levels{0.3f, 0.9f, 0.9f, 0.9f};

        Levels ramp48;
        for (int i = 0; i < 48; ++i)
            ramp48.append(0.08f + float(i) / 60.0f);
        QTest::newRow("48 to 48 unchanged") << ramp48 << 48 << ramp48;

        // Each bar is the mean of two neighbours, so the first is (0.00 + 0.01) / 2 = 0.005. That
        // is below 0.08, which shows that downsampling itself applies no floor.
        Levels ramp96, pairMeans;
        for (int i = 0; i < 96; ++i)
            ramp96.append(float(i) / 100.0f);
        for (int i = 0; i < 48; ++i)
            pairMeans.append((ramp96.at(2 * i) + ramp96.at(2 * i + 1)) / 2.0f);
        QTest::newRow("96 to 48: pair means") << ramp96 << 48 << pairMeans;

        // When the levels don't divide evenly, the extra one goes to the end: 47 bars hold one
        // level each, and the last is (0.96 + 0.98) / 2 = 0.97.
        Levels ramp49, lastTwo;
        for (int i = 0; i < 49; ++i)
            ramp49.append(float(i + 1) / 50.0f);
        lastTwo = ramp49.mid(0, 47);
        lastTwo.append((ramp49.at(47) + ramp49.at(48)) / 2.0f);
        QTest::newRow("49 to 48: the last bucket holds two") << ramp49 << 48 << lastTwo;
    }

    void downsampleWaveform()
    {
        QFETCH(Levels, samples);
        QFETCH(int, n);
        QFETCH(Levels, expected);
        QCOMPARE(Waveform::downsampleWaveform(samples, n), expected);
    }

    void waveformFromAudio_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Levels>("expected");

        // Silence that was really measured gives 0.08, so it can be told apart from the 0.12 of
        // unreadable audio.
        QTest::newRow("digital silence") << WaveFile::mono(4800, [](int) { return 0.0f; }) << Levels(48, 0.08f);
        QTest::newRow("full-scale square wave")
            << WaveFile::mono(4800, [](int k) { return (k / 24) % 2 ? -1.0f : 1.0f; }) << Levels(48, 1.0f);
        // The second channel is at full scale, so mixing the channels would lift the bars above
        // the floor.
        QTest::newRow("only the first channel is measured")
            << WaveFile::floats(4800, 2, [](int k) { return QList<float>{0.0f, (k % 2) ? -1.0f : 1.0f}; }) << Levels(48, 0.08f);

        // 10 frames: one value per frame (0.09 … 0.9), then padded with the tenth.
        Levels tenFrames;
        // A level is multiplied by 4.5 and kept between 0.08 and 1. The first frame gives 0.02 ×
        // 4.5 = 0.09 and the tenth 0.2 × 4.5 = 0.9, so neither limit is reached.
        for (int k = 0; k < 10; ++k)
            tenFrames.append(std::max(std::min(float(k + 1) * 0.02f / 1.0f * 4.5f, 1.0f), 0.08f));
        tenFrames.resize(48, tenFrames.last());
        QTest::newRow("10 frames") << WaveFile::mono(10, [](int k) { return float(k + 1) * 0.02f; }) << tenFrames;

        // 100 frames: stretches of 2 give 50 values, averaged into 48 bars.
        Levels fifty;
        // The first 50 frames are silent and fill 25 stretches at the floor. The others give 0.5 ×
        // 4.5 = 2.25, which is capped at 1.
        for (int i = 0; i < 50; ++i)
            fifty.append(i < 25 ? 0.08f : 1.0f);
        QTest::newRow("100 frames") << WaveFile::mono(100, [](int k) { return k < 50 ? 0.0f : 0.5f; })
                                    << Waveform::downsampleWaveform(fifty, 48);
    }

    void waveformFromAudio()
    {
        QFETCH(QByteArray, data);
        QFETCH(Levels, expected);
        // Listed before decoding, so that files already in the home don't count as leftovers.
        const QStringList filesBefore = temporaryFiles();
        QCOMPARE(Waveform::waveformFromAudio(data, 48), expected);
        QVERIFY(crashReports->reports().isEmpty());
        QCOMPARE(temporaryFiles(), filesBefore);
    }

    void bytesThatAreNotAudioGiveTheFlatWaveformAndOneReport()
    {
        const QStringList filesBefore = temporaryFiles();
        QByteArray noise;
        // A fixed formula rather than random bytes, so that each run decodes the same input.
        for (int i = 0; i < 5000; ++i)
            noise.append(char((i * 7919) % 251));
        QCOMPARE(Waveform::waveformFromAudio(noise, 48), Levels(48, 0.12f));
        // One failed read must give exactly one report, and the caller still gets bars it can
        // draw.
        QCOMPARE(crashReports->reports().size(), 1);
        QCOMPARE(crashReports->reports().first().site(), QStringLiteral("VoiceNotes.waveform.read"));
        QCOMPARE(temporaryFiles(), filesBefore);
    }

    // A file past the frame limit is not measured; an empty one has nothing to measure. Neither
    // is a fault worth a report.
    void tooLongOrEmptyAudioGivesTheFlatWaveformUnreported()
    {
        const QByteArray loud = WaveFile::mono(200, [](int) { return 1.0f; });
        // The limit is inclusive: 200 frames are refused at 199 but measured at 200.
        QCOMPARE(Waveform::waveformFromAudio(loud, 48, 199), Levels(48, 0.12f));
        QCOMPARE(Waveform::waveformFromAudio(loud, 48, 200), Levels(48, 1.0f));
        QCOMPARE(Waveform::waveformFromAudio(WaveFile::mono(0, [](int) { return 0.0f; }), 48), Levels(48, 0.12f));
        QVERIFY(crashReports->reports().isEmpty());
    }

    // Voice notes are AAC in MPEG-4, made here with Debian's GStreamer tools.
    void decodesAacInMpeg4_data()
    {
        QTest::addColumn<QString>("wave");
        QTest::addColumn<float>("middleLevel");
        QTest::newRow("silence") << "silence" << 0.08f;
        QTest::newRow("square") << "square" << 1.0f;
    }

    void decodesAacInMpeg4()
    {
        QFETCH(QString, wave);
        QFETCH(float, middleLevel);
        const QString gst = QStandardPaths::findExecutable("gst-launch-1.0");
        // The tools may be absent on a developer's machine, which skips the test and doesn't fail
        // it.
        if (gst.isEmpty())
            QSKIP("gst-launch-1.0 is not installed (tools/install-deps.sh installs it)");
        QTemporaryDir folder;
        const QString path = folder.filePath("clip.m4a");
        QProcess process;
        // 40 buffers of 1024 samples make 40,960 frames, a little under a second at 44,100 Hz and
        // about 853 frames per bar. The four bars ignored at each end below therefore cover some
        // 3,400 frames.
        process.start(gst, {"-q", "audiotestsrc", "wave=" + wave, "volume=1.0", "num-buffers=40", "samplesperbuffer=1024",
                            "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "avenc_aac", "!",
                            "mp4mux", "!", "filesink", "location=" + path});
        // False if the program didn't start or ran for over a minute. An encoder that ran but
        // failed is skipped below instead.
        QVERIFY(process.waitForFinished(60000));
        if (process.exitCode() != 0)
            QSKIP(qPrintable("GStreamer could not make an AAC clip: " + process.readAllStandardError()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Levels bars = Waveform::waveformFromAudio(file.readAll(), 48);
        QCOMPARE(bars.size(), 48);
        // The encoder's start-up and padding soften the first and last bars.
        for (int i = 4; i < 44; ++i)
            QCOMPARE(bars.at(i), middleLevel);
        QVERIFY(crashReports->reports().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWaveform)
#include "tst_waveform.moc"
