/*
 * Parses MPEG audio frame headers with the gapless tags behind them, and decodes MP3 streams to
 * interleaved PCM through FFmpeg. ParseHeader does the parsing; the exported call and the decoder
 * both reach it through ParseMp3Header. ProcessData cuts one frame out of the input with FFmpeg's
 * parser, reads its header and tags, loads the gapless counters when a tag gave figures, then
 * decodes, converts, trims and writes the samples. It also stores the raw header and the frame's
 * sample count, which GetCodecInfo and GetNextFrameSize answer from, so those two have nothing to
 * report until a frame has been seen.
 */
#include "core/libraries/ajm/ajm_mp3.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/ffmpeg/ffmpeg.h"

namespace Libraries::Ajm {

namespace {

// Sample rates by version (MPEG-2.5, reserved, MPEG-2, MPEG-1) and index.
constexpr std::array<std::array<std::uint32_t, 4>, 4> SampleRates{{
    {11025, 12000, 8000, 0},
    {0, 0, 0, 0},
    {22050, 24000, 16000, 0},
    {44100, 48000, 32000, 0},
}};

// Bit rates in kbit/s by version and index.
constexpr std::array<std::array<std::uint32_t, 16>, 4> BitRates{{
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 0, 0, 0, 0, 0, 0, 0},
    {},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
}};

constexpr std::uint32_t VersionMpeg1 = 3;
constexpr std::uint32_t ChannelModeMono = 3;
constexpr std::uint32_t LameDecoderDelay = 529;

std::uint32_t ReadBe32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

std::uint16_t ReadBe16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

// `count` bits at bit `position` of `bytes`, most significant first; bits past the end are 0.
std::uint32_t ReadBits(const std::uint8_t* bytes, std::size_t size, std::size_t position,
                       std::uint32_t count) {
    // Each bit is fetched on its own, so a field may straddle bytes. Twelve bits at position 20
    // are the low four bits of byte 2 followed by all of byte 3.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t bit = position + i;
        const std::size_t byte = bit / 8;
        const std::uint32_t set = byte < size ? (bytes[byte] >> (7 - bit % 8)) & 1 : 0;
        value = (value << 1) | set;
    }
    return value;
}

// CRC over the nine bytes ahead of the tag's checksum byte, so the caller must have ten bytes at
// hand. Bits go in from the top down, and the polynomial is applied when the incoming bit equals
// the bit shifted out, the reverse of the common form. With 0xFF as the start and 1 as the first
// bit, the two match and the register becomes 0xFE ^ 0x45 = 0xBB.
std::uint8_t GaplessTagCrc(const std::uint8_t* bytes) {
    std::uint8_t crc = 0xFF;
    for (int i = 0; i < 9; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const std::uint32_t value = (bytes[i] >> bit) & 1;
            const std::uint32_t top = (crc >> 7) & 1;
            crc = static_cast<std::uint8_t>(crc << 1);
            if (value == top) {
                crc ^= 0x45;
            }
        }
    }
    return crc;
}

