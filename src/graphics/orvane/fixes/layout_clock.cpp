/*
 * Emits three stubs at the generator's position and redirects three game places to them. One stub
 * rounds the value in xmm1, the other two load xmm0 from fixed game constants, and each ends with
 * a jump to the code after its place.
 */
#include "graphics/orvane/fixes/layout_clock.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::LayoutClock {

namespace {
using namespace Xbyak::util;
using Hooks::Place;
constexpr Place Rounding{0x13E5700, 8, {0xC5, 0xF2, 0x58, 0x0D, 0x54, 0xF6, 0x4D, 0x00}};
constexpr Place FirstSpeed{0x1773471, 8, {0xC5, 0xFA, 0x10, 0x05, 0x9F, 0x91, 0x80, 0x00}};
constexpr Place SecondSpeed{0x17734B6, 8, {0xE8, 0x45, 0xCA, 0x2E, 0x00, 0x0F, 0x1F, 0x00}};
constexpr std::uint64_t FirstConstant = 0x18C37B4;
constexpr std::uint64_t SecondConstant = 0x18C37B8;
constexpr std::uint64_t LeastRoom = 95;

using FixCode::After;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the layout clock's hook")) {
        return false;
    }
    Xbyak::Label whole, one, half;
    const std::uint64_t rounding = FixCode::Here(c);
    // Below 1.0 (and for a NaN) 0.5 is added; from 1.0 on it is the game's step fraction. So 0.4
    // becomes 0.9, while 2.0 with a fraction of 0.25 becomes 2.25.
    c.vcomiss(xmm1, dword[rip + one]);
    c.jae(whole);
    c.vaddss(xmm1, xmm1, dword[rip + half]);
    FixCode::JumpBack(c, base, After(Rounding));
    c.L(whole);
    c.vaddss(xmm1, xmm1, FixCode::GameDword(base, FixCode::Game::StepFraction));
    FixCode::JumpBack(c, base, After(Rounding));
    // The two floats lie behind the last jump, so they are never run as code.
    c.L(one);
    c.dd(0x3F800000);
    c.L(half);
    c.dd(0x3F000000);
    if (!FixCode::RedirectTo(base, Rounding, c, room, rounding)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the layout clock's rounding is not the expected code");
        return false;
    }

    const std::uint64_t first = FixCode::Here(c);
    c.vmovss(xmm0, FixCode::GameDword(base, FirstConstant));
    FixCode::JumpBack(c, base, After(FirstSpeed));
    const std::uint64_t second = FixCode::Here(c);
    c.vmovss(xmm0, FixCode::GameDword(base, SecondConstant));
    FixCode::JumpBack(c, base, After(SecondSpeed));
    // The rounding's redirect is already in here, so a false from this call does not mean that the
    // game's code is unchanged.
    return FixCode::RedirectAll(base, c, room, {{FirstSpeed, first}, {SecondSpeed, second}},
                                "Orvane: the comic caption's speeds are not the expected code");
}

} // namespace Orvane::LayoutClock
