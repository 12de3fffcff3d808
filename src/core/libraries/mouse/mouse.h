// The console mouse library, fed by the host mouse. The window's event loop offers every event
// to PushSDLEvent, which turns host mouse events into records queued per mouse slot (two slots,
// or every mouse into slot 0 in merged mode); the game drains them with sceMouseRead. Off unless
// the Input setting use_mice_as_mice is on; while on, the mouse events it takes reach nothing
// else.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

union SDL_Event;

namespace Libraries::Mouse {

#include "core/libraries/mouse/mouse_errors.inc"

constexpr std::size_t MouseSlots = 2;
constexpr std::size_t RingSize = 64;

// Button bits.
constexpr std::uint32_t ButtonPrimary = 0x01;
constexpr std::uint32_t ButtonSecondary = 0x02;
constexpr std::uint32_t ButtonMiddle = 0x04;
constexpr std::uint32_t ButtonFourth = 0x08;
constexpr std::uint32_t ButtonFifth = 0x10;

struct OrbisMouseData {
    std::uint64_t timestamp;
    std::uint8_t connected;
    std::uint8_t padding[3];
    std::uint32_t buttons;
    std::int32_t x;
    std::int32_t y;
    std::int32_t wheel;
    std::int32_t tilt;
    std::uint8_t reserved[8];
};
static_assert(sizeof(OrbisMouseData) == 40);

struct OrbisMouseOpenParam {
    std::uint8_t behavior_flag;
    std::uint8_t reserved[7];
};

std::int32_t sceMouseInit();
std::int32_t sceMouseOpen(std::int32_t user_id, std::int32_t type, std::int32_t index,
                          const OrbisMouseOpenParam* param);
std::int32_t sceMouseClose(std::int32_t handle);
std::int32_t sceMouseRead(std::int32_t handle, OrbisMouseData* data, std::int32_t num);

// Main thread: true when the event was taken.
bool PushSDLEvent(const SDL_Event& event);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Not initialised, no handles and no mouse bound, as in a fresh process. For test programs,
// which run many cases in one process.
void ResetForTests();

} // namespace Libraries::Mouse