// `follow_vbri` is false for the frame after a VBRI frame, so that a run of such frames does
// not recurse once per frame.
std::int32_t ParseHeader(const std::uint8_t* buffer, std::uint32_t length, bool parse_tags,
                         AjmMp3FrameInfo* frame, bool layer3_only, bool follow_vbri) {
    // Nothing is written to the record before the header has passed all checks, so a refused
    // header leaves the caller's record as it was.
    if (buffer == nullptr || frame == nullptr || length < 4) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t h = ReadBe32(buffer);
    // The eleven sync bits are the top bits of the word, so a single comparison tests that all of
    // them are set.
    if (h < 0xFFE00000) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t version = (h >> 19) & 3;
    const std::uint32_t layer = (h >> 17) & 3;
    const std::uint32_t protection = (h >> 16) & 1;
    const std::uint32_t bit_rate_index = (h >> 12) & 15;
    const std::uint32_t sample_rate_index = (h >> 10) & 3;
    const std::uint32_t padding = (h >> 9) & 1;
    const std::uint32_t channel_mode = (h >> 6) & 3;
    // The layer field counts downwards: 1 stands for Layer III.
    if (layer3_only && layer != 1) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }
    const std::uint32_t sample_rate = SampleRates[version][sample_rate_index];
    const std::uint32_t kbps = BitRates[version][bit_rate_index];
    // The zero entries of both tables mark reserved versions, reserved rates and bit rate indices
    // 0 and 15. The check has to come before the frame length, which divides by the sample rate.
    if (sample_rate == 0 || kbps == 0) {
        return ORBIS_AJM_ERROR_INVALID_PARAMETER;
    }

    const bool mpeg1 = version == VersionMpeg1;
    const bool mono = channel_mode == ChannelModeMono;
    // Samples per frame / 8 * bit rate / sample rate, rounded down. MPEG-1 at 128 kbit/s and 44100
    // Hz gives 144000 * 128 / 44100 = 417 bytes, or 418 with the padding bit set.
    const std::uint32_t frame_length = (mpeg1 ? 144000 : 72000) * kbps / sample_rate + padding;
    const std::uint32_t samples = mpeg1 ? 1152 : 576;
    *frame = {};
    frame->frame_size = frame_length;
    frame->num_channels = mono ? 1 : 2;
    frame->samples_per_channel = samples;
    frame->bitrate = kbps * 1000;
    frame->sample_rate = sample_rate;
    if (!parse_tags) {
        return ORBIS_OK;
    }
    // The buffer may end before the frame does. Tags are looked for in the part that is both
    // inside the frame and present, and a tag cut short is no error: the basic figures stand and
    // the call still succeeds.
    const std::uint32_t avail = std::min(frame_length, length);
    if (avail < 5) {
        return ORBIS_OK;
    }

    // The end of the frame's audio data: side information, then the main data bits.
    std::size_t position = protection == 0 ? 16 : 0;
    // Skips the side information fields ahead of the first granule, after the 16-bit checksum if
    // there is one. From here `position` counts bits from the end of the four header bytes.
    position += mpeg1 ? (mono ? 18 : 20) : (mono ? 9 : 10);
    const std::uint32_t granules = mpeg1 ? 2 : 1;
    const std::uint32_t channels = mono ? 1 : 2;
    std::size_t main_bits = 0;
    // Each granule and channel has a record of 59 bits (MPEG-1) or 63 bits that opens with the
    // 12-bit length of its main data. For MPEG-1 stereo the side information ends at bit 20 + 4 *
    // 59 = 256, which is 32 bytes.
    for (std::uint32_t g = 0; g < granules * channels; ++g) {
        main_bits += ReadBits(buffer + 4, avail - 4, position, 12);
        position += mpeg1 ? 59 : 63;
    }
    // Rounded up to a whole byte and capped at the available length, so `tag` points at most one
    // past the data. An MPEG-1 stereo frame with no checksum and no main data has its tag at 4 +
    // 32 = 36.
    const std::size_t q = std::min<std::size_t>(4 + (position + main_bits + 7) / 8, avail);
    const std::uint8_t* const tag = buffer + q;

    if (q + 8 <= avail && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0)) {
        // The flags are a big-endian word; the four bits used here are in its last byte.
        const std::uint8_t flags = tag[7];
        std::size_t at = q + 8;
        // Steps over an optional field when its flag is set. False means that the field runs past
        // the available bytes.
        const auto take = [&](std::uint8_t bit, std::size_t size) {
            if ((flags & bit) == 0) {
                return true;
            }
            if (at + size > avail) {
                return false;
            }
            at += size;
            return true;
        };
        // Read before `take` moves past this same field.
        if ((flags & 1) != 0) {
            if (at + 4 > avail) {
                return ORBIS_OK;
            }
            frame->num_frames = ReadBe32(buffer + at);
        }
        // The fields lie in this fixed order, each present only if its flag is set: frame count,
        // byte count, 100-byte seek table, quality. With all four, the LAME part starts 8 + 112 =
        // 120 bytes after the tag.
        if (!take(1, 4) || !take(2, 4) || !take(4, 100) || !take(8, 4)) {
            return ORBIS_OK;
        }
        if (at + 24 <= avail && std::memcmp(buffer + at, "LAME", 4) == 0) {
            const std::uint8_t* const lame = buffer + at;
            // Two 12-bit numbers share three bytes. 0x24 0x04 0xB0 holds a delay of 0x240 = 576
            // and an end padding of 0x4B0 = 1200.
            const std::uint32_t delay = (std::uint32_t{lame[21]} << 4) | (lame[22] >> 4);
            const std::uint32_t end_padding = ((std::uint32_t{lame[22]} & 15) << 8) | lame[23];
            if ((flags & 1) != 0 && frame->num_frames != 0) {
                // Signed 64-bit, because the delay and padding of a damaged tag can exceed the
                // samples and the product can exceed 32 bits; the clamp handles both ends. 100
                // frames of 1152 with the figures above leave 115200 - 1776 = 113424 samples.
                // Without a frame count the total stays 0, which the decoder takes as no limit.
                const std::int64_t total = std::int64_t{frame->num_frames} * samples -
                                           end_padding - delay;
                frame->total_samples =
                    static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, UINT32_MAX));
            }
            // One whole frame and the decoder's own delay come on top of the encoder's: 1152 + 576
            // + 529 = 2257 samples to drop at the start.
            frame->encoder_delay = samples + delay + LameDecoderDelay;
            frame->ofl_type = static_cast<std::uint32_t>(AjmMp3TagType::XingLame);
        }
        return ORBIS_OK;
    }
    if (q + 26 <= avail && std::memcmp(tag, "VBRI", 4) == 0) {
        frame->encoder_delay = ReadBe16(tag + 6);
        frame->ofl_type = static_cast<std::uint32_t>(AjmMp3TagType::Vbri);
        // The following frame can carry a gapless tag that completes this one. It is parsed with
        // `follow_vbri` off, so the nesting stops at one level. If it is missing, too short or
        // invalid, the VBRI figures stand alone.
        if (follow_vbri && frame_length <= length) {
            AjmMp3FrameInfo next{};
            if (ParseHeader(buffer + frame_length, length - frame_length, true, &next, false,
                            false) == ORBIS_OK &&
                next.ofl_type == static_cast<std::uint32_t>(AjmMp3TagType::Gapless)) {
                frame->encoder_delay += next.encoder_delay;
                frame->total_samples = next.total_samples;
                frame->ofl_type = static_cast<std::uint32_t>(AjmMp3TagType::VbriGapless);
            }
        }
        return ORBIS_OK;
    }
    if (q + 10 <= avail) {
        // The gapless tag may start anywhere after the audio data. The first 0xB4 byte decides: if
        // the checksum does not match there, the search ends without a tag. The tag holds the
        // delay at byte 1, the sample total at byte 3 and the checksum at byte 9.
        for (std::size_t m = q; m + 10 <= avail; ++m) {
            if (buffer[m] != 0xB4) {
                continue;
            }
            if (GaplessTagCrc(buffer + m) == buffer[m + 9]) {
                frame->encoder_delay = ReadBe16(buffer + m + 1);
                frame->total_samples = ReadBe32(buffer + m + 3);
                frame->ofl_type = static_cast<std::uint32_t>(AjmMp3TagType::Gapless);
            }
            break;
        }
    }
    return ORBIS_OK;
}

