/*
 * Feeds AAC bytes to FFmpeg and gives back one frame of 16-bit samples per call, moving the input
 * on by the bytes that frame used. DecodeFrame drives it: ADTS input is cut at the length in its
 * header, while raw input is sent whole and the boundary is learned from the following frame,
 * which is then held for the next call. Both paths meet in Convert, and the stream info and the
 * buffer advance only after it succeeds. A raw stream needs ConfigureRaw before DecodeFrame, since
 * its FFmpeg context is not opened until then.
 */
#include "core/libraries/ajm/aac_stream_decoder.h"

#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "core/ffmpeg/ffmpeg.h"

namespace Libraries::Ajm {

// Frees a frame through the function table it was allocated with, so that table must outlive the
// frame. A default-built FramePtr has a null table, which is not read because unique_ptr runs its
// deleter for non-null frames only.
struct AacFrameDeleter {
    const Ffmpeg::Codecs* ff;
    void operator()(AVFrame* frame) const {
        ff->av_frame_free(&frame);
    }
};
using FramePtr = std::unique_ptr<AVFrame, AacFrameDeleter>;

namespace {

FramePtr NewFrame(const Ffmpeg::Codecs& ff) {
    return FramePtr{ff.av_frame_alloc(), AacFrameDeleter{&ff}};
}

constexpr std::uint32_t AdtsHeaderSize = 7;

// Length of the ADTS frame whose header starts at `at`, or 0 when no valid header is there.
std::uint32_t AdtsFrameLength(const std::uint8_t* at) {
    // The mask 0xF6 ignores bit 3 (MPEG version) and bit 0 (no checksum) and wants both layer bits
    // zero: 0xF1 and 0xF9 pass, 0xFB does not.
    if (at[0] != 0xFF || (at[1] & 0xF6) != 0xF0) {
        return 0;
    }
    // The 13-bit length counts the header too. Bytes 3 to 5 of 0x80, 0x2E, 0x7F give 0 | 368 | 3 =
    // 371.
    const std::uint32_t length = ((at[3] & 0x3u) << 11) | (at[4] << 3) | (at[5] >> 5);
    // A clear bit 0 means a two-byte checksum follows, for a header of 9 bytes. A length that
    // leaves no payload is taken as a chance match of the sync bits.
    const std::uint32_t header = (at[1] & 1) != 0 ? AdtsHeaderSize : AdtsHeaderSize + 2;
    return length > header ? length : 0;
}

} // namespace

struct AacStreamDecoder::Impl {
    Impl(const Ffmpeg::Codecs& ff_, AacTransport transport_) : ff{ff_}, transport{transport_} {}

    const Ffmpeg::Codecs& ff;
    AacTransport transport;
    AVCodecContext* context = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    std::span<const std::uint8_t> buffer;

    // Raw access units carry no length: the decoder reports where each one ended only once it
    // has started the next, so one decoded frame may wait here together with the packet bytes
    // from its start on.
    FramePtr ahead;
    std::vector<std::uint8_t> ahead_bytes;
    FramePtr spare;
    // Raw transport only: the last packet's bytes from the current frame's start on, from which
    // ahead_bytes is cut.
    std::vector<std::uint8_t> packet_bytes;

    // The converter's input as last configured.
    int converted_format = -1;
    int converted_rate = 0;
    AVChannelLayout converted_layout{};

    // Runs before the frame members are destroyed. That order works because an AVFrame holds its
    // own references to its data and does not need the codec context.
    ~Impl() {
        ff.av_channel_layout_uninit(&converted_layout);
        ff.swr_free(&resampler);
        ff.av_packet_free(&packet);
        ff.avcodec_free_context(&context);
    }

    // Replaces the context with a newly opened one. On failure a context that is allocated but not
    // open can remain, so the caller has to free it or drop the whole Impl.
    bool OpenContext(std::span<const std::uint8_t> extradata) {
        const AVCodec* const codec = ff.avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) {
            return false;
        }
        ff.avcodec_free_context(&context);
        context = ff.avcodec_alloc_context3(codec);
        if (context == nullptr) {
            return false;
        }
        if (!extradata.empty()) {
            // The context frees its extradata with FFmpeg's own allocator, so it must come from
            // there. The zeroed padding is required because FFmpeg's bit readers may read past the
            // end.
            context->extradata = static_cast<std::uint8_t*>(
                ff.av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (context->extradata == nullptr) {
                return false;
            }
            std::memcpy(context->extradata, extradata.data(), extradata.size());
            context->extradata_size = static_cast<int>(extradata.size());
        }
        return ff.avcodec_open2(context, codec, nullptr) == 0;
    }

    int Send(std::span<const std::uint8_t> bytes) {
        if (transport == AacTransport::Raw) {
            // The caller's buffer may be gone by the next call, so the bytes needed to recognise a
            // continued stream are copied here.
            packet_bytes.assign(bytes.begin(), bytes.end());
        }
        ff.av_packet_unref(packet);
        if (const int error = ff.av_new_packet(packet, static_cast<int>(bytes.size())); error < 0) {
            return error;
        }
        std::memcpy(packet->data, bytes.data(), bytes.size());
        return ff.avcodec_send_packet(context, packet);
    }

