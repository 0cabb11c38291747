#pragma once

// Header-only: WAVE files made in tests, for the audio decoding paths.

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <functional>

namespace WaveFile {

// A 48 kHz WAVE file of 32-bit float samples; `frame(k)` gives frame k, one sample per channel.
inline QByteArray floats(int frames, int channels, const std::function<QList<float>(int)> &frame)
{
    auto u32 = [](quint32 v) { QByteArray b(4, 0); qToLittleEndian(v, b.data()); return b; };
    auto u16 = [](quint16 v) { QByteArray b(2, 0); qToLittleEndian(v, b.data()); return b; };
    QByteArray samples;
    for (int k = 0; k < frames; ++k) {
        const QList<float> values = frame(k);
        for (int c = 0; c < channels; ++c) {
            float value = values.at(c);
            QByteArray bytes(4, 0);
            qToLittleEndian(value, bytes.data());
            samples += bytes;
        }
    }
    const quint32 rate = 48000;
    const QByteArray format = u16(3) /* IEEE float */ + u16(quint16(channels)) + u32(rate)
                              + u32(rate * 4 * quint32(channels)) + u16(quint16(4 * channels)) + u16(32);
    const QByteArray body = "WAVE" + QByteArray("fmt ") + u32(quint32(format.size())) + format + "data"
                            + u32(quint32(samples.size())) + samples;
    return "RIFF" + u32(quint32(body.size())) + body;
}

inline QByteArray mono(int frames, const std::function<float(int)> &sample)
{
    return floats(frames, 1, [&](int k) { return QList<float>{sample(k)}; });
}

} // namespace WaveFile
