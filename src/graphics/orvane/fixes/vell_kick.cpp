/*
 * Redirects one place in the game to a generated stub that leaves the larger of the frame time and
 * 1/30 s in xmm3 and returns behind the replaced bytes.
 */
#include "graphics/orvane/fixes/vell_kick.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::VellKick {

namespace {
using namespace Xbyak::util;
constexpr Hooks::Place Sweep{0x899DBB, 8, {0xC5, 0xFA, 0x10, 0x1D, 0x41, 0x13, 0x66, 0x01}};
constexpr std::uint32_t ThirtiethBits = 0x3D088889;
constexpr std::uint64_t LeastRoom = 39;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the vell kick's hook")) {
        return false;
    }
    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label thirtieth;
    c.vmovss(xmm3, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vmaxss(xmm3, xmm3, dword[rip + thirtieth]);
    FixCode::JumpBack(c, base, FixCode::After(Sweep));
    // The constant sits behind the jump back, where execution never reaches it, and the stub reads
    // it relative to rip.
    c.L(thirtieth);
    c.dd(ThirtiethBits);
    return FixCode::RedirectAll(base, c, room, {{Sweep, stub}},
                                "Orvane: the vell kick's sweep is not the expected code");
}

} // namespace Orvane::VellKick
