// The ATRAC9 decoding library behind the codec manager's ATRAC9 instances, on FFmpeg. It is
// configured by the four ATRAC9 configuration bytes and hands out one frame per decode call,
// as 16-bit, 32-bit or float samples, interleaved or planar. FFmpeg decodes a whole superframe
// per packet, so the first frame of each superframe decodes all of it and the later frames are
// handed out from there.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

struct Atrac9CodecInfo {
    std::uint32_t channels = 0;
    std::uint32_t channel_config_index = 0;
    std::uint32_t sampling_rate = 0;
    std::uint32_t superframe_size = 0;
    std::uint32_t frames_in_superframe = 0;
    std::uint32_t frame_samples = 0;
    std::array<std::uint8_t, 4> config_data{};
};

enum class Atrac9SampleFormat {
    S16,
    S32,
    Float,
};

class Atrac9FrameDecoder {
public:
    explicit Atrac9FrameDecoder(const Ffmpeg::Codecs& ff);
    ~Atrac9FrameDecoder();
    Atrac9FrameDecoder(const Atrac9FrameDecoder&) = delete;
    Atrac9FrameDecoder& operator=(const Atrac9FrameDecoder&) = delete;

    // 0, or a negative error when the configuration is not one the decoder takes.
    int InitDecoder(const std::array<std::uint8_t, 4>& config);
    // All zero until InitDecoder succeeded.
    const Atrac9CodecInfo& GetCodecInfo() const {
        return info;
    }
    // Decodes the next frame of the stream from `input` into `pcm` (channels * frame samples
    // samples of the format) and reports the input bytes it took: 0 or a negative error.
    int Decode(const std::uint8_t* input, std::uint32_t length, void* pcm,
               Atrac9SampleFormat format, bool planar, std::uint32_t* bytes_used);
    // Forgets the superframe being handed out and the decoder's history: the next Decode starts
    // on a superframe boundary.
    void Restart();

private:
    struct Impl;
    const Ffmpeg::Codecs& ff;
    std::unique_ptr<Impl> impl;
    Atrac9CodecInfo info;
};

} // namespace Libraries::Ajm
