/*
 * Checks one spot of the game's code and the room left for a stub, emits the stub and only then
 * redirects the spot, so a failed check leaves the game as it was.
 */
#include "graphics/orvane/fixes/cord_bend.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::CordBend {

namespace {
using namespace Xbyak::util;
constexpr Hooks::Place Spring{0x14F7713, 8, {0xC5, 0xF2, 0x59, 0x0F, 0x48, 0x83, 0xC7, 0x04}};
constexpr std::uint64_t LeastRoom = 223;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&Spring},
                              "Orvane: the Himo chain's spring is not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the Himo chain's spring hook")) {
        return false;
    }
    const std::uint64_t stub = FixCode::Here(c);
    // The spot's eight bytes are this multiply and the add below. The step factor goes in between
    // them: at 0.5 the product is halved.
    c.vmulss(xmm1, xmm1, dword[rdi]);
    c.vmulss(xmm1, xmm1, FixCode::GameDword(base, FixCode::Game::StepFactor));
    c.add(rdi, 4);
    FixCode::JumpBack(c, base, FixCode::After(Spring));
    return FixCode::RedirectAll(base, c, room, {{Spring, stub}},
                                "Orvane: the Himo chain's spring hook did not go in");
}

} // namespace Orvane::CordBend
