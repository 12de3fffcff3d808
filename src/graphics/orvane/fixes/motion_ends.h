// Motions above 30 fps: the advance toward a motion's end lands on the end in equal steps,
// motions that the watched character starts at time 0 start where a 30 fps frame would have
// taken them, and that character's pending motion events wait until their time comes.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::Hooks {
struct Arguments;
}

namespace Orvane::MotionEnds {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's play routine (motion player, slot index, three passed on, start time).
std::uint64_t OnPlay(std::uint64_t player, std::uint64_t slot, std::uint64_t a2, std::uint64_t a3,
                     std::uint64_t a4, float start);
// In place of the game's routine that handles an event source's pending events.
std::uint64_t OnEvents(std::uint64_t source, std::uint64_t argument);
// Call hooks: a time reached for an owner key (rdi, xmm0), an event source handled (rdi).
void OnTime(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
void OnSource(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
// Hands the deferred events to the game's dispatch when they belong to `key`.
void Deliver(std::uint64_t key);

} // namespace Orvane::MotionEnds

namespace Orvane::MotionEndsDetail {
// For tests: the deferred events' owner key and count, and forgetting them.
std::uint64_t OwnerKey();
std::size_t Deferred();
// Whether the deferred events' mutex is held right now.
bool Locked();
void Reset();
} // namespace Orvane::MotionEndsDetail
