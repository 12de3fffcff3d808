/*
 * Emits one stub that takes over the instruction at Growth, and redirects the game to it only once
 * the whole stub is written; the stub looks up the frame time of the clock named by the object in
 * r15 and adds the scaled, capped amount to xmm0.
 */
#include "graphics/orvane/fixes/camera_reach.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::CameraReach {

namespace {
using namespace Xbyak::util;
constexpr Hooks::Place Growth{0x155F037, 8, {0xC5, 0xFA, 0x58, 0x05, 0x69, 0x6E, 0x36, 0x00}};
// The game's frame times per clock; the camera object names its clock at +0x44.
constexpr std::uint64_t ClockFrameTimes = 0x1EFB100;
constexpr std::uint64_t LeastRoom = 127;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the camera obstacle test's hook")) {
        return false;
    }
    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label three, most;
    c.push(rcx);
    c.push(rdx);
    // lea instead of sub, which would change the processor flags the game may still hold.
    c.lea(rsp, ptr[rsp - 16]);
    c.movss(dword[rsp], xmm1);
    c.mov(rcx, Hooks::Running(base, ClockFrameTimes));
    c.mov(edx, dword[r15 + 0x44]);
    c.vmovss(xmm1, dword[rcx + rdx * 4]);
    // At 60 frames per second this gives 3 / 60 = 0.05; at 30 it reaches the cap of 0.1, so slower
    // frames add no more.
    c.vmulss(xmm1, xmm1, dword[rip + three]);
    // A NaN product gives the second operand.
    c.vminss(xmm1, xmm1, dword[rip + most]);
    c.vaddss(xmm0, xmm0, xmm1);
    c.movss(xmm1, dword[rsp]);
    c.lea(rsp, ptr[rsp + 16]);
    c.pop(rdx);
    c.pop(rcx);
    FixCode::JumpBack(c, base, FixCode::After(Growth));
    c.L(three);
    c.dd(0x40400000);
    c.L(most);
    c.dd(0x3DCCCCCD);
    return FixCode::RedirectAll(base, c, room, {{Growth, stub}},
                                "Orvane: the camera's obstacle test is not the expected code");
}

} // namespace Orvane::CameraReach
