// The game's save slots as the port numbers them: the list of existing saves always names slots
// 20 and 21, and the titles of the slots above 21 show their number less 2.
#pragma once

#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Orvane::SaveSlots {

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
// After the game's search of its save list: (names, capacity, count pointer) -> 0 on success.
void OnSearch(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);
// After the game made a save's title: (title, slot).
void OnTitle(std::uint32_t value, const Hooks::WrapArguments* arguments, std::uint64_t result);

} // namespace Orvane::SaveSlots