// Yields interleaved formats only, which ProcessData depends on when it reads all channels from
// the frame's first data plane.
AVSampleFormat ToAv(AjmFormatEncoding format) {
    switch (format) {
    case AjmFormatEncoding::S16:
        return AV_SAMPLE_FMT_S16;
    case AjmFormatEncoding::S32:
        return AV_SAMPLE_FMT_S32;
    case AjmFormatEncoding::Float:
        return AV_SAMPLE_FMT_FLT;
    default:
        UNREACHABLE();
    }
}

} // namespace

// Entry for outside callers: starts with `follow_vbri` on, which the nested call for the second
// frame turns off.
std::int32_t ParseMp3Header(const std::uint8_t* buffer, std::uint32_t length, bool parse_tags,
                            AjmMp3FrameInfo* frame, bool layer3_only) {
    return ParseHeader(buffer, length, parse_tags, frame, layer3_only, true);
}

// Refuses layers other than III, unlike ProcessData, which parses with that check off.
std::int32_t sceAjmDecMp3ParseFrame(const std::uint8_t* buffer, std::uint32_t stream_size,
                                    std::int32_t parse_tags, AjmMp3FrameInfo* frame) {
    LOG_TRACE(Lib_Ajm, "called stream_size = {}, parse_tags = {}", stream_size, parse_tags);
    return ParseMp3Header(buffer, stream_size, parse_tags != 0, frame, true);
}

