/*
 * Turns encoded audio into a fixed number of bar heights. A first decoding pass counts frames, a
 * second averages absolute samples over equal stretches, and downsampleWaveform then fits the
 * result to the requested count. Exceptions end in a report and the flat waveform.
 */
#include "rooms/Waveform.h"

#include "platform/AudioFileReader.h"
#include "telemetry/NonFatalReporter.h"

#include <algorithm>
#include <cmath>

namespace {

// A mean absolute amplitude of about 0.22 already fills the bar; quiet speech still shows.
const float gain = 4.5f;
const float floorLevel = 0.08f;

float level(float sum, qint64 count)
{
    // A mean of 0.1 gives 0.45, 0.3 gives 1.35 and is cut to 1, and silence is raised to 0.08.
    const float value = sum / float(count) * gain;
    return std::max(std::min(value, 1.0f), floorLevel);
}

} // namespace

QList<float> Waveform::downsampleWaveform(const QList<float> &samples, int n)
{
    const qsizetype count = samples.size();
    // Must come before last() below, which needs a level to pad with.
    if (count == 0)
        return flat(n);
    if (n <= 0)
        return {};
    if (count <= n) {
        QList<float> bars = samples;
        bars.resize(n, samples.last());
        return bars;
    }
    const double ratio = double(count) / double(n);
    QList<float> bars;
    bars.reserve(n);
    for (int i = 0; i < n; ++i) {
        // Ten levels for four bars give a ratio of 2.5 and the buckets 0-2, 2-5, 5-7 and 7-10,
        // ends excluded.
        const qsizetype start = qsizetype(std::floor(i * ratio));
        qsizetype end = std::min(count, qsizetype(std::floor((i + 1) * ratio)));
        // Keeps at least one level in the bucket, so the division below never has a zero count.
        end = std::max(start + 1, end);
        float sum = 0;
        for (qsizetype k = start; k < end; ++k)
            sum += samples.at(k);
        bars.append(sum / float(end - start));
    }
    return bars;
}

QList<float> Waveform::waveformFromAudio(const QByteArray &data, int n, qint64 frameLimit)
{
    try {
        // The stretch length depends on the whole length, which only decoding tells exactly, so
        // the file is decoded twice rather than held decoded in memory.
        qint64 frames = 0;
        AudioFileReader::readFirstChannel(data, [&](const float *, qsizetype count) {
            frames += count;
            return frames <= frameLimit;
        });
        if (frames == 0 || frames > frameLimit)
            return flat(n);

        // With 48 bars, 1001 frames give stretches of 20; 30 frames give stretches of 1, hence 30
        // values that are padded later.
        const qint64 chunk = std::max<qint64>(1, frames / std::max(1, n));
        QList<float> values;
        float sum = 0;
        qint64 inChunk = 0;
        qint64 seen = 0;
        AudioFileReader::readFirstChannel(data, [&](const float *samples, qsizetype count) {
            // The running sum and counts live outside the callback, so a stretch may span two
            // buffers.
            for (qsizetype k = 0; k < count && seen < frames; ++k, ++seen) {
                sum += std::fabs(samples[k]);
                if (++inChunk == chunk) {
                    values.append(level(sum, inChunk));
                    sum = 0;
                    inChunk = 0;
                }
            }
            return seen < frames;
        });
        // A shorter last stretch is averaged over its own length: 1001 frames leave one over,
        // making 51 values.
        if (inChunk > 0)
            values.append(level(sum, inChunk));
        return downsampleWaveform(values, n);
    } catch (...) {
        captureNonFatal(std::current_exception(), "VoiceNotes.waveform.read");
        return flat(n);
    }
}
