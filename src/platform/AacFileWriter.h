#pragma once

#include <QString>

#include <memory>
#include <stdexcept>

// Writes mono audio as AAC in an MPEG-4 file (".m4a"): 24 kHz, one channel, about 32 kbit/s,
// with FFmpeg's own AAC encoder and MPEG-4 muxer. Samples arrive as 32-bit floats at any rate and
// are resampled to 24 kHz here. The file is created by the writer, owner-only (0600) from its
// first byte, and must not exist yet. Runs on the calling thread; one thread at a time.
//
// Qt 6.4's recorder takes no samples from us and, on Debian, writes broken files or crashes;
// this is the one place voice notes are encoded.
class AacFileWriter
{
public:
    static constexpr int sampleRate = 24000;
    static constexpr int channelCount = 1;
    static constexpr int bitRate = 32000;

    // The file cannot be created, the encoder cannot be set up, or a write failed.
    class WriteError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Creates `path` and writes the file's header. `inputRate` is the rate of the samples given
    // to write(). Throws WriteError; a file created before the failure is left for the caller.
    AacFileWriter(const QString &path, int inputRate);
    // A writer that was not finished leaves an incomplete file behind (the caller removes it).
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter &) = delete;
    AacFileWriter &operator=(const AacFileWriter &) = delete;

    // Encodes `count` mono samples (nominally -1…1). Throws WriteError.
    void write(const float *samples, qsizetype count);
    // Encodes what is still buffered and completes the file (its index is written last). Later
    // writes are refused. Throws WriteError.
    void finish();

    // Samples given to write() so far, and their length in seconds.
    qint64 inputFrames() const;
    double inputSeconds() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
