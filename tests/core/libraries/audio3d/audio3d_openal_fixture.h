// What the OpenAL variant's tests share: the program's clock and wave file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Audio3dTest {

// Sleeps of the spatial output only move the fake clock on; the count and the last length.
void UseFakeClock();
void AdvanceClock(std::uint64_t microseconds);
std::uint64_t Sleeps();
std::uint64_t LastSleep();

// The wave writer's file, rewritten each time the device is opened anew, and its interleaved
// stereo float samples.
std::filesystem::path WaveFile();
std::vector<float> WaveSamples();

} // namespace Audio3dTest
