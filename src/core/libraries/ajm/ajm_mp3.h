// The codec of MP3 instances, on FFmpeg's MP3 parser and decoder, and the frame-header parser
// that also finds the gapless figures encoders leave in a stream's first frame.
#pragma once

#include <cstdint>
#include <optional>

#include "core/libraries/ajm/ajm_instance.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct SwrContext;

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

// Tag types of a frame info record.
enum class AjmMp3TagType : std::uint32_t {
    None = 0,
    XingLame = 1,
    Vbri = 2,
    Gapless = 3,
    VbriGapless = 4,
};

// 0 or ORBIS_AJM_ERROR_INVALID_PARAMETER. `layer3_only` refuses layers other than III.
std::int32_t ParseMp3Header(const std::uint8_t* buffer, std::uint32_t length, bool parse_tags,
                            AjmMp3FrameInfo* frame, bool layer3_only);

class AjmMp3Decoder final : public AjmCodec {
public:
    AjmMp3Decoder(const Ffmpeg::Codecs& ff, AjmFormatEncoding format, std::uint32_t codec_flags);
    ~AjmMp3Decoder() override;

    void Initialize(const void* parameters, std::uint32_t size) override;
    void Reset() override;
    void GetCodecInfo(void* record) const override;
    std::uint32_t GetCodecInfoSize() const override {
        return 10;
    }
    AjmSidebandFormat GetInfo() const override;
    std::uint32_t GetMinimumInputSize() const override {
        return 4;
    }
    std::uint32_t GetNextFrameSize(const AjmInstanceGapless& gapless) const override;
    AjmDecoderResult ProcessData(std::span<const std::uint8_t>& input, AjmSparseOutput& output,
                                 AjmInstanceGapless& gapless) override;

private:
    // The frame in the requested sample format, or null when it cannot be converted. Takes
    // the source frame.
    AVFrame* ConvertAudioFrame(AVFrame* frame);

    const Ffmpeg::Codecs& ff;
    AjmFormatEncoding format;
    std::uint32_t codec_flags;
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    SwrContext* resampler = nullptr;
    std::optional<std::uint32_t> header;
    std::uint32_t frame_samples = 0;
};

} // namespace Libraries::Ajm
