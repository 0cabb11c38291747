#pragma once

#include <QByteArray>

#include <functional>
#include <stdexcept>

// Decodes an audio file held in memory (any container and codec FFmpeg's libraries know; voice
// notes are AAC in MPEG-4) and hands on the samples of its first channel as 32-bit floats. It
// reads from memory, so decrypted audio never touches the disk, and it runs synchronously on the
// calling thread without an event loop or a display, so it can run on a worker thread.
class AudioFileReader
{
public:
    // The data is not an audio file this reader can open, or its audio cannot be decoded.
    class ReadError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Receives one decoded run of channel 0; returns false to stop reading (the rest is skipped).
    using Sink = std::function<bool(const float *samples, qsizetype count)>;

    // Feeds every decoded frame of the first audio stream's channel 0 to `sink`, in order.
    // Throws ReadError when the data cannot be opened or a packet cannot be decoded.
    static void readFirstChannel(const QByteArray &data, const Sink &sink);
};
