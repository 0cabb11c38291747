#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>

// The bar heights a voice note is drawn with: 32-bit floats, 0.08 to 1 when made from audio, and
// n values of 0.12 (the flat waveform) wherever no levels exist. Made by the room model for every
// received voice note and by the recorder for its live display.
class Waveform
{
public:
    static constexpr int barCount = 48;
    static constexpr float flatLevel = 0.12f;
    // The most frames of audio measured (an hour at 48 kHz); a longer file gets the flat waveform
    // rather than minutes of decoding on a worker thread.
    static constexpr qint64 maxFrames = qint64(48000) * 60 * 60;

    static QList<float> flat(int n) { return QList<float>(qsizetype(std::max(0, n)), flatLevel); }

    // Any list of levels brought to exactly n bars: none gives the flat waveform; fewer than n
    // are padded with the last level; more are averaged over contiguous buckets that cover
    // every level. Clamps nothing.
    static QList<float> downsampleWaveform(const QList<float> &samples, int n);

    // The bars of an audio file held in memory: the mean absolute level of channel 0 over n
    // (or a few more) stretches of equal length, times 4.5, kept within 0.08 and 1, then brought
    // to n bars. Never fails: data that cannot be decoded is reported under
    // "VoiceNotes.waveform.read" and gives the flat waveform, as do no frames and more than
    // `frameLimit` frames (neither reported). Decodes from memory, so no file is written;
    // blocks the calling thread, which may be any thread.
    static QList<float> waveformFromAudio(const QByteArray &data, int n, qint64 frameLimit = maxFrames);
};
