/*
 * Scales the shake of the game's cameras by a single factor held in g_data. Install checks seven
 * places in the game's code, emits a stub for each and only then redirects them. At two sites one
 * stub blends the shake rotation toward no rotation, one scales the shake offset and one restores
 * the unscaled offset; the seventh stub scales an amount as it is stored. The stubs load the
 * factor from memory on each run, so Set takes effect without emitting them again.
 */
#include "graphics/orvane/fixes/screen_shake.h"

#include <atomic>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::ScreenShake {

namespace {
using namespace Xbyak::util;
using Hooks::Place;

constexpr Place FirstRotation{0x15DA384, 9, {0xC4, 0xC1, 0x78, 0x28, 0x8F, 0x20, 0x03, 0x00, 0x00}};
constexpr Place FirstOffset{0x15DA47C, 9, {0xC4, 0xC1, 0x78, 0x28, 0x97, 0x00, 0x03, 0x00, 0x00}};
constexpr Place FirstTest{0x15DA4A7, 8, {0x41, 0x80, 0xBF, 0x30, 0x03, 0x00, 0x00, 0x00}};
constexpr Place SecondRotation{0x9D1979, 8, {0xC5, 0xF8, 0x28, 0x80, 0x20, 0x03, 0x00, 0x00}};
constexpr Place SecondOffset{0x9D1A5F, 8, {0xC5, 0xF8, 0x28, 0x90, 0x00, 0x03, 0x00, 0x00}};
constexpr Place SecondTest{0x9D1A8F, 7, {0x80, 0xB8, 0x30, 0x03, 0x00, 0x00, 0x00}};
constexpr Place Amount{0x15608A2, 10, {0xC5, 0xFA, 0x11, 0x5D, 0xBC, 0xC5, 0xFA, 0x11, 0x45, 0xC4}};
constexpr const Place* Places[] = {&FirstRotation, &FirstOffset, &FirstTest, &SecondRotation,
                                   &SecondOffset,  &SecondTest,  &Amount};
constexpr std::uint64_t ShakeRotation = 0x320;
constexpr std::uint64_t ShakeOffset = 0x300;
constexpr std::uint64_t ShakeFlag = 0x330;
constexpr std::uint64_t LeastRoom = 641;

// No rotation, then the factor; the stubs address it absolutely.
alignas(16) float g_data[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};

using FixCode::After;
} // namespace

// 100 gives a factor of 1, which leaves the shake as it is; 0 gives no rotation and a zero offset.
void Set(std::uint32_t percent) {
    std::atomic_ref<float>(g_data[4]).store(static_cast<float>(percent) / 100.0f,
                                            std::memory_order_relaxed);
}

// Emits d = k * shake + (1 - k) * (0, 0, 0, 1), brought back to unit length; t1 and t2 are
// overwritten and s is restored. For k = 0.5 and a shake of (0, 0, 1, 0) the blend is (0, 0, 0.5,
// 0.5), which becomes (0, 0, 0.707, 0.707): a half turn becomes a quarter turn.
std::uint64_t EmitRotation(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Reg64& camera,
                           const Xbyak::Xmm& d, const Xbyak::Xmm& t1, const Xbyak::Xmm& t2,
                           const Xbyak::Reg64& s, std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label plain, none, largest;
    c.push(s);
    c.mov(s, reinterpret_cast<std::uint64_t>(g_data));
    c.vbroadcastss(t1, dword[s + 16]);
    c.vmovaps(t2, xword[s]);
    c.vucomiss(t1, dword[s + 12]);
    // The pop leaves the flags of the comparison alone, and coming before the jump it balances the
    // stack on both paths. At a factor of exactly 1 the rotation is loaded unblended.
    c.pop(s);
    c.je(plain);
    c.vmulps(d, t1, xword[camera + ShakeRotation]);
    c.vmulps(t1, t2, t1);
    c.vsubps(t1, t2, t1);
    c.vaddps(d, d, t1);
    c.vdpps(t1, d, d, 0xFF);
    c.vsqrtps(t1, t1);
    // A blend of no length (or none at all) is no rotation: (0, 0, 0, -1) at one half is.
    c.vucomiss(t1, t2);
    c.jbe(none);
    // Only an infinite length is above the largest finite float; dividing by it would not give a
    // rotation.
    c.vucomiss(t1, dword[rip + largest]);
    c.ja(none);
    c.vdivps(d, d, t1);
    FixCode::JumpBack(c, base, back);
    c.L(none);
    c.vmovaps(d, t2);
    FixCode::JumpBack(c, base, back);
    c.L(plain);
    c.vmovaps(d, xword[camera + ShakeRotation]);
    FixCode::JumpBack(c, base, back);
    c.L(largest);
    // Data, placed behind the last jump so that it is never executed.
    c.dd(0x7F7FFFFF);
    return stub;
}