// Failure at any step is an assertion, so the other methods use the context and parser without
// null checks. The resampler stays null until a frame needs conversion. `ff` is kept by reference
// and must outlive the decoder.
AjmMp3Decoder::AjmMp3Decoder(const Ffmpeg::Codecs& ff_, AjmFormatEncoding format_,
                             std::uint32_t codec_flags_)
    : ff(ff_), format(format_), codec_flags(codec_flags_) {
    const AVCodec* const codec = ff.avcodec_find_decoder(AV_CODEC_ID_MP3);
    ASSERT_MSG(codec != nullptr, "Could not find the MP3 decoder");
    context = ff.avcodec_alloc_context3(codec);
    ASSERT_MSG(context != nullptr, "Could not allocate the MP3 codec context");
    parser = ff.av_parser_init(static_cast<int>(codec->id));
    ASSERT_MSG(parser != nullptr, "Could not create the MP3 parser");
    const int error = ff.avcodec_open2(context, codec, nullptr);
    ASSERT_MSG(error >= 0, "Could not open m_codec");
}

AjmMp3Decoder::~AjmMp3Decoder() {
    ff.swr_free(&resampler);
    ff.av_parser_close(parser);
    ff.avcodec_free_context(&context);
}

// Takes no parameters: what the decoder needs to know comes from the frame headers.
void AjmMp3Decoder::Initialize(const void*, std::uint32_t) {}

// Clears the decoder's history for a new stream position. With the header gone, GetCodecInfo
// writes nothing until the next frame is parsed, and GetNextFrameSize gives 0.
void AjmMp3Decoder::Reset() {
    ff.avcodec_flush_buffers(context);
    header.reset();
    frame_samples = 0;
}

void AjmMp3Decoder::GetCodecInfo(void* record) const {
    if (!header) {
        return;
    }
    std::array<std::uint8_t, 10> info{};
    // The word was copied from the stream as bytes, so copying it back restores stream order on
    // any host.
    std::memcpy(info.data(), &*header, 4);
    const std::uint8_t byte1 = info[1];
    const std::uint8_t byte3 = info[3];
    info[4] = byte1 & 1;
    info[5] = (byte3 >> 6) & 3;
    info[6] = (byte3 >> 4) & 3;
    info[7] = (byte3 >> 3) & 1;
    info[8] = (byte3 >> 2) & 1;
    info[9] = byte3 & 3;
    std::memcpy(record, info.data(), info.size());
}

AjmSidebandFormat AjmMp3Decoder::GetInfo() const {
    AjmSidebandFormat info{};
    info.num_channels = static_cast<std::uint32_t>(context->ch_layout.nb_channels);
    info.channel_mask = GetChannelMask(info.num_channels);
    info.sampl_freq = static_cast<std::uint32_t>(context->sample_rate);
    info.sample_encoding = static_cast<std::uint32_t>(format);
    info.bitrate = static_cast<std::uint32_t>(context->bit_rate);
    return info;
}

