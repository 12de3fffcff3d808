// The game's camera and motion-sensor sensitivities and control type kept equal to the port's
// settings both ways: pushed into the game whenever its player-controls function runs, and
// carried back after its System pages stored the player's choice. The same hook reports the
// player's state to the light bar and marks the frame for the episode select.
#pragma once

#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PlayerControl {

constexpr Hooks::Place Controls = Hooks::Prologue(0x8F6430);
constexpr Hooks::Place KeepValues = Hooks::PrologueR14(0x130DDB0);

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
void OnControls(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
void OnKeepValues(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);

// A game factor as the settings' even percentage, 0 to 200.
std::uint32_t Percent(float factor);
// Whether the game's gauge is below its threshold; never without a positive maximum and value.
bool Low(std::int32_t maximum, float threshold, std::int32_t current);

} // namespace Orvane::PlayerControl
