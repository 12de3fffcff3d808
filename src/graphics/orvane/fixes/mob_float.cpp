/*
 * Replaces fourteen places in the game with stubs that scale a per-frame amount by t, the frame's
 * length in 30 fps steps. Four tasks have stubs of their own, while the ten rises and falls come
 * from one table through EmitRow. Install emits all stubs first, then the constants they share,
 * and only then redirects the places, so no redirected place can reach a stub whose data is not
 * there yet.
 */
#include "graphics/orvane/fixes/mob_float.h"

#include <array>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::MobFloat {

namespace {
using namespace Xbyak::util;
using Hooks::Place;

constexpr Place FloatTask{0x109CD07, 8, {0xC5, 0xFA, 0x59, 0x05, 0x6D, 0x50, 0x82, 0x00}};
constexpr Place FieldTask{0x109D18D, 8, {0xC5, 0x78, 0x28, 0x05, 0xFB, 0x27, 0x7F, 0x00}};
constexpr Place TumbleTask{0xC02769, 6, {0xC4, 0xE2, 0x79, 0x18, 0x43, 0x40}};
constexpr Place TiltTask{0xBE3989, 8, {0xC5, 0xFA, 0x59, 0x0D, 0x07, 0x85, 0xCD, 0x00}};
constexpr std::uint64_t FloatAmount = 0x18C1D7C;
constexpr std::uint64_t FieldAmounts = 0x188F990;
constexpr std::uint64_t TiltK1 = 0x18BBE98;
constexpr std::uint64_t TiltK2 = 0x18BBE9C;
constexpr std::uint64_t TiltBack = 0xBE39B7;
constexpr std::uint64_t LeastRoom = 1535;

// A rise or fall: R = R +/- t x V, with V a game constant or a memory operand.
struct Row {
    // `reg` is the number of the xmm register that holds R. A `constant` other than 0 is the game
    // address of V; with 0, V is read at `base_register` + `displacement`. The base must not be
    // rsp, which EmitRow moves before the read.
    Place place;
    std::uint8_t reg;
    std::uint8_t subtract;
    std::uint64_t constant;
    std::uint8_t base_register;
    std::uint8_t displacement;
};

constexpr std::uint8_t Rbx = 3;
constexpr std::uint8_t R13 = 13;
const std::array<Row, 10> Rows = {{
    {{0x109CC68, 8, {0xC5, 0xFA, 0x58, 0x05, 0xF8, 0x50, 0x82, 0x00}}, 0, 0, 0x18C1D68, 0, 0},
    {{0x109CF4B, 8, {0xC5, 0xFA, 0x58, 0x05, 0x19, 0x4E, 0x82, 0x00}}, 0, 0, 0x18C1D6C, 0, 0},
    {{0xBE38F7, 8, {0xC5, 0xF2, 0x58, 0x0D, 0x71, 0x85, 0xCD, 0x00}}, 1, 0, 0x18BBE70, 0, 0},
    {{0xBE35CA, 6, {0xC4, 0xC1, 0x7A, 0x5C, 0x45, 0x44}}, 0, 1, 0, R13, 0x44},
    {{0xBE35E0, 8, {0xC5, 0xF2, 0x58, 0x0D, 0x80, 0x88, 0xCD, 0x00}}, 1, 0, 0x18BBE68, 0, 0},
    {{0xBE3719, 8, {0xC5, 0xFA, 0x58, 0x05, 0x4F, 0x87, 0xCD, 0x00}}, 0, 0, 0x18BBE70, 0, 0},
    {{0xC02567, 8, {0xC5, 0xFA, 0x58, 0x05, 0x49, 0x9D, 0xCB, 0x00}}, 0, 0, 0x18BC2B8, 0, 0},
    {{0xC025E9, 5, {0xC5, 0xFA, 0x5C, 0x43, 0x3C}}, 0, 1, 0, Rbx, 0x3C},
    {{0xC025FC, 8, {0xC5, 0xF2, 0x58, 0x0D, 0xC4, 0x9C, 0xCB, 0x00}}, 1, 0, 0x18BC2C8, 0, 0},
    {{0xC0275C, 8, {0xC5, 0xFA, 0x58, 0x05, 0x54, 0x9B, 0xCB, 0x00}}, 0, 0, 0x18BC2B8, 0, 0},
}};

// The data the stubs address, in order after them.
struct Data {
    // The stubs refer to these labels before they are bound; Xbyak fills in the references when
    // Install places them. A new constant therefore also needs an entry in Install's `data`.
    Xbyak::Label thirty, one, half, sixth, ln99, ln90, four;
};

using FixCode::After;

// t = frame time x 30: a frame of 1/30 s gives 1, one of 1/60 s gives 0.5. t is not capped here,
// and only `to` is overwritten.
void EmitStep(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Xmm& to, Data& d) {
    c.vmovss(to, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vmulss(to, to, dword[rip + d.thirty]);
}

std::uint64_t EmitRow(Xbyak::CodeGenerator& c, std::uint64_t base, const Row& row, Data& d) {
    const std::uint64_t stub = FixCode::Here(c);
    const Xbyak::Xmm r(row.reg);
    // The 160 bytes step over the 128-byte red zone of the System V ABI and leave 32 for ymm15.
    // lea, unlike sub, keeps the flags, which the game may still test after the place.
    c.lea(rsp, ptr[rsp - 160]);
    // The whole ymm15 is saved because the scalar VEX instructions below clear its upper half. R
    // itself must not be register 15, or the restore would undo the sum.
    c.vmovdqu(yword[rsp], ymm15);
    EmitStep(c, base, xmm15, d);
    if (row.constant != 0) {
        c.vmulss(xmm15, xmm15, FixCode::GameDword(base, row.constant));
    } else {
        c.vmulss(xmm15, xmm15, dword[Xbyak::Reg64(row.base_register) + row.displacement]);
    }
    if (row.subtract != 0) {
        c.vsubss(r, r, xmm15);
    } else {
        c.vaddss(r, r, xmm15);
    }
    c.vmovdqu(ymm15, yword[rsp]);
    c.lea(rsp, ptr[rsp + 160]);
    FixCode::JumpBack(c, base, After(row.place));
    return stub;
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (FixCode::Left(c, room) <= LeastRoom) {
        [] { LOG_ERROR(Render_Vulkan, "Orvane: no room for the floating people's hooks"); }();
        return false;
    }
    Data d;
    const std::uint64_t float_task = FixCode::Here(c);
    // xmm0 becomes xmm0 x amount x t; xmm1 serves as scratch and is lost.
    c.vmulss(xmm0, xmm0, FixCode::GameDword(base, FloatAmount));
    EmitStep(c, base, xmm1, d);
    c.vmulss(xmm0, xmm0, xmm1);
    FixCode::JumpBack(c, base, After(FloatTask));

    const std::uint64_t field_task = FixCode::Here(c);
    // The same scaling on four lanes at once: xmm8 ends as the game's four amounts, each times t.
    // xmm3 is lost.
    c.vbroadcastss(xmm8, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vbroadcastss(xmm3, dword[rip + d.thirty]);
    c.vmulps(xmm8, xmm8, xmm3);
    c.vmulps(xmm8, xmm8, FixCode::GameXword(base, FieldAmounts));
    FixCode::JumpBack(c, base, After(FieldTask));

    const std::uint64_t tumble_task = FixCode::Here(c);
    EmitStep(c, base, xmm0, d);
    c.vmulss(xmm0, xmm0, dword[rbx + 0x40]);
    // Copies the lowest lane, t x the value at rbx + 0x40, into all four lanes of xmm0.
    c.vpermilps(xmm0, xmm0, 0);
    FixCode::JumpBack(c, base, After(TumbleTask));

    // The tilt's two smoothings over t steps, by the truncated series of 0.99^x and 0.9^x.
    const std::uint64_t tilt_task = FixCode::Here(c);
    EmitStep(c, base, xmm3, d);
    // The incoming xmm0 is needed for K1 x xmm0 and is overwritten a few lines on, so this product
    // comes first and stays in xmm2.
    c.vmulss(xmm2, xmm0, FixCode::GameDword(base, TiltK1)); // K1 x xmm0, as the game forms it
    // The cap of 4 keeps x at 3 or below, where the short series still holds: for 0.9^3 it gives
    // 0.7286 against 0.729. xmm3 keeps the uncapped t for the last product.
    c.vminss(xmm1, xmm3, dword[rip + d.four]);
    c.vsubss(xmm1, xmm1, dword[rip + d.one]);  // x
    // P = 1 + a + a²/2 with a = x ln 0.99. At t = 1, x is 0 and P is 1, so K1 x xmm0 is stored
    // unchanged.
    c.vmulss(xmm0, xmm1, dword[rip + d.ln99]); // a
    c.vmulss(xmm4, xmm0, dword[rip + d.half]);
    c.vaddss(xmm4, xmm4, dword[rip + d.one]);
    c.vmulss(xmm4, xmm4, xmm0);
    c.vaddss(xmm4, xmm4, dword[rip + d.one]); // P
    c.vmulss(xmm4, xmm4, xmm2);
    c.vmovss(dword[r13 + 0x30], xmm4);
    // One more term than for P: 1 + b + b²/2 + b³/6 with b = x ln 0.9, then times K2. At t = 0.5,
    // x is -0.5 and the series gives about 1.0541; at t = 1, Q is just K2.
    c.vmulss(xmm0, xmm1, dword[rip + d.ln90]); // b
    c.vmulss(xmm4, xmm0, dword[rip + d.sixth]);
    c.vaddss(xmm4, xmm4, dword[rip + d.half]);
    c.vmulss(xmm4, xmm4, xmm0);
    c.vaddss(xmm4, xmm4, dword[rip + d.one]);
    c.vmulss(xmm4, xmm4, xmm0);
    c.vaddss(xmm4, xmm4, dword[rip + d.one]);
    c.vmulss(xmm4, xmm4, FixCode::GameDword(base, TiltK2)); // Q
    c.vmovss(xmm1, dword[rip + d.one]);
    c.vsubss(xmm1, xmm1, xmm4);
    c.vmulss(xmm1, xmm1, xmm2); // (1 - Q) x K1 x xmm0
    // The new value is Q x old + (1 - Q) x target. The weights add up to 1, so a value that has
    // reached the target stays there at any frame length.
    c.vmovss(xmm0, dword[r13 + 0x2C]);
    c.vmulss(xmm0, xmm0, xmm4);
    c.vaddss(xmm0, xmm0, xmm1);
    c.vmovss(dword[r13 + 0x2C], xmm0);
    c.vmulss(xmm0, xmm0, xmm3);
    // This stub goes back to TiltBack instead of the end of its place, because it has already done
    // the work of the game code in between.
    FixCode::JumpBack(c, base, TiltBack);

    std::array<std::uint64_t, Rows.size()> rows{};
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        rows[i] = EmitRow(c, base, Rows[i], d);
    }
    const std::pair<Xbyak::Label*, std::uint32_t> data[] = {
        {&d.thirty, 0x41F00000}, {&d.one, 0x3F800000},  {&d.half, 0x3F000000},
        {&d.sixth, 0x3E2AAAAB},  {&d.ln99, 0xBC24AA2A}, {&d.ln90, 0xBDD7C742},
        {&d.four, 0x40800000}};
    for (const auto& [label, bits] : data) {
        c.L(*label);
        c.dd(bits);
    }

    // The order must match `task_lines`, since one index picks both the place and its message.
    const std::pair<const Place*, std::uint64_t> tasks[] = {{&FloatTask, float_task},
                                                            {&FieldTask, field_task},
                                                            {&TumbleTask, tumble_task},
                                                            {&TiltTask, tilt_task}};
    const fmt::format_string<> task_lines[] = {
        "Orvane: the floating people's float task is not the expected code",
        "Orvane: the floating people's field task is not the expected code",
        "Orvane: the floating people's tumble task is not the expected code",
        "Orvane: the floating people's tilt task is not the expected code"};
    // Logged from this lambda, whose name the log shows for every one of these lines.
    const auto fail = [](fmt::format_string<> line) {
        LOG_ERROR(Render_Vulkan, line);
        return false;
    };
    for (std::size_t i = 0; i < std::size(tasks); ++i) {
        if (!FixCode::RedirectTo(base, *tasks[i].first, c, room, tasks[i].second)) {
            return fail(task_lines[i]);
        }
    }
    // rows[i] is the stub emitted from Rows[i]. A failure returns at once and leaves the earlier
    // redirects in.
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        if (!FixCode::RedirectTo(base, Rows[i].place, c, room, rows[i])) {
            return fail("Orvane: the floating people's rise or fall is not the expected code");
        }
    }
    return true;
}

} // namespace Orvane::MobFloat
