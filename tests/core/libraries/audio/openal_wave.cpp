#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/libraries/audio/openal_test.h"
#include "support/test_support.h"

namespace AudioTest {

bool UseWaveWriter(const std::filesystem::path& config, const std::filesystem::path& wave) {
    if (!::Test::WriteFile(config, "[general]\ndrivers = wave\nchannels = stereo\n"
                                   "sample-type = float32\n[wave]\nfile = " +
                                       wave.string() + "\n")) {
        return false;
    }
    return ::setenv("ALSOFT_CONF", config.c_str(), 1) == 0;
}

std::vector<float> WaveSamplesOf(const std::filesystem::path& wave) {
    const std::string bytes = ::Test::ReadFile(wave);
    // Chunks after the 12-byte RIFF head; the data chunk's size is written only at close, so
    // the samples run to the end of the file.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, sizeof(size));
        if (bytes.compare(at, 4, "data") == 0) {
            const std::size_t start = at + 8;
            std::vector<float> samples((bytes.size() - start) / sizeof(float));
            std::memcpy(samples.data(), bytes.data() + start, samples.size() * sizeof(float));
            return samples;
        }
        at += 8 + size;
    }
    return {};
}

} // namespace AudioTest
