// The game's own draw loop and GPU command builders switched off, and the two functions it
// still runs every frame (command-space reservation, key sort) replaced by faster host ones.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::FrameGraphDraws {

// The game's reservation record, as far as the replacement uses it.
struct ReserveRecord {
    std::uint64_t limit;
    std::uint64_t position;
    bool (*refill)(ReserveRecord* record, std::uint32_t dwords, std::uint64_t user_data);
    std::uint64_t user_data;
};

// The draw loop's builders that return at once once installed, in the order they are changed.
std::span<const Hooks::Place> SwitchedOff();

// Logs each place that is not the expected code and goes on with the rest.
void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

// The offset of `size` bytes at 2^(alignment mod 32), refilling once when they do not fit;
// 0 when the refill fails.
std::uint64_t Reserve(ReserveRecord* record, std::uint32_t size, std::uint32_t alignment);
// Ascending, in place.
void SortKeys(std::uint32_t* first, std::uint32_t* last);

} // namespace Orvane::FrameGraphDraws
