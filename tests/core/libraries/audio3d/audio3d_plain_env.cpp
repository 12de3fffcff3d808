// The plain variant's program: audio_backend 0, audio-out on SDL's dummy driver unless a test
// picks the disk driver.
#include <cstdlib>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/libraries/audio3d/audio3d_fixture.h"

namespace Audio3dTest {

unsigned int ProgramBackend() {
    return 0;
}

void StartBackend() {
    if (std::getenv("SDL_DISKAUDIOFILE") == nullptr) {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
}

void StopBackend() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

} // namespace Audio3dTest
