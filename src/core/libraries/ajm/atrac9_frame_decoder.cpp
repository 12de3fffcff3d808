/*
 * Decodes ATRAC9 through FFmpeg one superframe at a time and hands it out frame by frame in the
 * sample format asked for. InitDecoder must succeed first: it unpacks the configuration bytes,
 * opens the decoder and fills the codec info that sizes all later work. Decode sends a superframe
 * to FFmpeg when `next_frame` is 0, then converts one frame's slice of the result on each call and
 * advances that index. Restart sets the index back to 0 and flushes the decoder but keeps the
 * configuration.
 */
#include "core/libraries/ajm/atrac9_frame_decoder.h"

#include <cstring>
#include <vector>

#include "core/ffmpeg/ffmpeg.h"

namespace Libraries::Ajm {

namespace {

// log2 of the samples per frame, by sampling-rate index.
constexpr std::array<std::uint8_t, 16> FrameSamplesLog2{6, 6, 7, 7, 7, 8, 8, 8,
                                                        6, 6, 7, 7, 7, 8, 8, 8};
// The version word ahead of the configuration bytes in the decoder's extra data.
constexpr std::uint32_t ExtradataVersion = 2;
// The version word and the four configuration bytes fill the first eight bytes; the other four
// stay zero from the allocation.
constexpr int ExtradataSize = 12;

AVSampleFormat ToAv(Atrac9SampleFormat format, bool planar) {
    switch (format) {
    case Atrac9SampleFormat::S16:
        return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    case Atrac9SampleFormat::S32:
        return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    case Atrac9SampleFormat::Float:
    default:
        return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    }
}

} // namespace

// All FFmpeg state of one configuration. InitDecoder replaces the whole object, so nothing carries
// over from an earlier stream, converters included.
struct Atrac9FrameDecoder::Impl {
    explicit Impl(const Ffmpeg::Codecs& ff_) : ff{ff_} {}

    const Ffmpeg::Codecs& ff;
    // Null until InitDecoder has created it; Decode and Restart test this to see whether there is
    // a decoder.
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* superframe = nullptr;
    // One converter per output variant, made on first use.
    std::array<SwrContext*, 6> converters{};
    // The frame of the decoded superframe handed out next; 0 decodes a new superframe.
    std::uint32_t next_frame = 0;

    ~Impl() {
        // The FFmpeg free functions accept null objects, so a partly set up or never used Impl is
        // released the same way.
        for (SwrContext*& converter : converters) {
            ff.swr_free(&converter);
        }
        ff.av_frame_free(&superframe);
        ff.av_packet_free(&packet);
        ff.avcodec_free_context(&context);
    }

