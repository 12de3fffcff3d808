// Menus and comic pages that tilt with the controller's motion sensor tilt with a stick instead
// while slot 0's gyro is not in use: the object's orientation is turned by the stick for the
// duration of the game's tilt function.
#pragma once

#include <cstdint>

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::StickTilt {

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// In place of the game's menu tilt (menu, flag in the low byte) and comic page tilt (page);
// each answers what the game's function left in rax.
std::uint64_t MenuTilt(std::uint64_t menu, std::uint64_t flag);
std::uint64_t ComicTilt(std::uint64_t page);
// A comic page tilted within the last 200 ms.
bool RecentlyTilted();

} // namespace Orvane::StickTilt

namespace Orvane::StickTiltDetail {
// For tests: the steady clock in nanoseconds (null: the real one), and no page tilted yet.
void SetClock(std::int64_t (*clock)());
void Reset();
} // namespace Orvane::StickTiltDetail
