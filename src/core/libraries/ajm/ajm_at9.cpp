/*
 * Turns ATRAC9 input into PCM one frame per ProcessData call, while tracking how much of the
 * current superframe is left. The configuration arrives through Initialize or from a RIFF header
 * that ProcessData hands to ParseRiff; both lead to Renew, which builds a new frame decoder from
 * the stored configuration bytes. ProcessData decodes into pcm_buffer, trims the result by the
 * gapless counters and writes it out. Renew and EndSuperframe are where superframe_bytes_remain
 * and num_frames go back to the start of a superframe.
 */
#include "core/libraries/ajm/ajm_at9.h"

#include <algorithm>
#include <cstring>

#include "common/unaligned.h"

namespace Libraries::Ajm {

namespace {

// The ATRAC9 sub-format {47E142D2-36BA-4D8D-88FC-61654F8C836C} as stored in a file.
constexpr std::array<std::uint8_t, 16> At9SubFormat{0xD2, 0x42, 0xE1, 0x47, 0xBA, 0x36,
                                                    0x8D, 0x4D, 0x88, 0xFC, 0x61, 0x65,
                                                    0x4F, 0x8C, 0x83, 0x6C};
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;

bool IsId(const std::uint8_t* at, const char (&id)[5]) {
    return std::memcmp(at, id, 4) == 0;
}

Atrac9SampleFormat ToLibrary(AjmFormatEncoding format) {
    switch (format) {
    case AjmFormatEncoding::S16:
        return Atrac9SampleFormat::S16;
    case AjmFormatEncoding::S32:
        return Atrac9SampleFormat::S32;
    case AjmFormatEncoding::Float:
        return Atrac9SampleFormat::Float;
    default:
        UNREACHABLE();
    }
}

} // namespace

AjmAt9Decoder::AjmAt9Decoder(const Ffmpeg::Codecs& ff_, AjmFormatEncoding format_,
                             std::uint32_t codec_flags_)
    : ff(ff_), format(format_), codec_flags(codec_flags_),
      handle(std::make_unique<Atrac9FrameDecoder>(ff_)) {}

AjmAt9Decoder::~AjmAt9Decoder() = default;

// Replaces the decoder using the stored config_data, so it serves a first configuration and a
// reset alike. The superframe counters restart with it, to agree with a decoder that has consumed
// nothing.
void AjmAt9Decoder::Renew() {
    handle = std::make_unique<Atrac9FrameDecoder>(ff);
    if (const int error = handle->InitDecoder(config_data); error < 0) {
        LOG_ERROR(Lib_Ajm, "Atrac9InitDecoder failed ret = {:#x}", static_cast<std::uint32_t>(error));
    }
    codec_info = handle->GetCodecInfo();
    num_frames = 0;
    superframe_bytes_remain = codec_info.superframe_size;
}

void AjmAt9Decoder::Initialize(const void* parameters, std::uint32_t size) {
    ASSERT_MSG(size == 8, "Incorrect At9 initialization buffer size {}", size);
    // Eight bytes are demanded, but only the first four, the size of config_data, are kept.
    std::memcpy(config_data.data(), parameters, config_data.size());
    Renew();
    // Room for one decoded frame of all channels; this has to follow Renew, which fills
    // codec_info. 2 channels of 256 two-byte samples need 1024 bytes.
    pcm_buffer.resize(std::size_t{codec_info.channels} * codec_info.frame_samples *
                      GetPCMSize(format));
    initialized = true;
}

void AjmAt9Decoder::Reset() {
    Renew();
}

void AjmAt9Decoder::GetCodecInfo(void* record) const {
    // The third field is what is left of the current superframe, the same figure as
    // GetMinimumInputSize, not the size of a single frame.
    const AjmAt9CodecInfo info{codec_info.superframe_size, codec_info.frames_in_superframe,
                               superframe_bytes_remain, codec_info.frame_samples};
    std::memcpy(record, &info, sizeof(info));
}

AjmSidebandFormat AjmAt9Decoder::GetInfo() const {
    AjmSidebandFormat info{};
    info.num_channels = codec_info.channels;
    info.channel_mask = GetChannelMask(codec_info.channels);
    info.sampl_freq = codec_info.sampling_rate;
    info.sample_encoding = static_cast<std::uint32_t>(format);
    // A 512-byte superframe of 4 frames of 256 samples at 48000 Hz gives 48000 * 512 * 8 / 1024 =
    // 192000 bits per second.
    const std::uint64_t samples =
        std::uint64_t{codec_info.frame_samples} * codec_info.frames_in_superframe;
    // Zero before a configuration was taken.
    info.bitrate = samples == 0 ? 0
                                : static_cast<std::uint32_t>(std::uint64_t{codec_info.sampling_rate} *
                                                             codec_info.superframe_size * 8 /
                                                             samples);
    return info;
}

// Predicts the bytes the next frame delivers after gapless trimming. With 256-sample frames, 100
// samples to skip and 50 left in total, 156 is cut to 50, or 200 bytes for 2 channels of 16 bits.
// An initial total of zero means no limit.
std::uint32_t AjmAt9Decoder::GetNextFrameSize(const AjmInstanceGapless& gapless) const {
    const std::uint32_t frame_samples = codec_info.frame_samples;
    std::uint32_t samples =
        frame_samples - std::min<std::uint32_t>(frame_samples, gapless.current.skip_samples);
    if (gapless.init.total_samples != 0) {
        samples = std::min(samples, gapless.current.total_samples);
    }
    return samples * codec_info.channels * GetPCMSize(format);
}

int AjmAt9Decoder::DecodeFrame(const std::span<const std::uint8_t>& input, void* pcm,
                               AjmFormatEncoding as, std::uint32_t* bytes_used) {
    return handle->Decode(input.data(), static_cast<std::uint32_t>(input.size()), pcm,
                          ToLibrary(as), (codec_flags & NonInterleavedOutput) != 0, bytes_used);
}

void AjmAt9Decoder::EndSuperframe(std::span<const std::uint8_t>& input) {
    input = input.subspan(std::min<std::size_t>(superframe_bytes_remain, input.size()));
    superframe_bytes_remain = codec_info.superframe_size;
    num_frames = 0;
}

// Consumes the header from input as it goes, up to the first byte of the data payload. On false
// the input may already have advanced.
bool AjmAt9Decoder::ParseRiff(std::span<const std::uint8_t>& input, AjmInstanceGapless& gapless) {
    if (input.size() < 20 || !IsId(input.data(), "RIFF") || !IsId(input.data() + 8, "WAVE")) {
        return false;
    }
    input = input.subspan(12);
    bool format_seen = false;
    while (input.size() >= 8) {
        const std::uint8_t* const header = input.data();
        const std::uint32_t size = Common::Load<std::uint32_t>(header + 4);
        input = input.subspan(8);
        // Tested before the size check, because the audio may extend past the input of this call.
        if (IsId(header, "data")) {
            return format_seen;
        }
        if (size > input.size()) {
            return false;
        }
        const std::uint8_t* const payload = input.data();
        if (IsId(header, "fact")) {
            if (size != 12) {
                return false;
            }
            gapless.init = {Common::Load<std::uint32_t>(payload),
                            Common::Load<std::uint16_t>(payload + 4), 0};
            gapless.current = gapless.init;
        } else if (IsId(header, "fmt ")) {
            // The sub-format sits at offset 24 and the configuration at offset 44, both inside the
            // 52 bytes required here.
            if (size != 52 || Common::Load<std::uint16_t>(payload) != WaveFormatExtensible ||
                std::memcmp(payload + 24, At9SubFormat.data(), At9SubFormat.size()) != 0) {
                return false;
            }
            // Initialize insists on eight bytes, so the four from the file are followed by zeros.
            std::array<std::uint8_t, 8> parameters{};
            std::memcpy(parameters.data(), payload + 44, 4);
            Initialize(parameters.data(), static_cast<std::uint32_t>(parameters.size()));
            format_seen = true;
        }
        // RIFF pads chunks to an even length: a size of 5 occupies 6 bytes. The clamp below covers
        // an input that ends before the pad byte.
        const std::size_t padded = std::size_t{size} + (size & 1);
        input = input.subspan(std::min(padded, input.size()));
    }
    return format_seen;
}

AjmDecoderResult AjmAt9Decoder::ProcessData(std::span<const std::uint8_t>& input,
                                            AjmSparseOutput& output,
                                            AjmInstanceGapless& gapless) {
    AjmDecoderResult result;
    if ((codec_flags & ParseRiffHeader) != 0 && input.size() >= 12 &&
        IsId(input.data(), "RIFF")) {
        if (!ParseRiff(input, gapless)) {
            LOG_ERROR(Lib_Ajm, "Failed to parse ATRAC9 RIFF header");
            result.result = ORBIS_AJM_RESULT_CODEC_ERROR;
            return result;
        }
        result.is_reset = true;
    }
    // Checked after the header, since the header itself can supply the configuration.
    if (!initialized) {
        result.result = ORBIS_AJM_RESULT_NOT_INITIALIZED;
        return result;
    }
    if (input.empty()) {
        return result;
    }

    std::uint32_t bytes_used = 0;
    if (const int error = DecodeFrame(input, pcm_buffer.data(), format, &bytes_used); error < 0) {
        LOG_ERROR(Lib_Ajm, "Atrac9Decode failed ret = {:#x}", static_cast<std::uint32_t>(error));
        result.result = ORBIS_AJM_RESULT_CODEC_ERROR;
        result.internal_result = static_cast<std::uint32_t>(error);
        return result;
    }
    result.frames_decoded = 1;
    bytes_used = std::min<std::uint32_t>(bytes_used, static_cast<std::uint32_t>(input.size()));
    input = input.subspan(bytes_used);
    superframe_bytes_remain -= std::min(bytes_used, superframe_bytes_remain);

    const std::uint32_t channels = codec_info.channels;
    const std::uint32_t frame_samples = codec_info.frame_samples;
    // A skip longer than a frame is spread over several calls: 300 samples with 256-sample frames
    // drop 256 now and 44 from the next frame.
    const std::uint32_t skip = std::min<std::uint32_t>(gapless.current.skip_samples, frame_samples);
    gapless.current.skip_samples = static_cast<std::uint16_t>(gapless.current.skip_samples - skip);
    const std::size_t pcm_samples = pcm_buffer.size() / GetPCMSize(format);
    // count covers all channels together, while the gapless figures are per channel.
    std::size_t count = pcm_samples - std::min<std::size_t>(pcm_samples, std::size_t{skip} * channels);
    if (gapless.init.total_samples != 0) {
        count = std::min<std::size_t>(count, std::size_t{channels} * gapless.current.total_samples);
    }
    const std::size_t offset = std::size_t{skip} * channels * GetPCMSize(format);
    const std::size_t written = output.WriteAs(format, pcm_buffer.data() + offset, count);
    const auto written_per_channel =
        channels == 0 ? 0u : static_cast<std::uint32_t>(written / channels);
    result.samples_written = written_per_channel;
    // Whatever the frame did not deliver counts as skipped: 156 of 256 samples written adds 100.
    gapless.current.skipped_samples = static_cast<std::uint16_t>(
        gapless.current.skipped_samples + frame_samples - written_per_channel);
    if (gapless.init.total_samples != 0) {
        gapless.current.total_samples -= written_per_channel;
    }

    const std::uint32_t frames_per_superframe = codec_info.frames_in_superframe;
    ++num_frames;
    // EndSuperframe also discards bytes left after the last frame, so the next call starts on a
    // superframe boundary.
    if (num_frames % frames_per_superframe == 0) {
        EndSuperframe(input);
    } else if (gapless.IsEnd()) {
        // The stream ends inside this superframe: its remaining frames are decoded and
        // dropped, so the input ends on a superframe boundary.
        std::vector<std::int16_t> scratch(std::size_t{channels} * frame_samples);
        // num_frames grows on each pass whatever DecodeFrame returns, so the superframe bounds the
        // loop. These frames add to frames_decoded but not to samples_written.
        while (num_frames % frames_per_superframe != 0) {
            std::uint32_t used = 0;
            DecodeFrame(input, scratch.data(), AjmFormatEncoding::S16, &used);
            used = std::min<std::uint32_t>(used, static_cast<std::uint32_t>(input.size()));
            input = input.subspan(used);
            superframe_bytes_remain -= std::min(used, superframe_bytes_remain);
            ++num_frames;
            ++result.frames_decoded;
        }
        EndSuperframe(input);
    }
    return result;
}

} // namespace Libraries::Ajm
