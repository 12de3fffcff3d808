// Event timelines: the main camera keeps the last camera node applied to it while its own node
// is not filled in, and, with the game's frame-rate patch present, the timeline player and its
// items sample between whole frames by the fraction of a frame that has passed.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::Hooks {
struct Arguments;
}

namespace Orvane::Timeline {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// The sampling half: true when its hooks are in or the game has no frame-rate patch.
bool InstallSampling(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);

// In place of the game's camera node application and timeline sampler.
void ApplyCameraNode(std::uint64_t camera, std::uint64_t node);
void SampleAt(std::uint64_t a, std::uint32_t b, std::uint64_t c, float time);
// Call hook on the player update: rdi is the player.
void OnPlayerUpdate(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);

// What the generated stubs call.
std::uint32_t IsPlaying();
std::uint32_t PlayerFraction();
std::uint32_t ItemFraction(std::uint64_t item);
void OnPlayerCheck(std::uint64_t player);

// How a host call's result reaches the game's registers.
enum class Into { Nothing = 0, Eax = 1, Edx = 2, Bl = 3 };
// A call of `callback` that keeps the general registers and xmm0 to xmm15; the argument is the
// given register (rsp: the word on the stack top), or none.
void EmitCall(Xbyak::CodeGenerator& generator, const void* callback, const Xbyak::Reg64* argument,
              Into result);
// Stubs B and C: frame x 100 plus the player's fraction in hundredths.
std::uint64_t EmitScaledFrame(Xbyak::CodeGenerator& generator, std::uint64_t base,
                              const Xbyak::Address& frame, std::uint64_t back);

} // namespace Orvane::Timeline

namespace Orvane::TimelineDetail {
// For tests: forgets the saved node, this thread's player and the stamps; the game whose
// values the callbacks read, as Install would keep it.
void Reset();
void SetGame(std::uint64_t base);
std::size_t ItemStamps();
} // namespace Orvane::TimelineDetail
