/*
 * Turns microphone samples into an AAC file and a history of levels, and hands both over as a clip
 * when the recording stops. A start asks for permission, starts the source to learn its sample
 * rate, then opens the writer and starts the meter timer. From there receive() writes samples and
 * sums their squares, while meterTick() turns that sum into one level and clears it. Stop and
 * cancel both go through resetToIdle(), which drops the writer but leaves it to them to keep or
 * remove the file.
 */
#include "chat/VoiceNoteRecorder.h"

#include "chat/QtPcmSource.h"
#include "chat/RecordingTime.h"
#include "core/AppError.h"
#include "core/AppLog.h"
#include "core/AppPaths.h"
#include "core/RuntimeFolder.h"
#include "platform/AacFileWriter.h"
#include "rooms/Waveform.h"
#include "telemetry/NonFatalReporter.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

VoiceNoteRecorder::VoiceNoteRecorder(QObject *parent)
    : VoiceNoteRecorder(std::make_unique<QtPcmSource>(), Options{}, parent)
{
}

VoiceNoteRecorder::VoiceNoteRecorder(std::unique_ptr<PcmSource> source, QObject *parent)
    : VoiceNoteRecorder(std::move(source), Options{}, parent)
{
}

VoiceNoteRecorder::VoiceNoteRecorder(std::unique_ptr<PcmSource> source, Options options, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_options(std::move(options))
    , m_liveWaveform(Waveform::flat(Waveform::barCount))
{
    // Resolved once here, so later code can use the folder without checking for an empty one.
    if (m_options.folder.isEmpty())
        m_options.folder = defaultFolder();
    m_meterTask.setInterval(m_options.meterInterval);
    connect(&m_meterTask, &QTimer::timeout, this, &VoiceNoteRecorder::meterTick);
}

VoiceNoteRecorder::~VoiceNoteRecorder()
{
    // The source's callback captures this object, so a running capture has to end while the
    // members it touches still exist.
    cancelRecording();
}

QString VoiceNoteRecorder::defaultFolder()
{
    return RuntimeFolder::path(QStringLiteral("voice-recordings"));
}

QCoro::Task<bool> VoiceNoteRecorder::requestPermission()
{
    const bool granted = co_await m_source->requestPermission();
    co_return granted;
}

QCoro::Task<> VoiceNoteRecorder::startRecording()
{
    if (m_isRecording)
        co_return;
    // The recorder can be destroyed while the permission question is open, so no member may be
    // touched after the wait until this pointer has been checked.
    QPointer<VoiceNoteRecorder> self(this);
    const bool granted = co_await requestPermission();
    if (!self)
        throw AppError::cancelled();
    if (!granted)
        throw AppError::permissionDenied(permissionDeniedText);
    // Another start may have got through while this one waited.
    if (m_isRecording)
        co_return;

    const QString path = QDir(m_options.folder)
                             .filePath(QStringLiteral("voice-%1.m4a")
                                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    // The source starts before the file exists because the writer needs the rate returned here.
    // Samples arriving before m_writer is set are dropped by receive().
    const int rate = m_source->start([this](const float *samples, qsizetype count) { receive(samples, count); });
    if (rate <= 0) {
        AppLog::info(QStringLiteral("🎙️ recorder.record() returned false — recording did not start"));
        throw AppError::unexpected(
            AppError::Underlying{QStringLiteral("VoiceNoteRecorder"), QStringLiteral("The microphone did not start recording.")});
    }
    // Kept apart from m_isRecording, which turns true only once the file is open: the source
    // already needs stopping if that fails.
    m_capturing = true;
    try {
        if (!AppPaths::ensurePrivateDirectory(m_options.folder))
            throw AacFileWriter::WriteError(QStringLiteral("cannot create %1").arg(m_options.folder).toStdString());
        m_writer = std::make_unique<AacFileWriter>(path, rate);
    } catch (const AacFileWriter::WriteError &) {
        const std::exception_ptr error = std::current_exception();
        m_source->stop();
        m_capturing = false;
        // A writer that failed half-way may have left a file; if there is none, the removal merely
        // returns false.
        QFile::remove(path);
        captureNonFatal(error, "VoiceNoteRecorder.start");
        throw AppError::unexpected(error);
    }

    // Path, counters and shown values are all set before setRecording(true) emits, so its
    // listeners see a fresh recording.
    m_currentFilePath = path;
    m_writeFailed = false;
    m_meterSamples.clear();
    m_sumOfSquares = 0;
    m_samplesSinceTick = 0;
    m_lastPower = silencePower;
    setLiveWaveform(Waveform::flat(Waveform::barCount));
    setDuration(0);
    setRecording(true);
    m_meterTask.start();
}

void VoiceNoteRecorder::receive(const float *samples, qsizetype count)
{
    if (!m_writer || m_writeFailed)
        return;
    // Squares add up over all blocks between two ticks, so the average is per sample: a block of
    // 300 weighs three times one of 100.
    for (qsizetype i = 0; i < count; ++i)
        m_sumOfSquares += double(samples[i]) * double(samples[i]);
    m_samplesSinceTick += count;
    try {
        m_writer->write(samples, count);
    } catch (const AacFileWriter::WriteError &error) {
        // The file is unusable from here on: the stop that follows gives no clip.
        m_writeFailed = true;
        AppLog::info(QStringLiteral("🎙️ recording could not be written: %1").arg(QString::fromUtf8(error.what())));
    }
}

float VoiceNoteRecorder::meterLevel(double averagePower)
{
    // NaN counts as the floor. For example, −45 gives 0.25, +6 gives 1.1 and is cut to 1, and
    // anything below −55.2 ends at 0.08.
    const double floored = std::isnan(averagePower) ? -60.0 : std::max(-60.0, averagePower);
    return float(std::max(0.08, std::min(1.0, floored / 60.0 + 1.0)));
}

void VoiceNoteRecorder::meterTick()
{
    if (!m_writer)
        return;
    // Before the microphone has delivered anything there is nothing to show: a bar at the floor
    // would stay in the note's waveform as silence that was never recorded.
    if (m_samplesSinceTick == 0 && m_writer->inputFrames() == 0)
        return;
    // A look that finds no new samples shows the level last measured, as a meter holds its reading.
    if (m_samplesSinceTick > 0) {
        // A steady amplitude of 0.5 has a mean square of 0.25, about −6 dBFS, and so a level near
        // 0.9. All-zero samples take the fixed silence value, because log10(0) is minus infinity.
        const double meanSquare = m_sumOfSquares / double(m_samplesSinceTick);
        m_lastPower = meanSquare > 0 ? 10.0 * std::log10(meanSquare) : silencePower;
        m_sumOfSquares = 0;
        m_samplesSinceTick = 0;
    }
    // The whole history is kept, 20 levels a second at the default interval, because the bars are
    // recomputed from all of it on each tick.
    m_meterSamples.append(meterLevel(m_lastPower));
    setLiveWaveform(Waveform::downsampleWaveform(m_meterSamples, Waveform::barCount));
    setDuration(m_writer->inputSeconds());
}

QCoro::Task<std::optional<RecordedVoiceClip>> VoiceNoteRecorder::stopRecording()
{
    if (!m_isRecording || !m_writer || m_currentFilePath.isEmpty())
        co_return std::nullopt;
    m_meterTask.stop();
    // The writer must still be open here: samples delivered during the stop pass through receive()
    // into the file and count in the length read below. With the timer stopped, they add no level.
    m_source->stop(); // hands on what the device still held
    m_capturing = false;
    const double liveTime = m_writer->inputSeconds();
    // Checked after the source has stopped, since that last delivery can fail to be written too.
    bool usable = !m_writeFailed && m_writer->inputFrames() > 0;
    if (usable) {
        try {
            m_writer->finish();
        } catch (const AacFileWriter::WriteError &error) {
            usable = false;
            AppLog::debug(QStringLiteral("🎙️ recording could not be completed: %1").arg(QString::fromUtf8(error.what())));
        }
    }
    const double seconds = liveTime > 0 ? liveTime : m_duration;
    const QList<float> waveform = Waveform::downsampleWaveform(m_meterSamples, Waveform::barCount);
    // Copied out, like the waveform and the length, because resetToIdle() clears the members.
    const QString path = m_currentFilePath;
    resetToIdle();
    if (!usable) {
        QFile::remove(path);
        co_return std::nullopt;
    }

    // The lambda holds only the path, and nothing after the wait touches a member, so the recorder
    // may be recording again or gone when the bytes arrive.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        QByteArray bytes = file.readAll();
        // readAll() does not report a failure itself and may return only part of the file, so the
        // error state decides.
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return bytes;
    });
    const std::optional<QByteArray> data = co_await reading;
    if (!data) {
        QFile::remove(path);
        co_return std::nullopt;
    }
    AppLog::info(QString::asprintf("🎙️ stop: duration=%.2fs liveTime=%.2f dataBytes=%d", seconds, liveTime,
                                   int(std::min<qsizetype>(data->size(), INT_MAX))));
    // The file stays on disk here, since the clip refers to it by URL as well as carrying its
    // bytes.
    co_return RecordedVoiceClip{QUrl::fromLocalFile(path), *data, seconds, waveform, clipMimeType};
}

