// The OpenAL test program: audio-out on the OpenAL back end, with OpenAL Soft's wave writer as
// the only output, writing 48 kHz float stereo to a file of the program's temporary folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_guest.h"
#include "core/libraries/audio/openal_test.h"
#include "support/test_support.h"

namespace AudioTest {

void StartBackend() {}

void StopBackend() {}

namespace {

::Test::TempDir& Folder() {
    static ::Test::TempDir folder;
    return folder;
}

class OpenALEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Read once, by the first OpenAL call of the process.
        const std::filesystem::path config = Folder() / "alsoft.conf";
        ASSERT_TRUE(::Test::WriteFile(config, "[general]\ndrivers = wave\nchannels = stereo\n"
                                              "sample-type = float32\n[wave]\nfile = " +
                                                  WaveFile().string() + "\n"));
        ::setenv("ALSOFT_CONF", config.c_str(), 1);
        EmulatorSettingsImpl::GetInstance()->audio.audio_backend.value = 1;
        InitializeAudioOut();
    }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new OpenALEnvironment);

} // namespace

std::filesystem::path WaveFile() {
    return Folder() / "out.wav";
}

std::vector<float> WaveSamples() {
    const std::string bytes = ::Test::ReadFile(WaveFile());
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
