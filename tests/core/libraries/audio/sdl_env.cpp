// The SDL test program: audio-out on the SDL back end, with SDL's audio subsystem started for
// each test on the dummy driver unless the test picks another.
#include <cstdlib>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_guest.h"

namespace AudioTest {

void StartBackend() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
}

void StopBackend() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {

class SdlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        EmulatorSettingsImpl::GetInstance()->audio.audio_backend.value = 0;
        InitializeAudioOut();
    }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new SdlEnvironment);

} // namespace
} // namespace AudioTest
