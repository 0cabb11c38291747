/*
 * Encodes single-channel float samples as AAC into an MPEG-4 file with FFmpeg. Samples go from
 * write() through the resampler into a queue and leave it in frames of the encoder's size; the
 * packets then pass through the muxer and the two I/O callbacks into a QFile. The constructor
 * opens the file, then the encoder, and writes the header. finish() has to follow the last
 * write(), since it empties the resampler, queue and encoder in turn and completes the file.
 */
#include "platform/AacFileWriter.h"

#include "platform/FfmpegLibraries.h"

#include <QFile>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// FFmpeg's libraries, loaded with the first voice note; a WriteError when they cannot be.
const FfmpegLibraries &ffmpeg()
{
    QString error;
    if (const FfmpegLibraries *libraries = FfmpegLibraries::load(error))
        return *libraries;
    throw AacFileWriter::WriteError(QStringLiteral("FFmpeg's libraries cannot be loaded: %1").arg(error).toStdString());
}

// Throws and never returns, so the code after a failed test can rely on what was tested. A
// negative `code` adds FFmpeg's own description of the error.
[[noreturn]] void fail(const QString &what, int code = 0)
{
    QString text = what;
    if (code < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        ffmpeg().av_strerror(code, reason, sizeof reason);
        text += QStringLiteral(": ") + QLatin1String(reason);
    }
    throw AacFileWriter::WriteError(text.toStdString());
}

// FFmpeg reports errors as negative results; zero and positive ones, such as sample counts, pass.
void check(int status, const char *what)
{
    if (status < 0)
        fail(QLatin1String(what), status);
}

// The encoder reports its rate control on stderr; failures reach the caller as WriteError.
void silenceLibraryLog()
{
    // The log level holds for the whole process, so setting it once also serves later writers.
    static std::once_flag once;
    std::call_once(once, [] { ffmpeg().av_log_set_level(AV_LOG_QUIET); });
}

// The muxer writes through this file: we open it owner-only ourselves, and a path is never read
// as one of FFmpeg's protocol addresses. The muxer seeks back to complete its headers.
int writeToFile(void *opaque, uint8_t *buffer, int size)
{
    auto *file = static_cast<QFile *>(opaque);
    // A partial write counts as a failure: the muxer gets either the full size or EIO.
    return file->write(reinterpret_cast<const char *>(buffer), size) == size ? size : AVERROR(EIO);
}

int64_t seekInFile(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<QFile *>(opaque);
    qint64 target = 0;
    // AVSEEK_FORCE is a flag that can be combined with the mode, so it is masked off first.
    // AVSEEK_SIZE asks for the size and moves nothing.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return file->size();
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = file->pos() + offset; break;
    case SEEK_END: target = file->size() + offset; break;
    default: return AVERROR(EINVAL);
    }
    // The result is the new absolute position: SEEK_CUR with -40 at position 100 returns 60.
    return target >= 0 && file->seek(target) ? target : AVERROR(EIO);
}

} // namespace

// Owns the file and the FFmpeg objects of one writer. The pointers start as null, so the
// destructor can clean up after a constructor that threw at any step.
struct AacFileWriter::State {
    // First: a writer without the libraries is never made.
    const FfmpegLibraries &av = ffmpeg();
    QFile file;
    int inputRate = 0;
    qint64 inputFrames = 0;
    int64_t nextPts = 0;
    bool headerWritten = false;
    bool finished = false;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    AVStream *stream = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    std::vector<float> resampled;

    ~State()
    {
        av.av_packet_free(&packet);
        av.av_frame_free(&frame);
        if (fifo)
            av.av_audio_fifo_free(fifo);
        av.swr_free(&resampler);
        av.avcodec_free_context(&codec);
        av.avformat_free_context(format);
        if (io) {
            // Flushing calls writeToFile(), so the file has to be open still and is closed last.
            // The buffer is freed through io because FFmpeg may have replaced the one it was
            // given.
            av.avio_flush(io);
            av.av_freep(&io->buffer);
            av.avio_context_free(&io);
        }
        file.close();
    }

