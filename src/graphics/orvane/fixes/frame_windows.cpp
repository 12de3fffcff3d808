/*
 * Checks all six places before emitting anything, builds one stub for each and redirects them
 * together at the end, so a mismatch leaves the game's code unchanged. Each stub does the replaced
 * work under its new condition or factor and jumps back behind its place, apart from one branch of
 * the count that leaves for another address.
 */
#include "graphics/orvane/fixes/frame_windows.h"

#include <array>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::FrameWindows {

namespace {
using namespace Xbyak::util;
using Hooks::Place;
constexpr Place Count{0xFDE981, 6, {0x7F, 0x26, 0xFF, 0xC1, 0x89, 0x0A}};
constexpr Place Store{0x111E65B, 7, {0x45, 0x89, 0x86, 0x10, 0x02, 0x00, 0x00}};
constexpr Place Product{0x1062839, 9, {0xC4, 0x41, 0x72, 0x59, 0x8E, 0x30, 0x01, 0x00, 0x00}};
constexpr Place Below{0x15B0CCE, 5, {0x3D, 0x87, 0x13, 0x00, 0x00}};
constexpr Place Upto{0x15B1B25, 5, {0x3D, 0x88, 0x13, 0x00, 0x00}};
constexpr Place Constant{0x861023, 5, {0xBE, 0x32, 0x82, 0x00, 0x00}};
constexpr std::uint64_t CountTaken = 0xFDE9A9;
constexpr std::uint64_t LeastRoom = 1343;

using FixCode::After;

// A rel32 jcc to a game address.
void JumpIf(Xbyak::CodeGenerator& c, std::uint8_t condition, std::uint64_t base,
            std::uint64_t address) {
    // The displacement counts from the end of the instruction: two opcode bytes and four of rel32
    // make six.
    const std::uint64_t end = FixCode::Here(c) + 6;
    c.db(0x0F);
    c.db(0x80 | condition);
    c.dd(static_cast<std::uint32_t>(Hooks::Running(base, address) - end));
}
constexpr std::uint8_t Greater = 0xF;
constexpr std::uint8_t Equal = 0x4;

// The stub's result is the flags of its cmp, so only pop and jmp, which leave them alone, may
// follow it. With eax = 4990 and xmm0 = 20.0 the sum is 4990 + 10 = 5000, which is above 4999.
std::uint64_t EmitCompare(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint32_t against,
                          std::uint64_t back) {
    const std::uint64_t stub = FixCode::Here(c);
    c.push(rcx);
    c.vcvttss2si(ecx, xmm0);
    c.shr(ecx, 1);
    c.add(ecx, eax);
    c.cmp(ecx, against);
    c.pop(rcx);
    FixCode::JumpBack(c, base, back);
    return stub;
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&Count, &Store, &Below, &Upto, &Constant, &Product},
                              "Orvane: the frame windows' code is not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the frame windows' hooks")) {
        return false;
    }
    const auto whole = FixCode::GameByte(base, FixCode::Game::WholeStep);

    const std::uint64_t count = FixCode::Here(c);
    // Uses the flags the game set before the place, so it has to come before the test, which
    // overwrites them.
    JumpIf(c, Greater, base, CountTaken);
    c.test(whole, 1);
    JumpIf(c, Equal, base, After(Count));
    c.inc(ecx);
    c.mov(dword[rdx], ecx);
    FixCode::JumpBack(c, base, After(Count));

    const std::uint64_t store = FixCode::Here(c);
    Xbyak::Label skip;
    c.test(whole, 1);
    c.je(skip);
    c.mov(dword[r14 + 0x210], r8d);
    c.L(skip);
    FixCode::JumpBack(c, base, After(Store));

    const std::uint64_t below = EmitCompare(c, base, 4999, After(Below));
    const std::uint64_t upto = EmitCompare(c, base, 5000, After(Upto));

    Xbyak::Label full;
    // This data sits between the previous stub's jump and the next stub's entry, so it is never
    // run.
    c.L(full);
    c.dd(0x47023200); // 33330.0
    const std::uint64_t constant = FixCode::Here(c);
    // lea moves rsp without changing the flags, where sub would change them; xmm0 is borrowed and
    // put back. A step factor of 0.5 gives esi = 16665.
    c.lea(rsp, ptr[rsp - 0x10]);
    c.vmovdqu(xword[rsp], xmm0);
    c.vmovss(xmm0, FixCode::GameDword(base, FixCode::Game::StepFactor));
    c.vmulss(xmm0, xmm0, dword[rip + full]);
    c.vcvttss2si(esi, xmm0);
    c.vmovdqu(xmm0, xword[rsp]);
    c.lea(rsp, ptr[rsp + 0x10]);
    FixCode::JumpBack(c, base, After(Constant));

    const std::uint64_t product = FixCode::Here(c);
    c.vmulss(xmm9, xmm1, dword[r14 + 0x130]);
    c.vmulss(xmm9, xmm9, FixCode::GameDword(base, FixCode::Game::StepFactor));
    FixCode::JumpBack(c, base, After(Product));

    return FixCode::RedirectAll(base, c, room,
                                {{Count, count},
                                 {Store, store},
                                 {Below, below},
                                 {Upto, upto},
                                 {Constant, constant},
                                 {Product, product}},
                                "Orvane: the frame windows' hooks did not go in");
}

} // namespace Orvane::FrameWindows
