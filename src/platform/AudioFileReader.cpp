/*
 * Decodes audio from a byte array by driving FFmpeg's demuxer and decoder over callbacks that read
 * memory. readFirstChannel() wraps the bytes in a MemoryStream, opens the container, picks one
 * audio stream, then sends its packets to the decoder and drains the finished frames through
 * firstChannel() into the sink. Failures leave as ReadError exceptions, and the unique_ptr
 * deleters release the FFmpeg objects on each way out. Those objects point at one another, so the
 * order of their declarations matters.
 */
#include "platform/AudioFileReader.h"

#include "platform/FfmpegLibraries.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// FFmpeg's libraries, loaded with the first audio file read; a ReadError when they cannot be.
const FfmpegLibraries &ffmpeg()
{
    QString error;
    if (const FfmpegLibraries *libraries = FfmpegLibraries::load(error))
        return *libraries;
    throw AudioFileReader::ReadError(QStringLiteral("FFmpeg's libraries cannot be loaded: %1").arg(error).toStdString());
}

// The libraries write their complaints about malformed input to stderr; the caller reports
// failures itself, and a hostile attachment must not fill the terminal.
void silenceLibraryLog()
{
    // The log level is global to the library, so setting it once is enough. If loading throws,
    // call_once stays unset and the next read tries again.
    static std::once_flag once;
    std::call_once(once, [] { ffmpeg().av_log_set_level(AV_LOG_QUIET); });
}

[[noreturn]] void fail(const char *what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(code, text, sizeof text);
    throw AudioFileReader::ReadError(QStringLiteral("%1: %2").arg(QLatin1String(what), QLatin1String(text)).toStdString());
}

// The bytes as a read-only, seekable stream for the demuxer (MPEG-4 files written by recorders
// keep their index at the end, so the demuxer must be able to seek).
struct MemoryStream {
    // A reference, not a copy: the byte array must outlive the stream.
    const QByteArray &data;
    qint64 position = 0;

    static int read(void *opaque, uint8_t *buffer, int size)
    {
        auto *stream = static_cast<MemoryStream *>(opaque);
        const qint64 left = stream->data.size() - stream->position;
        if (left <= 0)
            return AVERROR_EOF;
        // A short read is allowed. With 100000 bytes and requests of 65536, the calls return
        // 65536, then 34464, then end of file.
        const int count = int(std::min<qint64>(left, size));
        std::memcpy(buffer, stream->data.constData() + stream->position, size_t(count));
        stream->position += count;
        return count;
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *stream = static_cast<MemoryStream *>(opaque);
        const qint64 size = stream->data.size();
        // This asks for the total length and must leave the position alone.
        if (whence & AVSEEK_SIZE)
            return size;
        qint64 target = 0;
        // AVSEEK_FORCE is a flag that can be added to whence, so it is masked off before the
        // comparison.
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = stream->position + offset; break;
        case SEEK_END: target = size + offset; break;
        default: return AVERROR(EINVAL);
        }
        // The position just past the last byte is valid; the next read there reports end of file.
        // A refused seek leaves the position unchanged.
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        stream->position = target;
        return target;
    }
};

struct IoContextDeleter {
    void operator()(AVIOContext *io) const
    {
        // The buffer is freed through the context because FFmpeg may have replaced the one passed
        // in at allocation. Freeing the context does not free its buffer, so this comes first.
        ffmpeg().av_freep(&io->buffer);
        ffmpeg().avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext *format) const { ffmpeg().avformat_close_input(&format); }
};
struct CodecDeleter {
    void operator()(AVCodecContext *codec) const { ffmpeg().avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { ffmpeg().av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame *frame) const { ffmpeg().av_frame_free(&frame); }
};

// Channel 0 of a decoded frame as floats, whatever sample format the decoder produced.
void firstChannel(const AVFrame &frame, std::vector<float> &out)
{
    const int channels = std::max(1, frame.ch_layout.nb_channels);
    const auto format = AVSampleFormat(frame.format);
    const bool planar = ffmpeg().av_sample_fmt_is_planar(format);
    // Interleaved stereo is stored L R L R, so a stride of 2 picks samples 0, 2, 4 and so on. In
    // planar audio the first plane holds channel 0 alone, so the stride is 1.
    const int stride = planar ? 1 : channels;
    const qsizetype count = frame.nb_samples;
    out.resize(size_t(count));
    const uint8_t *base = frame.extended_data[0];
    auto convert = [&](auto type, auto scale) {
        using Sample = decltype(type);
        const auto *samples = reinterpret_cast<const Sample *>(base);
        for (qsizetype i = 0; i < count; ++i)
            out[size_t(i)] = scale(samples[i * stride]);
    };
    // Mapping to the packed format lets one case serve both the planar and the interleaved
    // variant.
    switch (ffmpeg().av_get_packed_sample_fmt(format)) {
    // Integers are divided by the size of their negative range, so the result lies from -1 to just
    // under 1. For unsigned bytes, 0 gives -1, 128 gives 0 and 255 gives about 0.992.
    case AV_SAMPLE_FMT_U8: convert(uint8_t(), [](uint8_t v) { return (float(v) - 128.0f) / 128.0f; }); break;
    case AV_SAMPLE_FMT_S16: convert(int16_t(), [](int16_t v) { return float(v) / 32768.0f; }); break;
    case AV_SAMPLE_FMT_S32: convert(int32_t(), [](int32_t v) { return float(double(v) / 2147483648.0); }); break;
    case AV_SAMPLE_FMT_S64: convert(int64_t(), [](int64_t v) { return float(double(v) / 9223372036854775808.0); }); break;
    case AV_SAMPLE_FMT_FLT: convert(float(), [](float v) { return v; }); break;
    case AV_SAMPLE_FMT_DBL: convert(double(), [](double v) { return float(v); }); break;
    default: throw AudioFileReader::ReadError("unsupported sample format");
    }
}

} // namespace

