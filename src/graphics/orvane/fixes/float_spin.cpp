/*
 * Redirects one product in the game's code to a stub that also multiplies by frame time x 30, so
 * the factor is 0.5 at 60 fps and 1 at 30 fps, and then jumps back behind the place.
 */
#include "graphics/orvane/fixes/float_spin.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::FloatSpin {

namespace {
using namespace Xbyak::util;
constexpr Hooks::Place Turn{0x8E731D, 8, {0xC5, 0xAA, 0x59, 0x95, 0x60, 0xFF, 0xFF, 0xFF}};
constexpr std::uint64_t LeastRoom = 47;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the hook of Tiselle's turn in the air")) {
        return false;
    }
    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label thirty;
    // Stands in for the product at the replaced place; xmm3 serves as scratch below and is not put
    // back.
    c.vmulss(xmm2, xmm10, dword[rbp - 0xA0]);
    c.vmovss(xmm3, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vmulss(xmm3, xmm3, dword[rip + thirty]);
    c.vmulss(xmm2, xmm2, xmm3);
    FixCode::JumpBack(c, base, FixCode::After(Turn));
    c.L(thirty);
    c.dd(0x41F00000);
    return FixCode::RedirectAll(base, c, room, {{Turn, stub}},
                                "Orvane: Tiselle's turn in the air is not the expected code");
}

} // namespace Orvane::FloatSpin
