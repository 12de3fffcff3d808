// The OpenAL test program's output: the wave writer's file, rewritten each time the device is
// opened anew.
#pragma once

#include <filesystem>
#include <vector>

namespace AudioTest {

std::filesystem::path WaveFile();
// The interleaved stereo float samples the wave writer wrote so far.
std::vector<float> WaveSamples();

} // namespace AudioTest
