/*
 * Generates stubs that scale steering, ground motion and one stored time by the current frame's
 * length, then redirects the game's code to them. The two steering stubs go in at every frame rate
 * and share one block of constants; the ground and glass stubs follow only when the configured
 * rate is above 30. The stubs read the game's values as they run, so a varying frame time is
 * followed.
 */
#include "graphics/orvane/fixes/vell_slide.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::VellSlide {

namespace {
using namespace Xbyak::util;
using FixCode::GameDword;
using Hooks::Place;
namespace Game = FixCode::Game;

constexpr Place Steering1{0x8B6075, 8, {0xC5, 0xFA, 0x10, 0x1D, 0xCB, 0x18, 0x00, 0x01}};
constexpr Place Steering2{0x8C2F63, 9, {0xC4, 0xC1, 0x7A, 0x11, 0x97, 0x24, 0x03, 0x00, 0x00}};
constexpr Place Ground1{
    0x8B85BD, 11, {0xC4, 0xE3, 0x79, 0x04, 0x84, 0x24, 0x70, 0x01, 0x00, 0x00, 0x00}};
constexpr Place Ground2{0x8B870F, 8, {0xC5, 0xF8, 0x59, 0x05, 0xC9, 0x9F, 0xF8, 0x00}};
constexpr Place Ground3{0x8B8719, 8, {0xC5, 0xF8, 0x59, 0x05, 0xAF, 0x9F, 0xF8, 0x00}};
constexpr Place Ground4{0x8B87E1, 9, {0xC4, 0xC1, 0x70, 0x5C, 0x8E, 0x20, 0x5F, 0x00, 0x00}};
constexpr Place Glass{0xBC5F97, 5, {0xC5, 0xFA, 0x11, 0x41, 0x18}};
// 20 bytes past the start of Steering1, whose place is only 8 long, so the jump back also passes
// over the 12 bytes behind it.
constexpr std::uint64_t Steering1Back = 0x8B6089;
// The end of Ground3; Ground2's stub comes back here as well and so passes over Ground3.
constexpr std::uint64_t GroundBack = 0x8B8721;
constexpr std::uint64_t Ground2Constant = 0x18426E0;
constexpr std::uint64_t Ground3Constant = 0x18426D0;
constexpr std::uint64_t LeastRoom = 479;

using FixCode::After;

struct Constants {
    Xbyak::Label thirty, one, two, half, third;
};

// s = min(30 x frame time, 1): the frame's share of a 30 fps frame.
void EmitShare(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Xmm& to, Constants& k) {
    c.vmovss(to, GameDword(base, Game::FrameTime));
    c.vmulss(to, to, dword[rip + k.thirty]);
    c.vminss(to, to, dword[rip + k.one]);
}

// The blend factor k in xmm0 becomes the third-order expansion of 1 - (1 - k)^s.
std::uint64_t EmitSteering1(Xbyak::CodeGenerator& c, std::uint64_t base, Constants& k) {
    const std::uint64_t stub = FixCode::Here(c);
    // 128 bytes of red zone that the game may be using below rsp, plus 32 for ymm4. The whole
    // register is saved because a VEX write to xmm4 clears its upper half.
    c.lea(rsp, ptr[rsp - 0xA0]);
    c.vmovdqu(yword[rsp], ymm4);
    EmitShare(c, base, xmm3, k);
    // Builds m = (s - 1) x k/2 x (1 + (2 - s) x k/3) in xmm4, so that k' = s x k x (1 - m). With s
    // = 0.5 and k = 0.5, m is -0.15625 and k' is 0.289, against 0.293 for the exact power; with s
    // = 1, k' is k.
    c.vmovss(xmm4, dword[rip + k.two]);
    c.vsubss(xmm4, xmm4, xmm3);
    c.vmulss(xmm4, xmm4, xmm0);
    c.vmulss(xmm4, xmm4, dword[rip + k.third]);
    c.vaddss(xmm4, xmm4, dword[rip + k.one]);
    c.vmulss(xmm4, xmm4, xmm0);
    c.vmulss(xmm4, xmm4, dword[rip + k.half]);
    c.vsubss(xmm3, xmm3, dword[rip + k.one]);
    c.vmulss(xmm4, xmm4, xmm3);
    // xmm3 became s - 1 above, so the share is computed again.
    EmitShare(c, base, xmm3, k);
    c.vmulss(xmm0, xmm0, xmm3);
    c.vmovss(xmm3, dword[rip + k.one]);
    c.vsubss(xmm3, xmm3, xmm4);
    c.vmulss(xmm0, xmm0, xmm3); // k'
    c.vmovss(xmm3, dword[rip + k.one]);
    c.vsubss(xmm3, xmm3, xmm0);
    c.vmulss(xmm0, xmm2, xmm0);
    c.vmulss(xmm1, xmm1, xmm3);
    c.vmovdqu(ymm4, yword[rsp]);
    c.lea(rsp, ptr[rsp + 0xA0]);
    FixCode::JumpBack(c, base, Steering1Back);
    return stub;
}

std::uint64_t EmitSteering2(Xbyak::CodeGenerator& c, std::uint64_t base, Constants& k) {
    const std::uint64_t stub = FixCode::Here(c);
    // xmm2 needs no saving, because the sum overwrites it before the stub ends.
    EmitShare(c, base, xmm2, k);
    c.vmulss(xmm1, xmm1, xmm2);
    c.vaddss(xmm2, xmm6, xmm1);
    c.vmovss(dword[r15 + 0x324], xmm2);
    FixCode::JumpBack(c, base, After(Steering2));
    return stub;
}

// Multiplies xmm0 by the step factor squared and by a four-float constant of the game: a factor of
// 0.5 leaves a quarter. The code at GroundBack finds the frame time times xmm13 in xmm1, zero in
// xmm2 and the step factor in xmm3.
std::uint64_t EmitGroundScale(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint64_t constant) {
    const std::uint64_t stub = FixCode::Here(c);
    c.vbroadcastss(xmm1, GameDword(base, Game::FrameTime));
    c.vmulps(xmm1, xmm1, xmm13);
    c.vxorps(xmm2, xmm2, xmm2);
    c.vbroadcastss(xmm3, GameDword(base, Game::StepFactor));
    c.vmulps(xmm0, xmm0, xmm3);
    c.vmulps(xmm0, xmm0, xmm3);
    c.vmulps(xmm0, xmm0, FixCode::GameXword(base, constant));
    FixCode::JumpBack(c, base, GroundBack);
    return stub;
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the vell slide's hooks")) {
        return false;
    }
    Constants k;
    const std::uint64_t steering1 = EmitSteering1(c, base, k);
    const std::uint64_t steering2 = EmitSteering2(c, base, k);
    const std::pair<Xbyak::Label*, std::uint32_t> constants[] = {{&k.thirty, 0x41F00000},
                                                                 {&k.one, 0x3F800000},
                                                                 {&k.two, 0x40000000},
                                                                 {&k.half, 0x3F000000},
                                                                 {&k.third, 0x3EAAAAAB}};
    for (const auto& [label, bits] : constants) {
        c.L(*label);
        c.dd(bits);
    }
    if (!FixCode::RedirectAll(base, c, room, {{Steering1, steering1}, {Steering2, steering2}},
                              "Orvane: the vell slide's steering is not the expected code")) {
        return false;
    }
    if (Settings::Get().frame_rate <= 30) {
        return true;
    }