    void openFile(const QString &path)
    {
        file.setFileName(path);
        // NewOnly makes this fail when the path already exists, so an existing file is never
        // overwritten.
        if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
        constexpr int bufferSize = 16 * 1024;
        auto *buffer = static_cast<unsigned char *>(av.av_malloc(bufferSize));
        if (!buffer)
            fail(QStringLiteral("no memory for the file buffer"), AVERROR(ENOMEM));
        // The 1 makes the context writable, and there is no read callback. The callbacks receive
        // the address of `file`, so this State must stay in place while io exists.
        io = av.avio_alloc_context(buffer, bufferSize, 1, &file, nullptr, &writeToFile, &seekInFile);
        if (!io) {
            // Without a context nothing else owns the buffer, so it is freed before the throw.
            av.av_free(buffer);
            fail(QStringLiteral("no memory for the file writer"), AVERROR(ENOMEM));
        }
    }

    void openEncoder()
    {
        // The "ipod" muxer is MPEG-4 with the M4A brand, what players expect of an .m4a file.
        check(av.avformat_alloc_output_context2(&format, nullptr, "ipod", nullptr), "no MPEG-4 muxer");
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;

        const AVCodec *encoder = av.avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder)
            fail(QStringLiteral("no AAC encoder"));
        codec = av.avcodec_alloc_context3(encoder);
        if (!codec)
            fail(QStringLiteral("no memory for the encoder"), AVERROR(ENOMEM));
        codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec->sample_rate = AacFileWriter::sampleRate;
        av.av_channel_layout_default(&codec->ch_layout, AacFileWriter::channelCount);
        codec->bit_rate = AacFileWriter::bitRate;
        // One tick is one sample, which lets encodeFrame() count timestamps in samples.
        codec->time_base = AVRational{1, AacFileWriter::sampleRate};
        // Such a format keeps the encoder's setup data in its header. The flag must be set before
        // the encoder opens, and the parameters are copied to the stream after that, when the data
        // exists.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(av.avcodec_open2(codec, encoder, nullptr), "cannot open the AAC encoder");

        stream = av.avformat_new_stream(format, nullptr);
        if (!stream)
            fail(QStringLiteral("no memory for the audio track"), AVERROR(ENOMEM));
        stream->time_base = codec->time_base;
        check(av.avcodec_parameters_from_context(stream->codecpar, codec), "unusable encoder parameters");

        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        check(av.swr_alloc_set_opts2(&resampler, &codec->ch_layout, AV_SAMPLE_FMT_FLT, AacFileWriter::sampleRate,
                                  &mono, AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr),
              "cannot set up the resampler");
        check(av.swr_init(resampler), "cannot set up the resampler");
        // Only a starting size: av_audio_fifo_write() enlarges the queue when needed.
        fifo = av.av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, 1, std::max(codec->frame_size, 1024));
        frame = av.av_frame_alloc();
        packet = av.av_packet_alloc();
        if (!fifo || !frame || !packet)
            fail(QStringLiteral("no memory for encoding"), AVERROR(ENOMEM));

        check(av.avformat_write_header(format, nullptr), "cannot write the file header");
        headerWritten = true;
    }

    // Moves every packet the encoder has ready into the file.
    void drainPackets()
    {
        for (;;) {
            const int status = av.avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input; AVERROR_EOF follows the null frame sent
            // by finish(). Both end the loop normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return;
            check(status, "cannot encode the audio");
            // The muxer may choose another time base for the stream when it writes the header, so
            // timestamps are converted from the encoder's.
            av.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av.av_interleaved_write_frame(format, packet); // takes the packet's data
            check(written, "cannot write the audio");
        }
    }

    // Encodes one frame of `count` samples from the queue; the last one may be shorter.
    void encodeFrame(int count)
    {
        // The one frame is used again each time; this drops its old buffer and resets its fields,
        // so all of them are set anew below.
        av.av_frame_unref(frame);
        frame->nb_samples = count;
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = codec->sample_rate;
        check(av.av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout), "cannot describe the frame");
        check(av.av_frame_get_buffer(frame, 0), "no memory for a frame");
        // The queue holds packed floats and the frame planar ones; for the queue's single channel
        // the two layouts are the same, so no conversion is needed.
        if (av.av_audio_fifo_read(fifo, reinterpret_cast<void **>(frame->data), count) != count)
            fail(QStringLiteral("lost samples in the queue"));
        // Frames of 1024 samples get the timestamps 0, 1024, 2048 and so on.
        frame->pts = nextPts;
        nextPts += count;
        check(av.avcodec_send_frame(codec, frame), "cannot encode the audio");
        drainPackets();
    }

    // Resampled output of `count` input samples (none: what the resampler still holds) goes to
    // the queue, and every full frame on to the encoder.
    void queue(const float *samples, int count)
    {
        // An upper bound that includes samples held back from earlier calls, so the output buffer
        // takes all that is ready.
        const int room = av.swr_get_out_samples(resampler, count);
        check(room, "cannot resample the audio");
        resampled.resize(size_t(std::max(room, 1)));
        auto *out = reinterpret_cast<uint8_t *>(resampled.data());
        const auto *in = reinterpret_cast<const uint8_t *>(samples);
        const int converted = av.swr_convert(resampler, &out, room, samples ? &in : nullptr, count);
        check(converted, "cannot resample the audio");
        if (converted > 0) {
            void *planes[] = {resampled.data()};
            if (av.av_audio_fifo_write(fifo, planes, converted) != converted)
                fail(QStringLiteral("no memory for the sample queue"), AVERROR(ENOMEM));
        }
        // The rest waits for the next call: with frames of 1024, 2500 queued samples make two
        // frames and leave 452.
        while (av.av_audio_fifo_size(fifo) >= codec->frame_size)
            encodeFrame(codec->frame_size);
    }
};

