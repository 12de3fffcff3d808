// FFmpeg, loaded on first use. The codec manager, the AV player and the video decoders reach its
// functions through the tables here, so a run that plays no media never maps its libraries (and
// the hundred-odd libraries they bring). Each library is opened by the versioned name the
// program was built against. When one is missing or lacks an entry point, the first use logs
// one line naming it and that use, like every later one, gets no table. Once FFmpeg is loaded
// its own messages go to our log.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

#include "common/logging/log.h"

namespace Ffmpeg {

// The entry points, by library. X(name) once per function.
#define ORVANE_FFMPEG_AVUTIL(X)                                                                    \
    X(av_channel_layout_compare)                                                                   \
    X(av_channel_layout_copy)                                                                      \
    X(av_channel_layout_uninit)                                                                    \
    X(av_dict_free)                                                                                \
    X(av_dict_get)                                                                                 \
    X(av_dict_set)                                                                                 \
    X(av_frame_alloc)                                                                              \
    X(av_frame_free)                                                                               \
    X(av_frame_get_buffer)                                                                         \
    X(av_frame_unref)                                                                              \
    X(av_free)                                                                                     \
    X(av_freep)                                                                                    \
    X(av_get_bytes_per_sample)                                                                     \
    X(av_get_media_type_string)                                                                    \
    X(av_log_format_line2)                                                                         \
    X(av_log_get_level)                                                                            \
    X(av_log_set_callback)                                                                         \
    X(av_malloc)                                                                                   \
    X(av_mallocz)                                                                                  \
    X(av_rescale_q)                                                                                \
    X(av_sample_fmt_is_planar)                                                                     \
    X(av_strerror)
#define ORVANE_FFMPEG_AVCODEC(X)                                                                   \
    X(av_new_packet)                                                                               \
    X(av_packet_alloc)                                                                             \
    X(av_packet_free)                                                                              \
    X(av_packet_unref)                                                                             \
    X(av_parser_close)                                                                             \
    X(av_parser_init)                                                                              \
    X(av_parser_parse2)                                                                            \
    X(avcodec_alloc_context3)                                                                      \
    X(avcodec_find_decoder)                                                                        \
    X(avcodec_flush_buffers)                                                                       \
    X(avcodec_free_context)                                                                        \
    X(avcodec_open2)                                                                               \
    X(avcodec_parameters_to_context)                                                               \
    X(avcodec_receive_frame)                                                                       \
    X(avcodec_send_packet)
#define ORVANE_FFMPEG_SWRESAMPLE(X)                                                                \
    X(swr_alloc_set_opts2)                                                                         \
    X(swr_convert)                                                                                 \
    X(swr_convert_frame)                                                                           \
    X(swr_free)                                                                                    \
    X(swr_init)
#define ORVANE_FFMPEG_AVFORMAT(X)                                                                  \
    X(av_read_frame)                                                                               \
    X(avformat_alloc_context)                                                                      \
    X(avformat_close_input)                                                                        \
    X(avformat_find_stream_info)                                                                   \
    X(avformat_free_context)                                                                       \
    X(avformat_open_input)                                                                         \
    X(avformat_seek_file)                                                                          \
    X(avio_alloc_context)                                                                          \
    X(avio_context_free)                                                                           \
    X(avio_open2)                                                                                  \
    X(avio_seek)
#define ORVANE_FFMPEG_SWSCALE(X)                                                                   \
    X(sws_freeContext)                                                                             \
    X(sws_getCachedContext)                                                                        \
    X(sws_scale)

#define ORVANE_FFMPEG_ENTRY(name) decltype(&::name) name = nullptr;

// libavutil, libavcodec and libswresample: decoding and sample conversion.
struct Codecs {
    ORVANE_FFMPEG_AVUTIL(ORVANE_FFMPEG_ENTRY)
    ORVANE_FFMPEG_AVCODEC(ORVANE_FFMPEG_ENTRY)
    ORVANE_FFMPEG_SWRESAMPLE(ORVANE_FFMPEG_ENTRY)

    // av_err2str without the macro, whose inline helper calls libavutil directly.
    std::string ErrorText(int error) const;
};

// libavformat and libswscale on top of the codecs: reading media files and converting pictures.
struct Media {
    const Codecs* codecs = nullptr;
    ORVANE_FFMPEG_AVFORMAT(ORVANE_FFMPEG_ENTRY)
    ORVANE_FFMPEG_SWSCALE(ORVANE_FFMPEG_ENTRY)
};

#undef ORVANE_FFMPEG_ENTRY

// Any thread. Loads the codec libraries once; null when one cannot be used. The first failing
// call logs the library and the reason in `log_class` (the caller's library).
const Codecs* LoadCodecs(Common::Log::Class log_class);
// Any thread. Loads the codec libraries and the media ones once; null when one cannot be used,
// logged as above.
const Media* LoadMedia(Common::Log::Class log_class);

namespace Detail {
// The versioned file names opened, in load order: libavutil, libavcodec, libswresample,
// libavformat, libswscale.
struct Names {
    const char* avutil;
    const char* avcodec;
    const char* swresample;
    const char* avformat;
    const char* swscale;
};
// The names the program was built against.
Names BuiltNames();
// For tests, before the first load: open these names instead.
void UseNames(const Names& names);
} // namespace Detail

} // namespace Ffmpeg
