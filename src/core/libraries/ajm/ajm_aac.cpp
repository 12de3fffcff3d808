/*
 * Decodes AAC jobs one frame at a time and writes the samples in the instance's format, trimmed
 * for gapless playback. Initialize stores the stream's configuration and calls Reset, which builds
 * a new AacStreamDecoder; without one, ProcessData only reports an error. ProcessData lets that
 * decoder fill pcm, moves the input on, drops the start-up frames, then cuts and converts what is
 * left. The info methods read the stream info of the last decoded frame, so they have little to
 * report before the first one.
 */
#include "core/libraries/ajm/ajm_aac.h"

#include <algorithm>

#include "core/libraries/ajm/aac_stream_decoder.h"

namespace Libraries::Ajm {

namespace {

// Indexed by channel count, giving AAC's channel configuration. A count of 0 is treated as stereo,
// and 7 and 8 channels map to 11 and 12 because the configuration number stops matching the count
// there.
constexpr std::array<std::uint32_t, 9> ChannelConfigurations{2, 1, 2, 3, 4, 5, 6, 11, 12};
constexpr std::uint32_t SamplingIndices = 12;

} // namespace

// The staging buffers have the size of pcm, so whatever part of a frame is left after trimming
// fits in them after conversion.
AjmAacDecoder::AjmAacDecoder(const Ffmpeg::Codecs& ff_, AjmFormatEncoding format_,
                             std::uint32_t codec_flags_, std::uint32_t channels_)
    : ff(ff_), format(format_), codec_flags(codec_flags_), channels(channels_), pcm(PcmSamples),
      float_staging(PcmSamples), s32_staging(PcmSamples) {
    skip_frames = (codec_flags & 0x2) != 0 ? 0 : 2;
}

AjmAacDecoder::~AjmAacDecoder() = default;

// Packs five bits of object type, four of sampling index and four of channel configuration, high
// bits first. Index 3 with 2 channels gives 0x1000 | 0x180 | 0x10 = 0x1190, so the bytes 0x11,
// 0x90.
std::vector<std::uint8_t> AjmAacDecoder::AudioSpecificConfig(std::uint32_t sampling_index,
                                                             std::uint32_t channels) {
    if (sampling_index >= SamplingIndices) {
        return {};
    }
    // Unlike a bad sampling index, which comes with the game's parameters and yields an empty
    // result, a channel count outside the table counts as a program error.
    if (channels >= ChannelConfigurations.size()) {
        UNREACHABLE();
    }
    // AAC LC, 1024 samples per frame, no core coder, no extension.
    constexpr std::uint32_t AacLc = 2;
    const std::uint32_t bits =
        (AacLc << 11) | (sampling_index << 7) | (ChannelConfigurations[channels] << 3);
    return {static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

void AjmAacDecoder::Initialize(const void* parameters, std::uint32_t size) {
    ASSERT(size == 8);
    std::uint32_t words[2];
    // Copied instead of read through a cast pointer, since the parameters need not be aligned for
    // 32-bit reads.
    std::memcpy(words, parameters, sizeof(words));
    config_type = static_cast<ConfigType>(words[0]);
    sampling_index = words[1];
    // Must be set before Reset, which opens a decoder only for a configured instance.
    configured = true;
    Reset();
}

// Starts over with a new decoder, so the history, the stream info and a frame decoded ahead are
// all gone. The configuration stays, and the gapless counters are not touched here.
void AjmAacDecoder::Reset() {
    decoder.reset();
    if (configured) {
        AacTransport transport{};
        switch (config_type) {
        case ConfigType::Adts:
            transport = AacTransport::Adts;
            break;
        case ConfigType::Raw:
            transport = AacTransport::Raw;
            break;
        default:
            UNREACHABLE();
        }
        decoder = AacStreamDecoder::Open(ff, transport);
        if (decoder && transport == AacTransport::Raw) {
            const std::vector<std::uint8_t> config = AudioSpecificConfig(sampling_index, channels);
            // A sampling index outside the table leaves no usable decoder: jobs report an error.
            if (config.empty() || decoder->ConfigureRaw(config) != 0) {
                LOG_ERROR(Lib_Ajm, "Could not configure raw AAC: sampling index {}, {} channels",
                          sampling_index, channels);
                decoder.reset();
            }
        }
    }
    skip_frames = (codec_flags & 0x2) != 0 ? 0 : 2;
}

// Writes the whole record in any case; without a decoder it is all zeros.
void AjmAacDecoder::GetCodecInfo(void* record) const {
    AjmAacCodecInfo info{};
    if (decoder) {
        const AacStreamInfo& stream = decoder->GetStreamInfo();
        // Object types 5 and 29 are spectral band replication and parametric stereo, the two forms
        // of HE-AAC.
        const auto he = [](std::int32_t aot) { return aot == 5 || aot == 29; };
        info.heaac = he(stream.aot) || he(stream.ext_aot) ? 1 : 0;
    }
    std::memcpy(record, &info, sizeof(info));
}

AjmSidebandFormat AjmAacDecoder::GetInfo() const {
    AjmSidebandFormat info{};
    info.sample_encoding = static_cast<std::uint32_t>(format);
    if (decoder) {
        const AacStreamInfo& stream = decoder->GetStreamInfo();
        info.num_channels = static_cast<std::uint32_t>(stream.num_channels);
        info.channel_mask = GetChannelMask(info.num_channels);
        info.sampl_freq = static_cast<std::uint32_t>(stream.sample_rate);
        info.bitrate = stream.bit_rate;
    }
    return info;
}

// Predicts the bytes of the next output from the last frame's length, or 0 while no frame was
// decoded. With 1024 samples, 24 to skip, 600 left in total, two channels and 2-byte samples:
// 1000, cut to 600, gives 2400.
std::uint32_t AjmAacDecoder::GetNextFrameSize(const AjmInstanceGapless& gapless) const {
    if (!decoder) {
        return 0;
    }
    const AacStreamInfo& stream = decoder->GetStreamInfo();
    if (stream.aac_samples_per_frame <= 0) {
        return 0;
    }
    const auto frame_size = static_cast<std::uint32_t>(stream.frame_size);
    // Taking the smaller value first keeps the unsigned subtraction from wrapping when more than a
    // whole frame is to be skipped.
    std::uint32_t samples = frame_size - std::min<std::uint32_t>(frame_size,
                                                                 gapless.current.skip_samples);
    if (gapless.init.total_samples != 0) {
        samples = std::min(samples, gapless.current.total_samples);
    }
    return samples * static_cast<std::uint32_t>(stream.num_channels) * GetPCMSize(format);
}

// Handles at most one frame per call. The input moves on only when a frame was decoded; after
// partial input or an error it stays where it was.
AjmDecoderResult AjmAacDecoder::ProcessData(std::span<const std::uint8_t>& input,
                                            AjmSparseOutput& output,
                                            AjmInstanceGapless& gapless) {
    AjmDecoderResult result;
    if (!decoder) {
        // Tells an instance that was never initialized from one whose decoder could not be opened
        // or configured.
        result.result =
            configured ? ORBIS_AJM_RESULT_CODEC_ERROR : ORBIS_AJM_RESULT_NOT_INITIALIZED;
        return result;
    }
    // Clearing first sets num_total_bytes to 0, so that after the decode it holds this frame's
    // bytes alone and can be used to advance the input.
    decoder->ClearBuffer();
    decoder->Fill(input);
    const std::uint32_t error = decoder->DecodeFrame(pcm.data(), PcmSamples);
    if (error == AacStreamDecoder::NotEnoughBits) {
        result.result = ORBIS_AJM_RESULT_PARTIAL_INPUT;
        return result;
    }
    if (error != 0) {
        LOG_ERROR(Lib_Ajm, "aacDecoder_DecodeFrame failed ret = {:#x}", error);
        result.result = ORBIS_AJM_RESULT_CODEC_ERROR;
        result.internal_result = error;
        return result;
    }
    const AacStreamInfo& stream = decoder->GetStreamInfo();
    result.frames_decoded = 1;
    input = input.subspan(std::min<std::size_t>(stream.num_total_bytes, input.size()));

    // The first frames after a reset are decoded to build up the decoder's history, but give no
    // samples. They still count as decoded and use up input, while the gapless counters stay as
    // they are.
    if (skip_frames != 0) {
        --skip_frames;
        return result;
    }

    const auto frame_size = static_cast<std::uint32_t>(stream.frame_size);
    const auto num_channels = static_cast<std::uint32_t>(stream.num_channels);
    // A skip may span frames: with 1500 to skip and frames of 1024, the first gives nothing and
    // leaves 476, and the second gives its last 548 samples.
    const std::uint32_t skip = std::min<std::uint32_t>(gapless.current.skip_samples, frame_size);
    gapless.current.skip_samples = static_cast<std::uint16_t>(gapless.current.skip_samples - skip);
    std::uint32_t per_channel = frame_size - skip;
    // An initial total of 0 means no limit; otherwise current.total_samples is what may still be
    // written.
    if (gapless.init.total_samples != 0) {
        per_channel = std::min(per_channel, gapless.current.total_samples);
    }
    const std::size_t count = std::size_t{per_channel} * num_channels;
    const std::int16_t* const samples = pcm.data() + std::size_t{skip} * num_channels;

    std::size_t written = 0;
    switch (format) {
    case AjmFormatEncoding::S16:
        written = output.Write(samples, count);
        break;
    case AjmFormatEncoding::S32:
        for (std::size_t i = 0; i < count; ++i) {
            // The shift is done unsigned so that negative samples keep their bit pattern: -1
            // becomes 0xFFFF0000, which is -65536.
            s32_staging[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(
                                 static_cast<std::int32_t>(samples[i]))
                             << 16);
        }
        written = output.Write(s32_staging.data(), count);
        break;
    case AjmFormatEncoding::Float:
        for (std::size_t i = 0; i < count; ++i) {
            // Scaled so that 32767 becomes 1.0; the lowest sample, -32768, therefore lands
            // slightly below -1.0.
            float_staging[i] = samples[i] * (1.0f / 32767.0f);
        }
        written = output.Write(float_staging.data(), count);
        break;
    default:
        UNREACHABLE();
    }

    // The channel count cannot be zero here, as the stream decoder refuses a frame without
    // channels.
    const auto written_per_channel = static_cast<std::uint32_t>(written / num_channels);
    result.samples_written = written_per_channel;
    // Counts every sample of the frame that was not written, whether trimmed at the start, cut by
    // the total or not taken by the output: 1024 decoded and 1000 written add 24.
    gapless.current.skipped_samples =
        static_cast<std::uint16_t>(gapless.current.skipped_samples + frame_size -
                                   written_per_channel);
    if (gapless.init.total_samples != 0) {
        gapless.current.total_samples -= written_per_channel;
    }
    return result;
}

} // namespace Libraries::Ajm
