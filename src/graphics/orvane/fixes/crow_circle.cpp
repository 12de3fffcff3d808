/*
 * Emits three stubs and sends one place of the game to each, so that three values are multiplied
 * by t before the game uses them; a 60 fps frame gives t = 0.5. Each stub also does the work of
 * the instructions it displaces, then jumps back behind them. The stubs share the constant 30,
 * stored after the last jump so that it is never run as code.
 */
#include "graphics/orvane/fixes/crow_circle.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::CrowCircle {

namespace {
using namespace Xbyak::util;
using Hooks::Place;
constexpr Place Amount{0xD259B4, 9, {0xC4, 0x63, 0x79, 0x04, 0xDA, 0xD2, 0x44, 0x8B, 0x38}};
constexpr Place Spread{0x1128968, 6, {0xC4, 0xE3, 0x79, 0x04, 0xC0, 0x00}};
// The last four bytes are a rip displacement: the instruction ends at 0x112C823, and adding
// 0x795DDD gives 0x18C2600, the ThresholdValue.
constexpr Place Threshold{0x112C81B, 8, {0xC5, 0xF8, 0x2E, 0x05, 0xDD, 0x5D, 0x79, 0x00}};
constexpr std::uint64_t ThresholdValue = 0x18C2600;
constexpr std::uint64_t LeastRoom = 127;
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the crow's hooks")) {
        return false;
    }
    Xbyak::Label thirty;
    const auto frame_time = FixCode::GameDword(base, FixCode::Game::FrameTime);
    // t = frame time x 30 is formed first, so that a 30 fps frame scales by exactly 1.
    const std::uint64_t amount = FixCode::Here(c);
    // xmm11 is free as scratch because the displaced shuffle overwrites it, so that shuffle must
    // come after the product has reached r15d.
    c.vmovss(xmm11, frame_time);
    c.vmulss(xmm11, xmm11, dword[rip + thirty]);
    c.vmulss(xmm11, xmm11, dword[rax]);
    c.vmovd(r15d, xmm11);
    c.vpermilps(xmm11, xmm2, 0xD2);
    FixCode::JumpBack(c, base, FixCode::After(Amount));

    // xmm1 is the game's: kept below the red zone while t is formed in it.
    const std::uint64_t spread = FixCode::Here(c);
    // lea keeps the flags, which sub would change. 0xA0 is the 128-byte red zone plus 32 bytes for
    // ymm1, saved whole because vmovss clears its upper lanes.
    c.lea(rsp, ptr[rsp - 0xA0]);
    c.vmovdqu(yword[rsp], ymm1);
    c.vmovss(xmm1, frame_time);
    c.vmulss(xmm1, xmm1, dword[rip + thirty]);
    c.vmulss(xmm0, xmm0, xmm1);
    c.vmovdqu(ymm1, yword[rsp]);
    c.lea(rsp, ptr[rsp + 0xA0]);
    c.vpermilps(xmm0, xmm0, 0);
    FixCode::JumpBack(c, base, FixCode::After(Spread));

    const std::uint64_t threshold = FixCode::Here(c);
    c.vmovss(xmm1, frame_time);
    c.vmulss(xmm1, xmm1, dword[rip + thirty]);
    c.vmulss(xmm1, xmm1, FixCode::GameDword(base, ThresholdValue));
    c.vucomiss(xmm0, xmm1);
    FixCode::JumpBack(c, base, FixCode::After(Threshold));
    c.L(thirty);
    c.dd(0x41F00000);

    return FixCode::RedirectAll(base, c, room,
                                {{Amount, amount}, {Spread, spread}, {Threshold, threshold}},
                                "Orvane: the crow's code is not the expected code");
}

} // namespace Orvane::CrowCircle
