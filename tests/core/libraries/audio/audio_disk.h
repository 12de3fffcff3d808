// Helpers of the SDL back-end tests: tones the guest plays one buffer at a time, and the
// frames SDL's disk driver wrote for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace AudioTest {

// The guest's run_tone argument, laid out as audio_exe.c declares it.
struct ToneRun {
    std::uint32_t type = 0, length = 256, param = 4;
    std::int32_t volume = 32769; // above unity: the volumes stay as opened
    std::uint32_t count = 0;
    const void* data = nullptr;
    std::uint64_t bytes = 0;
    std::uint32_t drain_us = 150'000;
    volatile long stop = 0;
    volatile long played = 0;
};

// `frames` frames of `channels` channels: a sine of `hz` on the first channel, its negative at
// half the amplitude on the second, and the same pattern again on later pairs.
std::vector<float> SineFrames(std::size_t frames, std::size_t channels, double hz,
                              double amplitude);

std::vector<float> ReadFloats(const std::filesystem::path& file);

// How many of the `expected` frames appear in `written` in order, from its first sound on.
// Silent frames that the device inserted when its queue ran dry are passed over.
std::size_t MatchFrames(const std::vector<float>& written, const std::vector<float>& expected,
                        std::size_t channels);

// Upward zero crossings of one channel per second of `frames` frames at 48 kHz.
double Frequency(const std::vector<float>& samples, std::size_t channels, std::size_t channel);

} // namespace AudioTest
