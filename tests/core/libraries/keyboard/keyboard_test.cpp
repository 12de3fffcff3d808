// The keyboard library's state reads and its claim on key events.

#include <array>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/keyboard/keyboard.h"

namespace {

using namespace Libraries::Keyboard;
using Libraries::ORBIS_OK;

TEST(KeyboardLibrary, ReadsAndClaims) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    OrbisKeyboardData data{};
    // A marker value: it survives the refused read and is overwritten with 0 by the successful
    // one.
    data.length = 99;
    EXPECT_EQ(sceKeyboardReadState(0, &data), ORBIS_KEYBOARD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(data.length, 99u);
    EXPECT_EQ(sceKeyboardOpen(), KeyboardHandle);
    EXPECT_EQ(sceKeyboardReadState(KeyboardHandle, &data), ORBIS_OK);
    EXPECT_EQ(data.length, 0u);
    // A null record is not written.
    EXPECT_EQ(sceKeyboardReadState(KeyboardHandle, nullptr), ORBIS_OK);

    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(ClaimsSDLEvent(key));
    // The settings object is a singleton that outlives this test, so the switch is set back to
    // false at the end.
    settings->input.use_keyboard_as_keyboard.value = true;
    EXPECT_TRUE(ClaimsSDLEvent(key));
    key.type = SDL_KEYUP;
    EXPECT_TRUE(ClaimsSDLEvent(key));
    // With the switch on, key presses and releases are claimed, but mouse events still pass
    // through.
    EXPECT_FALSE(ClaimsSDLEvent(motion));
    // Nothing is held on a keyboard nobody touched.
    EXPECT_EQ(sceKeyboardReadState(KeyboardHandle, &data), ORBIS_OK);
    EXPECT_EQ(data.length, 0u);
    settings->input.use_keyboard_as_keyboard.value = false;
}

TEST(KeyboardLibrary, KeyCodesStopAtTheRecordsCapacity) {
    struct Case {
        // Listed in ascending order, because the codes are written in that order and compared by
        // position.
        std::vector<std::uint16_t> held;
        std::uint32_t written;
    };
    const Case cases[] = {
        {{}, 0},
        {{4, 40, 225}, 3},
        {{511}, 1},
    };
    for (const Case& c : cases) {
        // One entry per scancode, indexed by the scancode itself, so 511 is the last valid one.
        std::array<std::uint8_t, 512> state{};
        for (const std::uint16_t scancode : c.held) {
            state[scancode] = 1;
        }
        OrbisKeyboardData data{};
        FillKeyCodes(state, data);
        ASSERT_EQ(data.length, c.written);
        for (std::size_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(data.key_codes[i], c.held[i]);
        }
    }
    // Every key held: the record's capacity, lowest scancodes first, and nothing past it.
    struct Guarded {
        OrbisKeyboardData data;
        // Sits behind the record so that codes written past its end land here and break the
        // comparison with zeros.
        std::array<std::uint16_t, 8> after;
    } guarded{};
    std::array<std::uint8_t, 512> all;
    all.fill(1);
    FillKeyCodes(all, guarded.data);
    EXPECT_EQ(guarded.data.length, MaxKeyCodes);
    // With every key down, code i is at index i, starting from scancode 0, so the last slot holds
    // MaxKeyCodes - 1.
    EXPECT_EQ(guarded.data.key_codes[MaxKeyCodes - 1], MaxKeyCodes - 1);
    EXPECT_EQ(guarded.after, (std::array<std::uint16_t, 8>{}));
}

} // namespace
