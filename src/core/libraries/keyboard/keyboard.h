// The console keyboard library: sceKeyboardReadState answers from the host keyboard's state.
// Off unless the Input setting use_keyboard_as_keyboard is on; while on, the window's event loop
// hands key events to nothing else, so the keyboard does not drive the pad bindings too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

union SDL_Event;

namespace Libraries::Keyboard {

#include "core/libraries/keyboard/keyboard_errors.inc"
constexpr std::int32_t KeyboardHandle = 1;

// The key codes one state record holds; keys beyond them are neither written nor counted.
constexpr std::size_t MaxKeyCodes = 16;

// The console's keyboard state record, as far as this library writes it: the number of keys
// held and their codes (USB HID usages, as the host's scancodes number them).
struct OrbisKeyboardData {
    std::uint8_t reserved0[20];
    std::uint32_t length;
    std::uint8_t reserved1[8];
    std::uint16_t key_codes[MaxKeyCodes];
};
static_assert(sizeof(OrbisKeyboardData) == 32 + 2 * MaxKeyCodes);

// Writes the scancode of every held key of `state` (one byte per scancode) in ascending order,
// at most MaxKeyCodes of them, and their number.
void FillKeyCodes(std::span<const std::uint8_t> state, OrbisKeyboardData& data);

std::int32_t sceKeyboardOpen();
std::int32_t sceKeyboardReadState(std::int32_t handle, OrbisKeyboardData* data);

// Main thread: true when the event is the keyboard's and must go no further.
bool ClaimsSDLEvent(const SDL_Event& event);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Keyboard