    // The source side is read from the decoded superframe, so one must be present on first use.
    // `slot` has to identify `target`, since a cached converter is returned without comparing
    // formats. A failed setup leaves the slot null, and the next call tries again.
    SwrContext* Converter(AVSampleFormat target, std::size_t slot) {
        SwrContext*& converter = converters[slot];
        if (converter == nullptr) {
            AVChannelLayout* const layout = &superframe->ch_layout;
            if (ff.swr_alloc_set_opts2(&converter, layout, target, superframe->sample_rate, layout,
                                       static_cast<AVSampleFormat>(superframe->format),
                                       superframe->sample_rate, 0, nullptr) < 0 ||
                ff.swr_init(converter) < 0) {
                ff.swr_free(&converter);
            }
        }
        return converter;
    }
};

Atrac9FrameDecoder::Atrac9FrameDecoder(const Ffmpeg::Codecs& ff_)
    : ff(ff_), impl(std::make_unique<Impl>(ff_)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
Atrac9FrameDecoder::~Atrac9FrameDecoder() = default;

int Atrac9FrameDecoder::InitDecoder(const std::array<std::uint8_t, 4>& config) {
    impl = std::make_unique<Impl>(ff);
    info = {};
    // The last three configuration bytes as one 24-bit number, from the top: 4 bits of sampling
    // index, 3 of channel configuration, one not read here, 11 of frame bytes less one, 2 of log2
    // frames. 0x72 0x0B 0xF0 gives index 7, channel configuration 1, 96 bytes per frame and 4
    // frames, so a superframe of 384 bytes.
    const std::uint32_t bits =
        (std::uint32_t{config[1]} << 16) | (std::uint32_t{config[2]} << 8) | config[3];
    const std::uint32_t sampling_index = bits >> 20;
    const std::uint32_t channel_config = (bits >> 17) & 0x7;
    const std::uint32_t frame_bytes = ((bits >> 5) & 0x7FF) + 1;
    const std::uint32_t frames = 1u << ((bits >> 3) & 0x3);

    const AVCodec* const codec = ff.avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
    if (codec == nullptr) {
        return AVERROR_DECODER_NOT_FOUND;
    }
    AVCodecContext* const context = ff.avcodec_alloc_context3(codec);
    impl->context = context;
    impl->packet = ff.av_packet_alloc();
    impl->superframe = ff.av_frame_alloc();
    if (context == nullptr || impl->packet == nullptr || impl->superframe == nullptr) {
        return AVERROR(ENOMEM);
    }
    // Comes from FFmpeg's allocator because avcodec_free_context frees it with the context. The
    // padding is required, since FFmpeg may read past the stated size.
    context->extradata =
        static_cast<std::uint8_t*>(ff.av_mallocz(ExtradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context->extradata == nullptr) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(context->extradata, &ExtradataVersion, sizeof(ExtradataVersion));
    std::memcpy(context->extradata + 4, config.data(), config.size());
    context->extradata_size = ExtradataSize;
    context->block_align = static_cast<int>(frame_bytes * frames);
    if (const int error = ff.avcodec_open2(context, codec, nullptr); error < 0) {
        // Frees and nulls the context, so a later Decode reports an error instead of using a
        // decoder that was not opened.
        ff.avcodec_free_context(&impl->context);
        return error;
    }
    // Filled in after the decoder has opened, so a failure above leaves the info all zero.
    info.channels = static_cast<std::uint32_t>(context->ch_layout.nb_channels);
    info.channel_config_index = channel_config;
    info.sampling_rate = static_cast<std::uint32_t>(context->sample_rate);
    info.superframe_size = frame_bytes * frames;
    info.frames_in_superframe = frames;
    // Index 7 maps to 8, which is 256 samples per frame.
    info.frame_samples = 1u << FrameSamplesLog2[sampling_index];
    info.config_data = config;
    return 0;
}

int Atrac9FrameDecoder::Decode(const std::uint8_t* input, std::uint32_t length, void* pcm,
                               Atrac9SampleFormat format, bool planar, std::uint32_t* bytes_used) {
    *bytes_used = 0;
    Impl& d = *impl;
    const Ffmpeg::Codecs& ff = d.ff;
    if (d.context == nullptr) {
        return AVERROR(EINVAL);
    }
    // Input is read at the start of a superframe only, and must then hold all of it, although the
    // call reports just one frame's share as used. The later calls convert what is already decoded
    // and do not look at `input` or `length`.
    if (d.next_frame == 0) {
        if (length < info.superframe_size) {
            return AVERROR(ENODATA);
        }
        ff.av_packet_unref(d.packet);
        if (const int error = ff.av_new_packet(d.packet, static_cast<int>(info.superframe_size));
            error < 0) {
            return error;
        }
        std::memcpy(d.packet->data, input, info.superframe_size);
        ff.av_frame_unref(d.superframe);
        int error = ff.avcodec_send_packet(d.context, d.packet);
        if (error >= 0) {
            error = ff.avcodec_receive_frame(d.context, d.superframe);
        }
        // `next_frame` is still 0 here, so after an error the next call starts with a new
        // superframe.
        if (error < 0) {
            return error;
        }
        // The slices taken below rely on this exact count; a shorter frame would put the later
        // ones outside the buffer.
        if (static_cast<std::uint32_t>(d.superframe->nb_samples) !=
            info.frame_samples * info.frames_in_superframe) {
            ff.av_frame_unref(d.superframe);
            return AVERROR_INVALIDDATA;
        }
    }

    const AVSampleFormat target = ToAv(format, planar);
    // S16, S32 and Float take slots 0, 2 and 4, with the planar variants one higher. The order of
    // the enum and the size of `converters` belong together.
    SwrContext* const converter =
        d.Converter(target, static_cast<std::size_t>(format) * 2 + (planar ? 1 : 0));
    if (converter == nullptr) {
        return AVERROR(EINVAL);
    }
    const std::uint32_t channels = info.channels;
    const std::uint32_t samples = info.frame_samples;
    const std::size_t source_size = static_cast<std::size_t>(
        ff.av_get_bytes_per_sample(static_cast<AVSampleFormat>(d.superframe->format)));
    const bool source_planar =
        ff.av_sample_fmt_is_planar(static_cast<AVSampleFormat>(d.superframe->format)) != 0;
    std::vector<const std::uint8_t*> in(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Start of this frame within the superframe. Frame 2 of 256 planar float samples begins 2
        // * 256 * 4 = 2048 bytes into each channel's plane; interleaved data needs the channel
        // count as a further factor.
        const std::size_t offset =
            source_planar ? std::size_t{d.next_frame} * samples * source_size
                          : std::size_t{d.next_frame} * samples * channels * source_size;
        in[c] = d.superframe->extended_data[source_planar ? c : 0] + offset;
    }
    const std::size_t target_size = static_cast<std::size_t>(ff.av_get_bytes_per_sample(target));
    std::vector<std::uint8_t*> out(planar ? channels : 1);
    for (std::size_t c = 0; c < out.size(); ++c) {
        // Planar output puts the channels back to back in `pcm`: with 256 samples of 16 bits,
        // channel 1 starts at byte 512. Interleaved output uses a single pointer.
        out[c] = static_cast<std::uint8_t*>(pcm) + c * samples * target_size;
    }
    // Equal rates and equal counts on both sides, so no samples are held back for the next call.
    // On failure the index does not move and no bytes are reported.
    if (const int converted = ff.swr_convert(converter, out.data(), static_cast<int>(samples),
                                             in.data(), static_cast<int>(samples));
        converted < 0) {
        return converted;
    }

    // Every frame of the superframe takes an equal share of its bytes.
    *bytes_used = info.superframe_size / info.frames_in_superframe;
    // Wraps to 0 after the last frame, which makes the next call decode a new superframe.
    d.next_frame = (d.next_frame + 1) % info.frames_in_superframe;
    return 0;
}

void Atrac9FrameDecoder::Restart() {
    Impl& d = *impl;
    d.next_frame = 0;
    if (d.context != nullptr) {
        d.ff.avcodec_flush_buffers(d.context);
    }
}

} // namespace Libraries::Ajm
