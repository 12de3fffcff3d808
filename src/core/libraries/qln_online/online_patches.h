// Changes to the game's 1.11 executable in memory, once: the render gate answers 1, two calls
// and a move go, three places that load the player's own name read the layer's name buffers,
// and the game's free routine is guarded against chunks freed already. Every site is checked
// against the executable's mapped range and its expected bytes first; another executable is
// left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace Libraries::QlnOnline::Patches {

inline constexpr std::uint64_t LinkBase = 0x400000;
inline constexpr std::uint64_t FreeSlot = 0x1B04CB0;
inline constexpr std::uint64_t FreedFill = 0xAFAFAFAFAFAFAFAFull;

// Patches once per process and refreshes the name buffers on every call. Any thread.
void Apply();
// Stands in for the game's free routine once the guard is in.
void FreeGuard(void* context, void* chunk);
std::uint64_t SkippedFrees();

// The names the rerouted code reads (17 and 20 bytes, zero-filled).
const char* NameBufferA();
const char* NameBufferB();

// The executable as the patches see it: its load base and whether a range lies in its mapped
// part. Tests hand in an image of their own; none means "no module loaded yet".
struct Image {
    std::uint64_t base = 0;
    std::function<bool(std::uint64_t address, std::uint64_t size)> holds;
};
void SetImageForTest(std::optional<Image> image);
// Replaces the protection change (true: granted); empty restores mprotect.
using Protector = std::function<bool(std::uint64_t address, std::uint64_t size, int prot)>;
void SetProtectorForTest(Protector protector);
// Forgets that the patches ran, the saved free routine and the count.
void ResetForTest();

} // namespace Libraries::QlnOnline::Patches
