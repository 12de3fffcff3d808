// Tilting the photo-mode camera: one stick axis (or horizontal mouse motion while the rotate
// binding is held) rolls the picture around the view axis, the other pitches the view. A hook
// on the camera manager's view computation rewrites the view's target and up vectors first;
// the eye never moves.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::PhotoTilt {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// The input code, on each binding update: the right stick (each axis in -1 to 1) while photo
// mode is open and its rotate binding is active, else 0, 0.
void SetStick(float x, float y);
// The hook's body: the view object holds eye, target and up (4 floats each) at 0x10, 0x20, 0x30.
void OnView(std::uint64_t view);

} // namespace Orvane::PhotoTilt

namespace Orvane::PhotoTiltDetail {
// For tests: the steady clock in nanoseconds (null: the real one); the accumulated roll and
// pitch; and a fresh state.
void SetClock(std::int64_t (*clock)());
float Roll();
float Pitch();
void Reset();
} // namespace Orvane::PhotoTiltDetail
