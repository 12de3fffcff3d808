// One line of advice under the game's loading icon, in the game's font, style and language,
// served to the game under the text id "orvane_tip_loading".
#pragma once

#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::LoadingTip {

constexpr Hooks::Place IconDraw = Hooks::PrologueR14(0x16FF6D0);
constexpr const char* TipId = "orvane_tip_loading";

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
void OnIconDrawn(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);

using Lookup = const void* (*)(const void* table, const char* id);
// The tip's record for its id, built once from the game's loading text; other ids go to the
// game's lookup.
const void* Text(const void* table, const char* id, Lookup lookup);

// Whether a tip is wanted for the current loading; for tests.
bool Pending();
// Nothing seen, nothing cached; for tests.
void ResetForTests();

} // namespace Orvane::LoadingTip