void AudioFileReader::readFirstChannel(const QByteArray &data, const Sink &sink)
{
    const FfmpegLibraries &av = ffmpeg();
    silenceLibraryLog();
    MemoryStream stream{data};
    constexpr int bufferSize = 64 * 1024;
    auto *buffer = static_cast<unsigned char *>(av.av_malloc(bufferSize));
    if (!buffer)
        fail("no memory for the read buffer", AVERROR(ENOMEM));
    std::unique_ptr<AVIOContext, IoContextDeleter> io(
        av.avio_alloc_context(buffer, bufferSize, 0, &stream, &MemoryStream::read, nullptr, &MemoryStream::seek));
    if (!io) {
        // Without a context nothing owns the buffer yet, so it is freed by hand; from here on
        // IoContextDeleter does it.
        av.av_free(buffer);
        fail("no memory for the reader", AVERROR(ENOMEM));
    }

    AVFormatContext *opened = av.avformat_alloc_context();
    if (!opened)
        fail("no memory for the demuxer", AVERROR(ENOMEM));
    opened->pb = io.get();
    // Marks the I/O context as the caller's, so closing the format leaves it to its own
    // unique_ptr. io is declared before format and therefore destroyed after it, while stream
    // outlives both.
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself.
    if (const int status = av.avformat_open_input(&opened, nullptr, nullptr, nullptr); status < 0)
        fail("not an audio file", status);
    std::unique_ptr<AVFormatContext, FormatDeleter> format(opened);
    if (const int status = av.avformat_find_stream_info(format.get(), nullptr); status < 0)
        fail("unreadable stream information", status);

    const AVCodec *decoder = nullptr;
    // Also fills in decoder, and fails when no decoder exists for the audio found, so decoder is
    // set once this check has passed.
    const int streamIndex = av.av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0)
        fail("no audio stream", streamIndex);
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(av.avcodec_alloc_context3(decoder));
    if (!codec)
        fail("no memory for the decoder", AVERROR(ENOMEM));
    if (const int status = av.avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar); status < 0)
        fail("unusable codec parameters", status);
    if (const int status = av.avcodec_open2(codec.get(), decoder, nullptr); status < 0)
        fail("cannot open the decoder", status);

    std::unique_ptr<AVPacket, PacketDeleter> packet(av.av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av.av_frame_alloc());
    if (!packet || !frame)
        fail("no memory for decoding", AVERROR(ENOMEM));
    // Reused for each frame, so the pointer given to the sink is valid only during that call.
    std::vector<float> samples;

    // Hands on every frame the decoder has ready; false once the sink wants no more.
    auto drain = [&]() -> bool {
        for (;;) {
            const int status = av.avcodec_receive_frame(codec.get(), frame.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return true;
            if (status < 0)
                fail("cannot decode the audio", status);
            // The samples are copied out before the frame's buffers are released on the next line.
            firstChannel(*frame, samples);
            av.av_frame_unref(frame.get());
            if (!samples.empty() && !sink(samples.data(), qsizetype(samples.size())))
                return false;
        }
    };

    for (;;) {
        const int status = av.av_read_frame(format.get(), packet.get());
        if (status == AVERROR_EOF)
            break;
        if (status < 0)
            fail("cannot read the file", status);
        if (packet->stream_index != streamIndex) {
            av.av_packet_unref(packet.get());
            continue;
        }
        const int sent = av.avcodec_send_packet(codec.get(), packet.get());
        // The decoder keeps its own reference to what it needs, so the packet is released before
        // the result is checked, and no path leaks it.
        av.av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            fail("cannot decode the audio", sent);
        // One packet may yield no frame or several. Emptying the decoder after each one makes room
        // for the next.
        if (!drain())
            return;
    }
    av.avcodec_send_packet(codec.get(), nullptr); // flush what the decoder holds back
    // After the flush the decoder ends with end of file instead of asking for more input. The
    // result is ignored because nothing follows.
    drain();
}
