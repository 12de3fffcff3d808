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
        ASSERT_TRUE(UseWaveWriter(Folder() / "alsoft.conf", WaveFile()));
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
    return WaveSamplesOf(WaveFile());
}

} // namespace AudioTest
