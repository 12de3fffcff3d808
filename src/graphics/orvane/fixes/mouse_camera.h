// The mouse turns the game's camera too: after the game's own camera turn and at the start of
// the on-foot camera update, the mouse motion gathered since the last time becomes a yaw and a
// pitch step that turn the camera's orientation and the current camera record.
#pragma once

#include <cstdint>

#include "graphics/orvane/fixes/quaternion.h"

namespace Xbyak {
class CodeGenerator;
}
namespace Orvane::Hooks {
struct Arguments;
}

namespace Orvane::MouseCamera {

struct Factors {
    float horizontal = 1.0f;
    float vertical = 1.0f;
};

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's camera turn; rsi is the quaternion it turns, rdx its reference. The
// game's result with bit 0 set when the mouse turned the camera.
std::uint64_t TurnCamera(std::uint64_t rdi, std::uint64_t rsi, std::uint64_t rdx, std::uint64_t rcx,
                         std::uint64_t r8, float xmm0);
// Call hook at the on-foot camera update's entry; rdi is the camera.
void OnFoot(std::uint32_t value, const Hooks::Arguments* registers, std::uint64_t frame);
// Turns the quaternion at `target` relative to `reference` by the mouse motion; mode 0 keeps
// any roll, mode 1 drops it. True when it turned.
bool Turn(std::uint64_t target, const Rotation::Quat& reference, Factors factors, bool allowed,
          int mode);

} // namespace Orvane::MouseCamera