AacFileWriter::AacFileWriter(const QString &path, int inputRate)
    : d(std::make_unique<State>())
{
    silenceLibraryLog();
    // Tested before openFile(), so a bad rate creates no file.
    if (inputRate <= 0)
        fail(QStringLiteral("no input sample rate"));
    d->inputRate = inputRate;
    d->openFile(path);
    d->openEncoder();
}

AacFileWriter::~AacFileWriter() = default;

void AacFileWriter::write(const float *samples, qsizetype count)
{
    if (d->finished)
        fail(QStringLiteral("the file is already complete"));
    // In slices the resampler's int counts always hold.
    constexpr qsizetype slice = 1 << 16;
    // 150000 samples go in slices of 65536, 65536 and 18928; a count of 0 does nothing.
    for (qsizetype offset = 0; offset < count; offset += slice) {
        const int n = int(std::min(slice, count - offset));
        d->queue(samples + offset, n);
        // Counted after queue() returns, so a slice that threw is left out.
        d->inputFrames += n;
    }
}

void AacFileWriter::finish()
{
    if (d->finished)
        return;
    // Set before the work, so after a failure here another finish() returns at once and write()
    // refuses more samples.
    d->finished = true;
    d->queue(nullptr, 0);
    // queue() has already encoded the full frames, so less than one frame is left.
    if (const int left = d->av.av_audio_fifo_size(d->fifo); left > 0) {
        // The encoder takes a short last frame only when it says so; otherwise it is padded with silence.
        if (left < d->codec->frame_size && !(d->codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            // With frames of 1024 and 452 samples left, 572 zeros fill the last frame.
            std::vector<float> silence(size_t(d->codec->frame_size - left), 0.0f);
            void *planes[] = {silence.data()};
            d->av.av_audio_fifo_write(d->fifo, planes, int(silence.size()));
        }
        d->encodeFrame(d->av.av_audio_fifo_size(d->fifo));
    }
    // A null frame tells the encoder that no more input comes, so it gives out the packets it
    // still holds.
    check(d->av.avcodec_send_frame(d->codec, nullptr), "cannot complete the encoding");
    d->drainPackets();
    // The trailer needs every packet written first. Its bytes pass through FFmpeg's buffer and
    // then QFile's, so the two are flushed in that order.
    check(d->av.av_write_trailer(d->format), "cannot complete the file");
    d->av.avio_flush(d->io);
    if (!d->file.flush())
        fail(QStringLiteral("cannot write the file: %1").arg(d->file.errorString()));
}

qint64 AacFileWriter::inputFrames() const
{
    return d->inputFrames;
}

double AacFileWriter::inputSeconds() const
{
    // Measured on the input, before resampling and padding: 24000 frames at 48000 Hz are 0.5 s.
    // The constructor refuses a rate of 0, so the division is defined.
    return double(d->inputFrames) / double(d->inputRate);
}
