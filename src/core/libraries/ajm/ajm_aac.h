// The codec of AAC instances: ADTS streams or raw access units, one frame per call, delivered
// as 16-bit, 32-bit or float samples. The first two frames after a reset are dropped unless the
// codec flags say otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/libraries/ajm/ajm_instance.h"

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

class AacStreamDecoder;

struct AjmAacCodecInfo {
    std::uint32_t heaac;
    std::uint32_t reserved;
};

class AjmAacDecoder final : public AjmCodec {
public:
    enum class ConfigType : std::uint32_t {
        Adts = 1,
        Raw = 2,
    };

    AjmAacDecoder(const Ffmpeg::Codecs& ff, AjmFormatEncoding format, std::uint32_t codec_flags,
                  std::uint32_t channels);
    ~AjmAacDecoder() override;

    void Initialize(const void* parameters, std::uint32_t size) override;
    void Reset() override;
    void GetCodecInfo(void* record) const override;
    std::uint32_t GetCodecInfoSize() const override {
        return sizeof(AjmAacCodecInfo);
    }
    AjmSidebandFormat GetInfo() const override;
    std::uint32_t GetMinimumInputSize() const override {
        return 0;
    }
    std::uint32_t GetNextFrameSize(const AjmInstanceGapless& gapless) const override;
    AjmDecoderResult ProcessData(std::span<const std::uint8_t>& input, AjmSparseOutput& output,
                                 AjmInstanceGapless& gapless) override;

    // The AudioSpecificConfig given to the decoder for raw access units; empty for a sampling
    // index outside the table.
    static std::vector<std::uint8_t> AudioSpecificConfig(std::uint32_t sampling_index,
                                                         std::uint32_t channels);

private:
    static constexpr std::uint32_t PcmSamples = 8192;

    const Ffmpeg::Codecs& ff;
    AjmFormatEncoding format;
    std::uint32_t codec_flags;
    std::uint32_t channels;
    std::vector<std::int16_t> pcm;
    std::vector<float> float_staging;
    std::vector<std::int32_t> s32_staging;
    std::uint32_t skip_frames = 0;
    ConfigType config_type{};
    std::uint32_t sampling_index = 0;
    bool configured = false;
    std::unique_ptr<AacStreamDecoder> decoder;
};

} // namespace Libraries::Ajm
