/*
 * Generates two gates that add 30 x frame time to a stored share and then jump either on into the
 * game's splash code or to the address that skips it. The shares persist from frame to frame, and
 * both gates read the same three floats, which Install places behind them.
 */
#include "graphics/orvane/fixes/water_splashes.h"

#include <array>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::WaterSplashes {

namespace {
using namespace Xbyak::util;
using Hooks::Place;
constexpr Place First{0x1529F18, 9, {0x48, 0x85, 0xFF, 0x0F, 0x84, 0x7F, 0x06, 0x00, 0x00}};
constexpr Place Second{0x152A695, 9, {0x48, 0x85, 0xFF, 0x0F, 0x84, 0x22, 0x06, 0x00, 0x00}};
constexpr std::uint64_t FirstSkip = 0x152A5A0;
constexpr std::uint64_t SecondSkip = 0x152ACC0;
constexpr std::uint64_t LeastRoom = 191;
constexpr std::uint64_t LastShare = 3;

// Only the game thread that runs the splash code touches them.
std::array<float, 4> g_shares{};

void JumpIfZero(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint64_t address) {
    // The six bytes are a near je, whose 32-bit offset counts from its own end, so that end is
    // worked out before anything is emitted.
    const std::uint64_t end = FixCode::Here(c) + 6;
    c.db(0x0F);
    c.db(0x84);
    c.dd(static_cast<std::uint32_t>(Hooks::Running(base, address) - end));
}
} // namespace

std::uint64_t EmitGate(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Address& share,
                       const Xbyak::Reg64* index, std::uint64_t go_on, std::uint64_t skip,
                       const Xbyak::Label& constants) {
    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label game, dry;
    if (index != nullptr) {
        // Only four shares exist; another source is the game's own business.
        c.cmp(*index, LastShare);
        // The comparison is unsigned, so a negative index leaves this way too.
        c.ja(game);
    }
    // With rdi zero the gate skips before it touches the share, so no time builds up.
    c.test(rdi, rdi);
    JumpIfZero(c, base, skip);
    // The share is addressed through rax, so this has to come before its first use.
    c.mov(rax, reinterpret_cast<std::uint64_t>(g_shares.data()));
    c.vmovss(xmm0, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vmulss(xmm0, xmm0, dword[rip + constants]);
    c.vaddss(xmm0, xmm0, share);
    c.vminss(xmm0, xmm0, dword[rip + constants + 4]);
    // A splash passes from 0.5 on and costs a whole 1: at 60 fps the share reaches 0.5 (splash,
    // leaving -0.5), then 0, then 0.5 again, so every second frame splashes. The cap of 1 keeps a
    // long frame from saving up a second splash.
    c.vcomiss(xmm0, dword[rip + constants + 8]);
    c.jb(dry);
    c.vsubss(xmm0, xmm0, dword[rip + constants + 4]);
    c.vmovss(share, xmm0);
    FixCode::JumpBack(c, base, go_on);
    c.L(dry);
    c.vmovss(share, xmm0);
    FixCode::JumpBack(c, base, skip);
    if (index != nullptr) {
        c.L(game);
        c.test(rdi, rdi);
        JumpIfZero(c, base, skip);
        FixCode::JumpBack(c, base, go_on);
    }
    return stub;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the water splashes' hooks")) {
        return false;
    }
    Xbyak::Label constants;
    const std::uint64_t first =
        EmitGate(c, base, dword[rax + r13 * 4], &r13, FixCode::After(First), FirstSkip, constants);
    const std::uint64_t second =
        EmitGate(c, base, dword[rax + 8], nullptr, FixCode::After(Second), SecondSkip, constants);
    // The gates read these at offsets 0, 4 and 8, so their order is fixed.
    c.L(constants);
    c.dd(0x41F00000); // 30.0
    c.dd(0x3F800000); // 1.0
    c.dd(0x3F000000); // 0.5
    return FixCode::RedirectAll(base, c, room, {{First, first}, {Second, second}},
                                "Orvane: Tiselle's water splashes are not the expected code");
}

} // namespace Orvane::WaterSplashes

namespace Orvane::WaterSplashesDetail {
const float* Shares() {
    return WaterSplashes::g_shares.data();
}
void Reset() {
    WaterSplashes::g_shares.fill(0.0f);
}
} // namespace Orvane::WaterSplashesDetail
