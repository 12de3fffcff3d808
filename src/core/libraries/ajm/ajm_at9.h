// The codec of ATRAC9 instances: one frame per call with superframe bookkeeping, an optional
// RIFF/WAVE header carrying the configuration and the gapless figures, and 16-bit, 32-bit or
// float samples, interleaved or planar.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/libraries/ajm/ajm_instance.h"
#include "core/libraries/ajm/atrac9_frame_decoder.h"

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

struct AjmAt9CodecInfo {
    std::uint32_t super_frame_size;
    std::uint32_t frames_in_super_frame;
    std::uint32_t next_frame_size;
    std::uint32_t frame_samples;
};

class AjmAt9Decoder final : public AjmCodec {
public:
    // Codec flag bits.
    static constexpr std::uint32_t ParseRiffHeader = 0x1;
    static constexpr std::uint32_t NonInterleavedOutput = 0x100;

    AjmAt9Decoder(const Ffmpeg::Codecs& ff, AjmFormatEncoding format, std::uint32_t codec_flags);
    ~AjmAt9Decoder() override;

    void Initialize(const void* parameters, std::uint32_t size) override;
    void Reset() override;
    void GetCodecInfo(void* record) const override;
    std::uint32_t GetCodecInfoSize() const override {
        return sizeof(AjmAt9CodecInfo);
    }
    AjmSidebandFormat GetInfo() const override;
    std::uint32_t GetMinimumInputSize() const override {
        return superframe_bytes_remain;
    }
    std::uint32_t GetNextFrameSize(const AjmInstanceGapless& gapless) const override;
    AjmDecoderResult ProcessData(std::span<const std::uint8_t>& input, AjmSparseOutput& output,
                                 AjmInstanceGapless& gapless) override;

private:
    bool ParseRiff(std::span<const std::uint8_t>& input, AjmInstanceGapless& gapless);
    void Renew();
    int DecodeFrame(const std::span<const std::uint8_t>& input, void* pcm,
                    AjmFormatEncoding as, std::uint32_t* bytes_used);
    // Moves the input past what is left of the superframe and starts the next one.
    void EndSuperframe(std::span<const std::uint8_t>& input);

    const Ffmpeg::Codecs& ff;
    AjmFormatEncoding format;
    std::uint32_t codec_flags;
    bool initialized = false;
    std::unique_ptr<Atrac9FrameDecoder> handle;
    std::array<std::uint8_t, 4> config_data{};
    std::uint32_t superframe_bytes_remain = 0;
    std::uint32_t num_frames = 0;
    Atrac9CodecInfo codec_info;
    std::vector<std::uint8_t> pcm_buffer;
};

} // namespace Libraries::Ajm