    // Converts to interleaved 16-bit; the sample count, or a negative error.
    int Convert(const AVFrame* frame, std::int16_t* pcm, std::uint32_t capacity) {
        const int channels = frame->ch_layout.nb_channels;
        // The capacity counts samples of all channels together: 1024 samples in stereo need 2048.
        // The product is taken in 64 bits so that it cannot wrap below the capacity.
        if (channels <= 0 ||
            static_cast<std::uint64_t>(frame->nb_samples) * channels > capacity) {
            return AVERROR(ENOBUFS);
        }
        // The converter is kept between frames and rebuilt only when the format, rate or layout
        // changes, as when a stream turns from mono to stereo.
        if (resampler == nullptr || frame->format != converted_format ||
            frame->sample_rate != converted_rate ||
            ff.av_channel_layout_compare(&frame->ch_layout, &converted_layout) != 0) {
            ff.swr_free(&resampler);
            // This FFmpeg takes the layouts without const; it does not change them.
            AVChannelLayout* const layout = const_cast<AVChannelLayout*>(&frame->ch_layout);
            int error = ff.swr_alloc_set_opts2(
                &resampler, layout, AV_SAMPLE_FMT_S16, frame->sample_rate, layout,
                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            if (error >= 0) {
                error = ff.swr_init(resampler);
            }
            if (error < 0) {
                // With the pointer null again, the next frame tries a new setup instead of using a
                // half-configured converter.
                ff.swr_free(&resampler);
                return error;
            }
            converted_format = frame->format;
            converted_rate = frame->sample_rate;
            ff.av_channel_layout_uninit(&converted_layout);
            ff.av_channel_layout_copy(&converted_layout, &frame->ch_layout);
        }
        auto* out = reinterpret_cast<std::uint8_t*>(pcm);
        // Input and output rates are equal, so room for nb_samples per channel is enough and no
        // samples stay behind in the converter.
        return ff.swr_convert(resampler, &out, frame->nb_samples,
                              const_cast<const std::uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    }
};

std::unique_ptr<AacStreamDecoder> AacStreamDecoder::Open(const Ffmpeg::Codecs& ff,
                                                         AacTransport transport) {
    auto impl = std::make_unique<Impl>(ff, transport);
    impl->packet = ff.av_packet_alloc();
    if (impl->packet == nullptr) {
        return nullptr;
    }
    // Raw access units need their configuration before the decoder can open.
    if (transport == AacTransport::Adts && !impl->OpenContext({})) {
        LOG_ERROR(Lib_Ajm, "Could not open the AAC decoder");
        return nullptr;
    }
    return std::unique_ptr<AacStreamDecoder>{new AacStreamDecoder(std::move(impl))};
}

AacStreamDecoder::AacStreamDecoder(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

AacStreamDecoder::~AacStreamDecoder() = default;

// A frame decoded ahead belongs to the old configuration and is dropped first.
std::uint32_t AacStreamDecoder::ConfigureRaw(std::span<const std::uint8_t> config) {
    impl->ahead.reset();
    if (!impl->OpenContext(config)) {
        // DecodeFrame takes a null context as not configured and returns EINVAL, so a context that
        // failed to open must not stay.
        impl->ff.avcodec_free_context(&impl->context);
        return static_cast<std::uint32_t>(AVERROR_INVALIDDATA);
    }
    return 0;
}

// Restarts the byte count but keeps the decoder's history and the frame decoded ahead, so a caller
// may clear and refill before each frame without breaking the stream.
void AacStreamDecoder::ClearBuffer() {
    impl->buffer = {};
    info.num_total_bytes = 0;
}

// Replaces the view and appends nothing: bytes left from before must be part of the new data.
void AacStreamDecoder::Fill(std::span<const std::uint8_t> data) {
    impl->buffer = data;
}

// Errors are negative FFmpeg codes cast to unsigned, so they cannot collide with NotEnoughBits. On
// any nonzero result the buffer and the stream info stay as they were.
std::uint32_t AacStreamDecoder::DecodeFrame(std::int16_t* pcm, std::uint32_t capacity) {
    Impl& d = *impl;
    const Ffmpeg::Codecs& ff = d.ff;
    if (d.context == nullptr) {
        return static_cast<std::uint32_t>(AVERROR(EINVAL));
    }
    const std::span<const std::uint8_t> buffer = d.buffer;
    FramePtr frame;
    std::uint32_t consumed = 0;

    if (d.transport == AacTransport::Adts) {
        // Bytes before the first frame header are passed over, as a sync search does.
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        // The bound keeps all seven header bytes inside the buffer; with fewer than seven bytes
        // the loop does not run and length stays 0.
        for (; start + AdtsHeaderSize <= buffer.size(); ++start) {
            length = AdtsFrameLength(buffer.data() + start);
            if (length != 0) {
                break;
            }
        }
        // Covers both no header found and a header whose frame runs past the end. Nothing has been
        // sent yet, so the caller can come back with more bytes.
        if (length == 0 || length > buffer.size() - start) {
            return NotEnoughBits;
        }
        if (const int error = d.Send(buffer.subspan(start, length)); error < 0) {
            return static_cast<std::uint32_t>(error);
        }
        frame = std::move(d.spare);
        if (!frame) {
            frame = NewFrame(ff);
        }
        if (const int error = ff.avcodec_receive_frame(d.context, frame.get()); error < 0) {
            return static_cast<std::uint32_t>(error);
        }
        consumed = start + length;
    } else {
        std::uint32_t left_at_frame = 0;
        if (d.ahead) {
            // The frame decoded ahead is ours only if the buffer continues the same bytes.
            if (buffer.size() >= d.ahead_bytes.size() &&
                std::memcmp(buffer.data(), d.ahead_bytes.data(), d.ahead_bytes.size()) == 0) {
                frame = std::move(d.ahead);
                // Only the bytes of the packet already sent count here, even if the new buffer is
                // longer: 600 matching bytes in a buffer of 900 give 600.
                left_at_frame = static_cast<std::uint32_t>(d.ahead_bytes.size());
                d.packet_bytes.swap(d.ahead_bytes);
            } else {
                d.ahead.reset();
                // The decoder may still hold the rest of the old packet, whose frames would
                // otherwise come out before those of the new data.
                ff.avcodec_flush_buffers(d.context);
            }
        }
        if (!frame) {
            if (buffer.empty()) {
                return NotEnoughBits;
            }
            if (const int error = d.Send(buffer); error < 0) {
                return static_cast<std::uint32_t>(error);
            }
            frame = NewFrame(ff);
            const int error = ff.avcodec_receive_frame(d.context, frame.get());
            if (error == AVERROR(EAGAIN)) {
                return NotEnoughBits;
            }
            if (error < 0) {
                return static_cast<std::uint32_t>(error);
            }
            left_at_frame = static_cast<std::uint32_t>(buffer.size());
        }
        // The next frame of the same packet tells where this one ended.
        FramePtr next = NewFrame(ff);
        const int error = ff.avcodec_receive_frame(d.context, next.get());
        if (error == 0 && next->pkt_size > 0 &&
            static_cast<std::uint32_t>(next->pkt_size) < left_at_frame) {
            // pkt_size is used as the bytes from the next frame's start to the packet's end. With
            // 1000 bytes sent and 600 reported, this frame took 400, and the last 600 bytes are
            // kept to compare with the next buffer.
            consumed = left_at_frame - static_cast<std::uint32_t>(next->pkt_size);
            const auto tail = d.packet_bytes.size() - static_cast<std::size_t>(next->pkt_size);
            d.ahead_bytes.assign(d.packet_bytes.begin() + static_cast<std::ptrdiff_t>(tail),
                                 d.packet_bytes.end());
            d.ahead = std::move(next);
        } else {
            if (error != 0 && error != AVERROR(EAGAIN)) {
                LOG_WARNING(Lib_Ajm, "Access unit after a decoded one failed: the rest of the "
                                     "input counts as consumed");
            }
            consumed = left_at_frame;
        }
    }

    const int samples = d.Convert(frame.get(), pcm, capacity);
    // Kept for the next frame, so that no frame is allocated per call.
    const auto keep = [&] {
        ff.av_frame_unref(frame.get());
        d.spare = std::move(frame);
    };
    if (samples < 0) {
        d.ahead.reset();
        keep();
        return static_cast<std::uint32_t>(samples);
    }
    // With spectral band replication the output has twice the core coder's samples: 2048 per
    // channel come from a core frame of 1024.
    const bool sbr =
        d.context->profile == FF_PROFILE_AAC_HE || d.context->profile == FF_PROFILE_AAC_HE_V2;
    info.sample_rate = frame->sample_rate;
    info.frame_size = frame->nb_samples;
    info.num_channels = frame->ch_layout.nb_channels;
    info.aac_samples_per_frame = sbr ? frame->nb_samples / 2 : frame->nb_samples;
    // FFmpeg's profiles are the audio object type less one: 1 (LC) gives 2, 4 (HE) gives 5, 28 (HE
    // v2) gives 29. An unknown, negative profile counts as LC.
    info.aot = d.context->profile >= 0 ? d.context->profile + 1 : 2;
    info.ext_aot = 0;
    // Rate of this frame alone: 371 bytes, 48000 Hz and 1024 samples give 139125 bits per second.
    // The 64-bit product matters, as 12000 bytes at 48000 Hz would already pass 32 bits.
    info.bit_rate = frame->nb_samples > 0
                        ? static_cast<std::uint32_t>(std::uint64_t{consumed} * 8 *
                                                     static_cast<std::uint64_t>(frame->sample_rate) /
                                                     static_cast<std::uint64_t>(frame->nb_samples))
                        : 0;
    info.num_total_bytes += consumed;
    // Leaves the view at the next frame, so DecodeFrame can be called again without a new Fill.
    d.buffer = buffer.subspan(consumed);
    keep();
    return 0;
}

} // namespace Libraries::Ajm
