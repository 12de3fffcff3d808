// The OpenAL test program's output: the wave writer's file, rewritten each time the device is
// opened anew.
#pragma once

#include <filesystem>
#include <vector>

namespace AudioTest {

std::filesystem::path WaveFile();
// Points OpenAL Soft, through a config file at `config`, at its wave writer writing 48 kHz float
// stereo to `wave`. Before the process's first OpenAL call.
bool UseWaveWriter(const std::filesystem::path& config, const std::filesystem::path& wave);
// The interleaved stereo float samples a wave writer wrote so far into `wave`.
std::vector<float> WaveSamplesOf(const std::filesystem::path& wave);
// The interleaved stereo float samples the wave writer wrote so far.
std::vector<float> WaveSamples();

} // namespace AudioTest