void VoiceNoteRecorder::cancelRecording()
{
    m_meterTask.stop();
    // The source stops before the writer is dropped, and only if it was started; an idle recorder
    // just resets its values.
    if (m_capturing) {
        m_source->stop();
        m_capturing = false;
    }
    const QString path = m_currentFilePath;
    resetToIdle();
    if (!path.isEmpty())
        QFile::remove(path);
}

void VoiceNoteRecorder::resetToIdle()
{
    // Without a writer, receive() and meterTick() return at once. m_writeFailed is not reset here;
    // the next start does that.
    m_writer.reset();
    m_currentFilePath.clear();
    m_meterSamples.clear();
    m_sumOfSquares = 0;
    m_samplesSinceTick = 0;
    m_lastPower = silencePower;
    setRecording(false);
    setDuration(0);
    setLiveWaveform(Waveform::flat(Waveform::barCount));
}

QVariantList VoiceNoteRecorder::liveWaveformValues() const
{
    QVariantList values;
    values.reserve(m_liveWaveform.size());
    for (const float level : m_liveWaveform)
        values.append(double(level));
    return values;
}

QString VoiceNoteRecorder::durationText() const
{
    return formatRecordingTime(m_duration);
}

// Like the two setters below, stores the value before emitting, so a handler reads the new one,
// and stays silent when nothing changed.
void VoiceNoteRecorder::setRecording(bool recording)
{
    if (m_isRecording == recording)
        return;
    m_isRecording = recording;
    emit isRecordingChanged();
}

void VoiceNoteRecorder::setLiveWaveform(const QList<float> &levels)
{
    if (m_liveWaveform == levels)
        return;
    m_liveWaveform = levels;
    emit liveWaveformChanged();
}

void VoiceNoteRecorder::setDuration(double seconds)
{
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit durationChanged();
}
