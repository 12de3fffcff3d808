/*
 * Fits a camera move to the game's current step by redirecting five places in its code to emitted
 * stubs. The first stretches three counts by the inverse step. Two blend stubs call Smooth, which
 * replaces a blend factor and leaves a correction behind; the values' stub multiplies three floats
 * by those corrections and sets them back to 1. The last lets a positive move count through only
 * when the accumulated step reaches a whole one. Smooth reads the step through g_base, so Install
 * sets that before any redirect.
 */
#include "graphics/orvane/fixes/comic_camera.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::ComicCamera {

namespace {
using namespace Xbyak::util;
using Hooks::Place;

constexpr Place Counts{0x177585C, 6, {0x8B, 0x93, 0xE4, 0x02, 0x00, 0x00}};
// The two loads after the first, which the counts' stub replaces as well.
constexpr Place CountsRest{
    0x1775862, 12, {0x8B, 0x83, 0xE8, 0x02, 0x00, 0x00, 0x8B, 0x8B, 0xEC, 0x02, 0x00, 0x00}};
constexpr Place FirstBlend{0x1775AFD, 6, {0xC4, 0xE3, 0x79, 0x04, 0xD7, 0x00}};
constexpr Place SecondBlend{0x1775BC4, 6, {0xC4, 0xC3, 0x79, 0x04, 0xCB, 0x00}};
constexpr Place Values{0x17760A0, 8, {0xC5, 0xF8, 0x28, 0x85, 0x40, 0xFE, 0xFF, 0xFF}};
constexpr Place MoveCount{0x1778382, 8, {0x41, 0x8B, 0x8C, 0x24, 0xA0, 0x00, 0x00, 0x00}};
constexpr std::uint64_t CountsBack = 0x177586E;
constexpr std::uint64_t MoveCountHeld = 0x17783A2;
constexpr float SmallestStep = 0.015625f;
constexpr std::uint64_t LeastRoom = 1023;

std::uint64_t g_base = 0;
// Written by the blend stubs' Smooth, consumed and reset by the values' stub, on the camera's
// thread.
std::array<float, 2> g_corrections{1.0f, 1.0f};
float g_accumulator = 0.0f;

using FixCode::After;
} // namespace

// Spreads one full-step blend over shorter steps by raising the part left over, 1 - factor, to the
// power of the step. Factor 0.75 at step 0.5 leaves 0.25^0.5 = 0.5, so 0.5 is returned, and two
// such steps leave the same 0.25 as a full one; the correction is 0.25 / 0.5 = 0.5. The early
// returns do not write the correction.
float Smooth(float* correction, float factor) {
    // The negated comparison also catches NaN, which is returned unchanged.
    if (factor >= 1.0f || !(factor > 0.0f)) {
        return factor;
    }
    const float step = FixCode::GameFloat(g_base, FixCode::Game::StepFactor);
    const float s = std::isnan(step) ? SmallestStep : std::max(step, SmallestStep);
    if (s >= 1.0f) {
        return factor;
    }
    const float b = 1.0f - factor;
    const float c = std::pow(b, s);
    *correction = b / c;
    return 1.0f - c;
}

