// The overlay tests run under scripts/xvfb-test.sh, which retries a run whose X server could not
// be reached; saying so here in its words makes a broken server show as such, not as a failure.
#include <cstdio>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (SDL_Init(SDL_INIT_VIDEO) < 0) {
            std::fprintf(stderr, "Cannot open display: %s\n", SDL_GetError());
            return 1;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // Made before any test takes over the log's settings source, which it replaces once.
    EmulatorSettingsImpl::GetInstance();
    return RUN_ALL_TESTS();
}
