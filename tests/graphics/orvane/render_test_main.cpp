// The renderer's tests run on Mesa's software Vulkan driver under a private X server, with the
// validation layer on. A broken server is said in the words scripts/xvfb-test.sh retries on.
#include <cstdio>
#include <cstdlib>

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
    setenv("ORVANE_VALIDATION", "1", 0);
    // The software driver only: a real GPU on the machine must not change what is tested.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
    EmulatorSettingsImpl::GetInstance();
    return RUN_ALL_TESTS();
}
