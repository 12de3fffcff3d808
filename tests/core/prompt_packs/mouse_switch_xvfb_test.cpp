// The keyboard and mouse side of layout switching, which needs a window holding the keyboard
// focus: run under a private X server.
#include "core/prompt_packs/automatic_fixture.h"

namespace {

using namespace Test::PromptPacksFixture;

class MouseSwitchTest : public AutomaticOverlayTest {
protected:
    void SetUp() override {
        AutomaticOverlayTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("prompts", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
        ASSERT_TRUE(WaitUntil([] {
            SDL_PumpEvents();
            return SDL_GetKeyboardFocus() != nullptr;
        }));
    }
    void TearDown() override {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        AutomaticOverlayTest::TearDown();
    }

    static SDL_Event Motion(float distance, std::uint32_t time, std::uint32_t which = 0) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.which = which;
        event.motion.xrel = static_cast<std::int32_t>(distance);
        event.motion.yrel = -static_cast<std::int32_t>(distance);
        event.motion.timestamp = time;
        return event;
    }

    SDL_Window* window = nullptr;
};

TEST_F(MouseSwitchTest, TheMouseTakesOverTwoSecondsAfterThePad) {
    VirtualPads pads;
    ASSERT_TRUE(pads.started) << SDL_GetError();
    const std::int32_t xbox = pads.Add(0x045E, 0x02EA);
    PromptPacks::ShowLayout(PadButton(xbox, 1000));
    ASSERT_EQ(PromptPacks::CurrentLayout(), 1u);

    // Within two seconds of the pad the mouse counts for nothing, however far it goes.
    PromptPacks::ShowLayout(Motion(100, 2999));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u);
    // Afterwards 64 units over both axes switch to the keyboard: 2 x 16, then 2 x 16 more.
    PromptPacks::ShowLayout(Motion(16, 3000));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u);
    PromptPacks::ShowLayout(Motion(16, 3001, SDL_TOUCH_MOUSEID));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u) << "touch counts for nothing";
    PromptPacks::ShowLayout(Motion(16, 3002));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 5u);

    PromptPacks::ShowLayout(PadButton(xbox, 4000));
    ASSERT_EQ(PromptPacks::CurrentLayout(), 1u);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    PromptPacks::ShowLayout(wheel);
    EXPECT_EQ(PromptPacks::CurrentLayout(), 5u);
}

} // namespace