    const std::uint64_t ground1 = FixCode::Here(c);
    c.vmovss(xmm0, GameDword(base, Game::FrameTime));
    c.vdivss(xmm0, xmm0, GameDword(base, Game::StepFactor));
    c.vshufps(xmm0, xmm0, xmm0, 0);
    FixCode::JumpBack(c, base, After(Ground1));
    const std::uint64_t ground2 = EmitGroundScale(c, base, Ground2Constant);
    const std::uint64_t ground3 = EmitGroundScale(c, base, Ground3Constant);
    // Only the jump back: the 9 bytes at Ground4 drop out of the game's path.
    const std::uint64_t ground4 = FixCode::Here(c);
    FixCode::JumpBack(c, base, After(Ground4));

    Xbyak::Label two;
    const std::uint64_t glass = FixCode::Here(c);
    c.lea(rsp, ptr[rsp - 0xA0]);
    c.vmovdqu(yword[rsp], ymm1);
    // Adds 2 x (frame time / step factor - frame time) to the time in xmm0: with 1/60 s and a
    // factor of 0.5 that is 1/30 s, with a factor of 1 it is nothing.
    c.vmovss(xmm1, GameDword(base, Game::FrameTime));
    c.vdivss(xmm1, xmm1, GameDword(base, Game::StepFactor));
    c.vsubss(xmm1, xmm1, GameDword(base, Game::FrameTime));
    c.vmulss(xmm1, xmm1, dword[rip + two]);
    c.vaddss(xmm0, xmm0, xmm1);
    c.vmovdqu(ymm1, yword[rsp]);
    c.lea(rsp, ptr[rsp + 0xA0]);
    c.vmovss(dword[rcx + 0x18], xmm0);
    FixCode::JumpBack(c, base, After(Glass));
    c.L(two);
    c.dd(0x40000000);

    // The glass is tried only once the ground is in, and its failure gives false without taking
    // the earlier redirects back.
    return FixCode::RedirectAll(
               base, c, room,
               {{Ground1, ground1}, {Ground2, ground2}, {Ground3, ground3}, {Ground4, ground4}},
               "Orvane: the vell slide's ground is not the expected code") &&
           FixCode::RedirectAll(base, c, room, {{Glass, glass}},
                                "Orvane: the glass's break time is not the expected code");
}

} // namespace Orvane::VellSlide
