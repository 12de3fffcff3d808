/*
 * Writes two machine-code stubs that take over one turn multiplication each in the game and scale
 * the result by a live sensitivity. Install checks both places and the room, stores the factors,
 * emits the stubs and only then redirects the game into them. SetSensitivity changes g_factors,
 * which the stubs read on each run, so a new sensitivity needs no new code; the frame-rate scaling
 * is fixed when Install runs.
 */
#include "graphics/orvane/fixes/special_cameras.h"

#include <algorithm>
#include <atomic>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::SpecialCameras {

namespace {
using namespace Xbyak::util;
using Hooks::Place;

constexpr Place AttackTurn{0x156DEF9, 8, {0xC5, 0xE2, 0x59, 0x1D, 0x87, 0x82, 0x35, 0x00}};
constexpr Place SecondTurn{0x8C95C5, 8, {0xC5, 0xFA, 0x59, 0x05, 0xBF, 0xE6, 0xFE, 0x00}};
constexpr std::uint64_t AttackConstant = 0x18C6188;
constexpr std::uint64_t SecondConstant = 0x18B7C8C;
constexpr std::uint64_t TurnDamping = 0x1F7C7B0;
// The second camera's state: an object whose record holds a state byte and a count.
constexpr std::uint64_t SecondCamera = 0x1F30190;
constexpr std::uint64_t StateRecord = 0x588;
constexpr std::uint64_t State = 0x80;
constexpr std::uint64_t StateCount = 0x5E44;
constexpr std::uint32_t One = 0x3F800000;
constexpr std::uint32_t Damp = 0x3F266666; // 0.65
constexpr std::uint64_t LeastRoom = 395;

// Factors A and B; the stubs address them absolutely.
alignas(8) float g_factors[2] = {1.0f, 1.0f};

// Turns a percentage into a multiplier, capped at 2: 50 gives 0.5, 250 gives 2.0, and 0 stops the
// turn.
float Factor(std::uint32_t percent) {
    return static_cast<float>(std::min<std::uint32_t>(percent, 200)) / 100.0f;
}

using FixCode::After;
} // namespace

void SetSensitivity(std::uint32_t special_attack, std::uint32_t second) {
    // The stubs may read a factor while it is being stored. Each float stands alone, so relaxed
    // order is enough.
    std::atomic_ref<float>(g_factors[0]).store(Factor(special_attack), std::memory_order_relaxed);
    std::atomic_ref<float>(g_factors[1]).store(Factor(second), std::memory_order_relaxed);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&AttackTurn, &SecondTurn},
                              "Orvane: the special cameras' turns are not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the hooks of the special cameras' turns")) {
        return false;
    }
    const Settings::Values settings = Settings::Get();
    // The factors are in place before the redirects, so the first hooked turn already uses the
    // player's settings.
    SetSensitivity(settings.special_attack_camera_sensitivity, settings.panther_camera_sensitivity);
    // Written for the frame rate of this start.
    const bool scaled = settings.frame_rate > 30;
    const auto step = FixCode::GameDword(base, FixCode::Game::StepFactor);
    const auto factors = reinterpret_cast<std::uint64_t>(g_factors);

    const std::uint64_t attack = FixCode::Here(c);
    // JumpBack returns past the replaced bytes, so the stub has to multiply by the game's constant
    // itself.
    c.vmulss(xmm3, xmm3, FixCode::GameDword(base, AttackConstant));
    if (scaled) {
        c.vmulss(xmm3, xmm3, step);
    }
    c.push(rax);
    c.mov(rax, factors);
    c.vmulss(xmm3, xmm3, dword[rax]);
    c.pop(rax);
    FixCode::JumpBack(c, base, After(AttackTurn));

    const std::uint64_t second = FixCode::Here(c);
    Xbyak::Label one, damp, done;
    c.vmulss(xmm0, xmm0, FixCode::GameDword(base, SecondConstant));
    if (scaled) {
        c.vmulss(xmm0, xmm0, step);
        // The turn is scaled by step x 0.65 / (1 - damping). With a damping of 0.35 the last two
        // cancel and only the step remains. xmm2 is scratch here and is not restored.
        c.vmovss(xmm2, dword[rip + one]);
        c.vsubss(xmm2, xmm2, FixCode::GameDword(base, TurnDamping));
        c.vdivss(xmm0, xmm0, xmm2);
        c.vmulss(xmm0, xmm0, dword[rip + damp]);
    }
    // The sensitivity applies only while the object and its record exist, the state is 5 and the
    // count is not 0. Each failed test jumps to done, where rax is popped, so the stack stays
    // balanced on every path.
    c.push(rax);
    c.mov(rax, qword[rip + reinterpret_cast<const void*>(Hooks::Running(base, SecondCamera))]);
    c.test(rax, rax);
    c.je(done);
    c.mov(rax, qword[rax + StateRecord]);
    c.test(rax, rax);
    c.je(done);
    c.cmp(byte[rax + State], 5);
    c.jne(done);
    c.cmp(dword[rax + StateCount], 0);
    c.je(done);
    c.mov(rax, factors);
    c.vmulss(xmm0, xmm0, dword[rax + 4]);
    c.L(done);
    c.pop(rax);
    FixCode::JumpBack(c, base, After(SecondTurn));
    c.L(one);
    c.dd(One);
    c.L(damp);
    c.dd(Damp);

    return FixCode::RedirectAll(base, c, room, {{AttackTurn, attack}, {SecondTurn, second}},
                                "Orvane: the special cameras' turns could not be hooked");
}

} // namespace Orvane::SpecialCameras

namespace Orvane::SpecialCamerasDetail {
float FactorA() {
    return std::atomic_ref<float>(SpecialCameras::g_factors[0]).load(std::memory_order_relaxed);
}
float FactorB() {
    return std::atomic_ref<float>(SpecialCameras::g_factors[1]).load(std::memory_order_relaxed);
}
} // namespace Orvane::SpecialCamerasDetail