// Bytes the next frame should yield, taking it to be as long as the last one. With 1152 samples
// and 529 still to skip, 623 remain, which is 2492 bytes for stereo with 2-byte samples. A skip
// longer than the frame gives 0 rather than wrapping around.
std::uint32_t AjmMp3Decoder::GetNextFrameSize(const AjmInstanceGapless& gapless) const {
    std::uint32_t samples =
        frame_samples - std::min<std::uint32_t>(frame_samples, gapless.current.skip_samples);
    if (gapless.init.total_samples != 0) {
        samples = std::min(samples, gapless.current.total_samples);
    }
    return samples * static_cast<std::uint32_t>(context->ch_layout.nb_channels) *
           GetPCMSize(format);
}

AVFrame* AjmMp3Decoder::ConvertAudioFrame(AVFrame* frame) {
    const AVSampleFormat target = ToAv(format);
    // No conversion needed: the source frame itself goes back and the caller still has one frame
    // to free.
    if (frame->format == target) {
        return frame;
    }
    AVFrame* converted = ff.av_frame_alloc();
    int error = converted == nullptr ? AVERROR(ENOMEM) : 0;
    if (error == 0) {
        converted->format = target;
        converted->sample_rate = frame->sample_rate;
        converted->pts = frame->pts;
        converted->pkt_dts = frame->pkt_dts;
        error = ff.av_channel_layout_copy(&converted->ch_layout, &frame->ch_layout);
    }
    if (error == 0) {
        // An existing resampler is set up again rather than replaced, so a change of layout, rate
        // or source format between frames is picked up. Input and output rates are equal, so only
        // the sample format changes.
        error = ff.swr_alloc_set_opts2(
            &resampler, &frame->ch_layout, target, frame->sample_rate, &frame->ch_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    }
    if (error == 0) {
        error = ff.swr_init(resampler);
    }
    if (error == 0) {
        // `converted` has no buffers yet; swr_convert_frame allocates them.
        error = ff.swr_convert_frame(resampler, converted, frame);
    }
    // The source is released on success and on failure alike, so the caller must go on with the
    // returned pointer alone.
    ff.av_frame_free(&frame);
    if (error < 0) {
        LOG_ERROR(Lib_AvPlayer, "Could not convert frame: {}", ff.ErrorText(error));
        ff.av_frame_free(&converted);
        return nullptr;
    }
    return converted;
}

AjmDecoderResult AjmMp3Decoder::ProcessData(std::span<const std::uint8_t>& input,
                                            AjmSparseOutput& output,
                                            AjmInstanceGapless& gapless) {
    AjmDecoderResult result;
    std::uint8_t* data = nullptr;
    int size = 0;
    const int taken =
        ff.av_parser_parse2(parser, context, &data, &size, input.data(),
                            static_cast<int>(input.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    ASSERT_MSG(taken >= 0, "Error while parsing {}", taken);
    // The input moves forward even when no frame came out: the parser keeps the bytes of an
    // unfinished frame and completes it from the next call's input.
    input = input.subspan(std::min<std::size_t>(static_cast<std::size_t>(taken), input.size()));
    if (size < 4) {
        result.result = ORBIS_AJM_RESULT_PARTIAL_INPUT;
        return result;
    }

    // What does not decode ends the job with an error; its bytes stay consumed, so the next
    // job goes on with the frame after it.
    const auto codec_error = [&](std::uint32_t internal) {
        result.result = ORBIS_AJM_RESULT_CODEC_ERROR;
        result.internal_result = internal;
        return result;
    };

    std::uint32_t word = 0;
    std::memcpy(&word, data, 4);
    header = word;
    AjmMp3FrameInfo info{};
    if (ParseMp3Header(data, static_cast<std::uint32_t>(size), true, &info, false) != ORBIS_OK) {
        LOG_ERROR(Lib_Ajm, "Invalid MP3 frame header {:02x} {:02x} {:02x} {:02x}", data[0], data[1],
                  data[2], data[3]);
        header.reset();
        return codec_error(ORBIS_AJM_ERROR_INVALID_PARAMETER);
    }
    frame_samples = info.samples_per_channel;
    // A frame with gapless figures restarts the trimming. `init` keeps the figures as read, while
    // `current` is counted down as samples are dropped and written. Frames without figures leave
    // both alone.
    if (info.encoder_delay != 0 || info.total_samples != 0) {
        gapless.init = {info.total_samples, static_cast<std::uint16_t>(info.encoder_delay), 0};
        gapless.current = gapless.init;
    }

    // A copy: the decoder may read a little past a packet's end, which the job's input may not
    // have.
    AVPacket* packet = ff.av_packet_alloc();
    ASSERT_MSG(packet != nullptr && ff.av_new_packet(packet, size) == 0,
               "Could not allocate a packet");
    std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    packet->pts = parser->pts;
    packet->dts = parser->dts;
    if (parser->key_frame == 1) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    // The decoder holds its own reference to the data, so the packet can be freed whatever the
    // outcome.
    int error = ff.avcodec_send_packet(context, packet);
    ff.av_packet_free(&packet);
    if (error < 0) {
        LOG_ERROR(Lib_Ajm, "Error submitting the packet to the decoder {}", ff.ErrorText(error));
        return codec_error(static_cast<std::uint32_t>(error));
    }

    const std::uint32_t sample_size = GetPCMSize(format);
    // Drains the decoder until it asks for more input, so that the next job's packet can be
    // accepted.
    for (;;) {
        AVFrame* frame = ff.av_frame_alloc();
        ASSERT_MSG(frame != nullptr, "Could not allocate a frame");
        error = ff.avcodec_receive_frame(context, frame);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            ff.av_frame_free(&frame);
            break;
        }
        if (error < 0) {
            ff.av_frame_free(&frame);
            LOG_ERROR(Lib_Ajm, "Error during decoding: {}", ff.ErrorText(error));
            return codec_error(static_cast<std::uint32_t>(error));
        }
        frame = ConvertAudioFrame(frame);
        if (frame == nullptr) {
            return codec_error(0);
        }
        const auto samples = static_cast<std::uint32_t>(frame->nb_samples);
        const auto channels = static_cast<std::uint32_t>(frame->ch_layout.nb_channels);
        const auto context_channels = static_cast<std::uint32_t>(context->ch_layout.nb_channels);
        // The start delay may span several frames. With 2257 to skip and frames of 1152, the first
        // is dropped whole, the second loses 1105 and gives 47, and the third is written in full.
        const std::uint32_t skip = std::min<std::uint32_t>(gapless.current.skip_samples, samples);
        gapless.current.skip_samples =
            static_cast<std::uint16_t>(gapless.current.skip_samples - skip);
        // Counts samples over all channels, while the gapless figures are per channel. Once the
        // remaining total reaches 0 the count does too, which drops the encoder's end padding.
        std::size_t count = std::size_t{samples - skip} * channels;
        if (gapless.init.total_samples != 0) {
            count = std::min<std::size_t>(count,
                                          std::size_t{context_channels} *
                                              gapless.current.total_samples);
        }
        const std::uint8_t* const start =
            frame->data[0] + std::size_t{skip} * channels * sample_size;
        const std::size_t written = output.WriteAs(format, start, count);
        // Freed after the write, as `start` points into the frame's buffer.
        ff.av_frame_free(&frame);
        const auto written_per_channel =
            context_channels == 0 ? 0u : static_cast<std::uint32_t>(written / context_channels);
        // Whatever was decoded but not written counts as skipped, from the start or the end of the
        // frame.
        gapless.current.skipped_samples = static_cast<std::uint16_t>(
            gapless.current.skipped_samples + samples - written_per_channel);
        if (gapless.init.total_samples != 0) {
            // Cannot wrap as long as WriteAs reports no more than `count`, which was capped by
            // this same total.
            gapless.current.total_samples -= written_per_channel;
        }
        ++result.frames_decoded;
        result.samples_written += written_per_channel;
    }
    return result;
}

} // namespace Libraries::Ajm