std::uint64_t EmitSmoothCall(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Xmm& source,
                             const Xbyak::Xmm& destination, float* correction, std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    FixCode::SaveAll(c);
    c.vmovaps(xmm0, source);
    c.mov(rdi, reinterpret_cast<std::uint64_t>(correction));
    FixCode::CallHost(c, reinterpret_cast<const void*>(&Smooth));
    c.vshufps(xmm0, xmm0, xmm0, 0);
    // Overwrites the saved copy of the destination, so RestoreAll loads the result into it. The
    // slots are 32 bytes each, by register number: xmm2 lies at rsp + 64.
    c.vmovdqu(yword[rsp + 32 * destination.getIdx()], ymm0);
    FixCode::RestoreAll(c);
    FixCode::JumpBack(c, base, back);
    return stub;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    g_base = base;
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the comic camera's hooks")) {
        return false;
    }
    // RedirectAll is given only Counts, yet the stub returns behind these 12 bytes too, so they
    // are compared here.
    if (!FixCode::AllExpected(base, {&CountsRest},
                              "Orvane: the comic camera's counts are not the expected code")) {
        return false;
    }
    const auto step = FixCode::GameDword(base, FixCode::Game::StepFactor);
    Xbyak::Label one, floor;

    const std::uint64_t counts = FixCode::Here(c);
    c.vmovss(xmm2, step);
    c.vmaxss(xmm2, xmm2, dword[rip + floor]);
    c.vmovss(xmm3, dword[rip + one]);
    // Step 0.5 gives a factor of 2, so a count of 10 becomes 20; the floor of 1/64 limits the
    // factor to 64.
    c.vdivss(xmm3, xmm3, xmm2);
    const std::pair<int, Xbyak::Reg32> loads[] = {{0x2E4, edx}, {0x2E8, eax}, {0x2EC, ecx}};
    for (const auto& [offset, reg] : loads) {
        c.vcvtsi2ss(xmm2, xmm2, dword[rbx + offset]);
        c.vmulss(xmm2, xmm2, xmm3);
        c.vcvtss2si(reg, xmm2);
    }
    FixCode::JumpBack(c, base, CountsBack);
    c.L(one);
    c.dd(0x3F800000);
    c.L(floor);
    c.dd(0x3C800000);

    const std::uint64_t first =
        EmitSmoothCall(c, base, xmm7, xmm2, &g_corrections[0], After(FirstBlend));
    const std::uint64_t second =
        EmitSmoothCall(c, base, xmm11, xmm1, &g_corrections[1], After(SecondBlend));

    const std::uint64_t values = FixCode::Here(c);
    c.mov(rax, reinterpret_cast<std::uint64_t>(g_corrections.data()));
    for (const auto& [offset, correction] :
         {std::pair{-0x230, 0}, std::pair{-0x240, 0}, std::pair{-0x250, 4}}) {
        c.vmovss(xmm0, dword[rbp + offset]);
        c.vmulss(xmm0, xmm0, dword[rax + correction]);
        c.vmovss(dword[rbp + offset], xmm0);
    }
    c.mov(dword[rax], 0x3F800000);
    c.mov(dword[rax + 4], 0x3F800000);
    // Must follow the loop, which uses xmm0 as scratch.
    c.vmovaps(xmm0, xword[rbp - 0x1C0]);
    FixCode::JumpBack(c, base, After(Values));

    const std::uint64_t move_count = FixCode::Here(c);
    Xbyak::Label pass, whole;
    c.mov(ecx, dword[r12 + 0xA0]);
    c.test(ecx, ecx);
    c.jle(pass);
    c.mov(rax, reinterpret_cast<std::uint64_t>(&g_accumulator));
    c.vmovss(xmm0, dword[rax]);
    // At step 0.4 the sums run 0.4, 0.8, 1.2: two runs are held, the third goes on and keeps 0.2
    // for the next.
    c.vaddss(xmm0, xmm0, step);
    c.vcomiss(xmm0, dword[rip + one]);
    c.jae(whole);
    c.vmovss(dword[rax], xmm0);
    c.xor_(eax, eax);
    FixCode::JumpBack(c, base, MoveCountHeld);
    c.L(whole);
    c.vsubss(xmm0, xmm0, dword[rip + one]);
    c.vmovss(dword[rax], xmm0);
    // A count of zero or less comes straight here and leaves the accumulator untouched.
    c.L(pass);
    FixCode::JumpBack(c, base, After(MoveCount));

    return FixCode::RedirectAll(base, c, room,
                                {{Counts, counts},
                                 {FirstBlend, first},
                                 {SecondBlend, second},
                                 {Values, values},
                                 {MoveCount, move_count}},
                                "Orvane: the comic camera's move is not the expected code");
}

} // namespace Orvane::ComicCamera

namespace Orvane::ComicCameraDetail {
float* Corrections() {
    return ComicCamera::g_corrections.data();
}
float Accumulator() {
    return ComicCamera::g_accumulator;
}
void Reset() {
    ComicCamera::g_corrections = {1.0f, 1.0f};
    ComicCamera::g_accumulator = 0.0f;
}
} // namespace Orvane::ComicCameraDetail
