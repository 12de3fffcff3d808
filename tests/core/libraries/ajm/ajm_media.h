// Media for the codec-manager tests, made at test time with sox and ffmpeg, and what libavcodec
// makes of the same bytes when it decodes them directly.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace AjmTest {

using Bytes = std::vector<std::uint8_t>;

// Runs a command line through the shell; true when it exits with 0.
bool Run(const std::string& command);
Bytes ReadBytes(const std::filesystem::path& path);

// A 48 kHz stereo tone of `seconds` as an ADTS stream of 1024-sample AAC LC frames.
Bytes MakeAdts(const std::filesystem::path& dir, double seconds = 1.0);
// A 44.1 kHz stereo tone of one second as MP3 at 128 kbit/s with an "Info" frame whose LAME
// block holds the encoder delay and padding; with `id3`, an ID3v2 tag goes before it.
Bytes MakeMp3(const std::filesystem::path& dir, bool id3 = false);

// The frames of an ADTS stream, header included.
std::vector<Bytes> AdtsFrames(const Bytes& adts);
// The same frames without their 7-byte headers: raw access units.
std::vector<Bytes> RawAccessUnits(const Bytes& adts);

// Sample formats of the codec manager: 0 signed 16-bit, 1 signed 32-bit, 2 float.
enum class Format : std::uint32_t { S16 = 0, S32 = 1, Float = 2 };
std::size_t SampleSize(Format format);

// Direct libavcodec decodes, interleaved 16-bit per frame.
std::vector<std::vector<std::int16_t>> DecodeAacFrames(const std::vector<Bytes>& frames);
// The codec manager's AAC conversions of 16-bit samples.
Bytes AacSamplesAs(const std::vector<std::int16_t>& samples, Format format);

// A whole MP3 stream through FFmpeg's parser and decoder, converted to `format` (packed).
Bytes DecodeMp3(const Bytes& mp3, Format format);

// ATRAC9: a configuration, random superframes that libavcodec accepts, and its decode.
struct At9Config {
    std::array<std::uint8_t, 4> bytes;
    std::uint32_t channels;
    std::uint32_t frame_samples;
    std::uint32_t frames_per_superframe;
    std::uint32_t superframe_size;
};
// 48 kHz; channel configuration 0 (mono), 1 (two mono blocks) or 2 (stereo).
At9Config MakeAt9Config(std::uint32_t channel_config, std::uint32_t frame_bytes,
                        std::uint32_t superframe_index);
Bytes MakeAt9Superframes(const At9Config& config, std::uint32_t count, std::uint32_t seed);
// Per frame of the stream in order, `format` samples, interleaved or planar within the frame.
std::vector<Bytes> DecodeAt9Frames(const At9Config& config, const Bytes& superframes,
                                   Format format, bool planar);
// A RIFF/WAVE file around the superframes: "fmt " of 52 bytes, "fact" (samples, skip), "data".
Bytes MakeAt9Riff(const At9Config& config, const Bytes& superframes, std::uint32_t total_samples,
                  std::uint32_t skip_samples);

// Concatenates `items` from `first` on.
Bytes Join(const std::vector<Bytes>& items, std::size_t first = 0,
           std::size_t last = static_cast<std::size_t>(-1));

} // namespace AjmTest
