#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <QString>

// The functions of FFmpeg's libraries that voice notes use (AacFileWriter, AudioFileReader), from
// libraries loaded at the first voice note that is recorded or measured rather than with the
// application: with the hundred libraries they depend on they would otherwise be mapped and
// relocated at every start, which costs the first frame about 140 ms and 14 MiB, though most
// sessions never touch audio. Each function is looked up once by its name and keeps the type its
// header gives it, so a call through this table is checked as a direct call is.
#define K9_FFMPEG_AVUTIL_FUNCTIONS(F)                                                                                  \
    F(av_strerror) F(av_log_set_level) F(av_malloc) F(av_free) F(av_freep) F(av_channel_layout_default)               \
    F(av_channel_layout_copy) F(av_frame_alloc) F(av_frame_free) F(av_frame_unref) F(av_frame_get_buffer)              \
    F(av_audio_fifo_alloc) F(av_audio_fifo_free) F(av_audio_fifo_read) F(av_audio_fifo_write) F(av_audio_fifo_size)   \
    F(av_sample_fmt_is_planar) F(av_get_packed_sample_fmt)
#define K9_FFMPEG_SWRESAMPLE_FUNCTIONS(F)                                                                              \
    F(swr_alloc_set_opts2) F(swr_init) F(swr_get_out_samples) F(swr_convert) F(swr_free)
#define K9_FFMPEG_AVCODEC_FUNCTIONS(F)                                                                                 \
    F(avcodec_find_encoder) F(avcodec_alloc_context3) F(avcodec_free_context) F(avcodec_open2)                         \
    F(avcodec_parameters_from_context) F(avcodec_parameters_to_context) F(avcodec_send_frame)                          \
    F(avcodec_receive_packet) F(avcodec_send_packet) F(avcodec_receive_frame) F(av_packet_alloc) F(av_packet_free)     \
    F(av_packet_unref) F(av_packet_rescale_ts)
#define K9_FFMPEG_AVFORMAT_FUNCTIONS(F)                                                                                \
    F(avformat_alloc_output_context2) F(avformat_new_stream) F(avformat_write_header) F(av_interleaved_write_frame)    \
    F(av_write_trailer) F(avformat_free_context) F(avio_alloc_context) F(avio_context_free) F(avio_flush)              \
    F(avformat_alloc_context) F(avformat_open_input) F(avformat_find_stream_info) F(av_find_best_stream)               \
    F(av_read_frame) F(avformat_close_input)

struct FfmpegLibraries {
#define K9_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    K9_FFMPEG_AVUTIL_FUNCTIONS(K9_FFMPEG_MEMBER)
    K9_FFMPEG_SWRESAMPLE_FUNCTIONS(K9_FFMPEG_MEMBER)
    K9_FFMPEG_AVCODEC_FUNCTIONS(K9_FFMPEG_MEMBER)
    K9_FFMPEG_AVFORMAT_FUNCTIONS(K9_FFMPEG_MEMBER)
#undef K9_FFMPEG_MEMBER

    // The libraries of the major versions this build was compiled against, loaded with every
    // function on first use, once per process; later calls give the same outcome. Null with `error`
    // saying what is missing when a library or a function is not there. Any thread.
    static const FfmpegLibraries *load(QString &error);
};