std::uint64_t EmitOffset(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Reg64& camera,
                         const Xbyak::Reg64& s, std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    c.push(s);
    c.mov(s, reinterpret_cast<std::uint64_t>(g_data));
    c.vbroadcastss(xmm2, dword[s + 16]);
    c.pop(s);
    c.vmulps(xmm2, xmm2, xword[camera + ShakeOffset]);
    FixCode::JumpBack(c, base, back);
    return stub;
}

// Puts the unscaled offset back into xmm2, so the code after the test does not see the scaled one.
// The comparison comes last because the code returned to depends on its flags.
std::uint64_t EmitReload(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Reg64& camera,
                         std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    c.vmovaps(xmm2, xword[camera + ShakeOffset]);
    c.cmp(byte[camera + ShakeFlag], 0);
    FixCode::JumpBack(c, base, back);
    return stub;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    for (const Place* place : Places) {
        // Every place is checked before any is changed, so a mismatch leaves the game's code
        // untouched instead of half hooked.
        if (!Hooks::IsExpected(base, *place)) {
            LOG_ERROR(Render_Vulkan, "Orvane: the cameras' shake is not the expected code");
            return false;
        }
    }
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the hooks of the screen shake")) {
        return false;
    }
    // Set before the redirects, so the first stub that runs already finds the chosen factor.
    Set(Settings::Get().screen_shake);
    std::uint64_t stubs[std::size(Places)];
    // The order must match Places, since stubs[i] is what Places[i] is redirected to. The camera
    // is in r15 at the first site and in rax at the second, where rcx therefore serves as scratch.
    stubs[0] = EmitRotation(c, base, r15, xmm1, xmm0, xmm2, rax, After(FirstRotation));
    stubs[1] = EmitOffset(c, base, r15, rax, After(FirstOffset));
    stubs[2] = EmitReload(c, base, r15, After(FirstTest));
    stubs[3] = EmitRotation(c, base, rax, xmm0, xmm2, xmm3, rcx, After(SecondRotation));
    stubs[4] = EmitOffset(c, base, rax, rcx, After(SecondOffset));
    stubs[5] = EmitReload(c, base, rax, After(SecondTest));
    stubs[6] = FixCode::Here(c);
    // Does both stores of the replaced code, but only the value from xmm0 is scaled; the one from
    // xmm3 is stored unchanged.
    c.vmovss(dword[rbp - 0x44], xmm3);
    c.push(rax);
    c.mov(rax, reinterpret_cast<std::uint64_t>(g_data));
    c.vmulss(xmm0, xmm0, dword[rax + 16]);
    c.pop(rax);
    c.vmovss(dword[rbp - 0x3C], xmm0);
    FixCode::JumpBack(c, base, After(Amount));
    // The places and the room were checked above.
    for (std::size_t i = 0; i < std::size(Places); ++i) {
        FixCode::RedirectTo(base, *Places[i], c, room, stubs[i]);
    }
    return true;
}

} // namespace Orvane::ScreenShake

namespace Orvane::ScreenShakeDetail {
float Factor() {
    return std::atomic_ref<float>(ScreenShake::g_data[4]).load(std::memory_order_relaxed);
}
} // namespace Orvane::ScreenShakeDetail
