// The AAC decoding library behind the codec manager's AAC instances, on FFmpeg: a transport
// (ADTS or raw access units with a given AudioSpecificConfig), a buffer the caller fills, one
// frame decoded per call into interleaved 16-bit samples, and the stream info of that frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

enum class AacTransport {
    Adts,
    Raw,
};

struct AacStreamInfo {
    std::int32_t sample_rate = 0;
    // Output samples per channel of the last frame.
    std::int32_t frame_size = 0;
    std::int32_t num_channels = 0;
    // The core coder's frame length; 0 until a frame was decoded.
    std::int32_t aac_samples_per_frame = 0;
    std::int32_t aot = 0;
    std::int32_t ext_aot = 0;
    std::uint32_t bit_rate = 0;
    // Bytes taken from the buffer since it was last cleared.
    std::uint32_t num_total_bytes = 0;
};

class AacStreamDecoder {
public:
    // The buffer does not hold a whole frame.
    static constexpr std::uint32_t NotEnoughBits = 0x1002;

    // Null when no AAC decoder is available.
    static std::unique_ptr<AacStreamDecoder> Open(const Ffmpeg::Codecs& ff, AacTransport transport);
    ~AacStreamDecoder();
    AacStreamDecoder(const AacStreamDecoder&) = delete;
    AacStreamDecoder& operator=(const AacStreamDecoder&) = delete;

    // Raw access units: the stream's AudioSpecificConfig, before the first frame. 0 or the
    // decoder's (negative) error.
    std::uint32_t ConfigureRaw(std::span<const std::uint8_t> audio_specific_config);
    void ClearBuffer();
    // `data` stays the caller's and must live until the next ClearBuffer.
    void Fill(std::span<const std::uint8_t> data);
    // Decodes the frame at the start of the buffer into `pcm` (room for `capacity` samples):
    // 0, NotEnoughBits, or the decoder's (negative) error.
    std::uint32_t DecodeFrame(std::int16_t* pcm, std::uint32_t capacity);
    const AacStreamInfo& GetStreamInfo() const {
        return info;
    }

private:
    struct Impl;
    explicit AacStreamDecoder(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl;
    AacStreamInfo info;
};

} // namespace Libraries::Ajm
