// Follows the game's two particle tables through their fill, copy and clearing: which 64-byte
// blocks were written, so the capture copies and the clearing zeroes only those.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Orvane::ParticleTables {

constexpr std::uint32_t EffectEntryBytes = 192;
constexpr std::uint32_t MaxEffectEntries = 1536;
constexpr std::uint32_t MaxOwnerCount = 0x17FFF;
constexpr std::size_t MaskWords = 192;
constexpr std::uint64_t BlockBytes = 64;
using LiveMask = std::array<std::uint64_t, MaskWords>;

struct Tracker {
    std::uint64_t effect_table;
    std::uint64_t owner_table;
    std::uint32_t fills;
    std::uint32_t damage; // non-zero: this frame's fills do not describe one pair of tables
    LiveMask effect_live;
    LiveMask owner_live;
};

// A buffer the replaced clearing call cleared.
struct Cleared {
    std::uint64_t buffer;
    std::uint64_t length;
    std::uint32_t generation;
    LiveMask live;
};

struct CensusCounters {
    std::uint32_t active_frames;
    std::uint32_t emitters_gone;
    std::uint32_t emitters_appended;
};

// Hook bodies; one game thread at a time reaches them.
void OnFill(std::uint32_t index, std::uint64_t entry, std::uint64_t owner_table);
void OnCopy(std::uint64_t system);
void OnZero();
// A drop-in for the C library's memory fill inside the game's copy function.
void* OnZeroCall(void* buffer, int fill, std::uint64_t length);
void Census(std::uint64_t manager);

// The tracker as the last copy left it; false while a copy is being taken (try again).
bool ReadSnapshot(Tracker& out, std::uint32_t& sequence);
CensusCounters ReadCensus();
// How many times the game zeroed its tables wholesale: it moves when the game's particle system
// starts over, not from frame to frame.
std::uint32_t ZeroingGeneration();

// Back to the start-of-run state; only while no game thread is in the hooks.
void Reset();

} // namespace Orvane::ParticleTables
