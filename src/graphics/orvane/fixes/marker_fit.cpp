/*
 * Emits stubs that tag marker records, move marker positions away from a fixed centre and make one
 * game routine return early for tagged records. Install checks the places, writes the shared
 * vectors C and S and the stubs into the generator's buffer, redirects the places and publishes
 * the game's base last. From then on SetPictureSize turns a new share into S, which the position
 * stub reads on its next run, and into the game's own scale vectors. Both sides meet in one static
 * State.
 */
#include "graphics/orvane/fixes/marker_fit.h"

#include <array>
#include <atomic>
#include <bit>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::MarkerFit {

namespace {

using namespace Xbyak::util;
using Hooks::Place;

constexpr std::uint64_t RoutineA = 0x13E0580;
constexpr std::uint64_t RoutineB = 0x150C110;
constexpr std::uint64_t Entry = 0x13EBE60;
constexpr std::uint64_t PositionConstant = 0x1898280;
constexpr std::uint64_t LeastRoom = 3431;

// The four bytes are the call's displacement as it stands in the game, low byte first. It counts
// from the call's end, so it belongs to this address alone.
constexpr Place Call(std::uint64_t address, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                     std::uint8_t d) {
    return Place{address, 5, {0xE8, a, b, c, d}};
}

constexpr std::array<Place, 12> CallsOfA{
    Call(0x17303EA, 0x91, 0x01, 0xCB, 0xFF), Call(0x173734F, 0x2C, 0x92, 0xCA, 0xFF),
    Call(0x173F256, 0x25, 0x13, 0xCA, 0xFF), Call(0x175E13B, 0x40, 0x24, 0xC8, 0xFF),
    Call(0x17621C1, 0xBA, 0xE3, 0xC7, 0xFF), Call(0x1764E30, 0x4B, 0xB7, 0xC7, 0xFF),
    Call(0x1764F97, 0xE4, 0xB5, 0xC7, 0xFF), Call(0x17651D8, 0xA3, 0xB3, 0xC7, 0xFF),
    Call(0x17651E4, 0x97, 0xB3, 0xC7, 0xFF), Call(0x17660EF, 0x8C, 0xA4, 0xC7, 0xFF),
    Call(0x1767B46, 0x35, 0x8A, 0xC7, 0xFF), Call(0x176BA10, 0x6B, 0x4B, 0xC7, 0xFF)};
constexpr std::array<Place, 3> CallsOfB{Call(0x17656C8, 0x43, 0x6A, 0xDA, 0xFF),
                                        Call(0x1765C77, 0x94, 0x64, 0xDA, 0xFF),
                                        Call(0x1766009, 0x02, 0x61, 0xDA, 0xFF)};
constexpr Place Position{0x1764D1C, 8, {0xC5, 0xF8, 0x58, 0x05, 0x5C, 0x35, 0x13, 0x00}};
constexpr Place EntryPlace{Entry, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}};

// The game's scale vectors that the share goes into.
constexpr std::array<std::uint64_t, 8> Vectors{0x18972D0, 0x1897430, 0x1897650, 0x1897F10,
                                               0x1898160, 0x1898230, 0x1898310, 0x1898410};

// `base` stays 0 until an install is complete and so tells whether the vectors may be written.
// `scale` points into the generator's buffer, which must outlive it. The last share starts at 1,
// matching the S that Install emits.
struct State {
    std::atomic<std::uint64_t> base{0};
    MarkerFitDetail::Asked asked;
    float* scale = nullptr;
    float last_x = 1.0f;
    float last_y = 1.0f;
};

State& TheState() {
    static State state;
    return state;
}

// The stubs read S while the render thread writes it: whole 32-bit stores.
void Store(float* at, float value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(at), std::bit_cast<std::uint32_t>(value),
                     __ATOMIC_RELAXED);
}

} // namespace

// The stub ends in a jump, not a call, so the routine returns straight to whoever called the stub.
// Only the record's fields change; no register does.
std::uint64_t EmitTag(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Reg64& record,
                      std::uint64_t routine) {
    const std::uint64_t start = FixCode::Here(c);
    c.mov(dword[record + 0x08], 0);
    c.mov(dword[record + 0x18], 0);
    c.mov(dword[record + 0x28], 0);
    c.mov(dword[record + 0x38], Tag);
    FixCode::JumpBack(c, base, routine);
    return start;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    // All places are compared before anything is emitted or redirected, so a mismatch leaves the
    // game's code as it was.
    bool expected = Hooks::IsExpected(base, Position) && Hooks::IsExpected(base, EntryPlace);
    for (const Place& place : CallsOfA) {
        expected = expected && Hooks::IsExpected(base, place);
    }
    for (const Place& place : CallsOfB) {
        expected = expected && Hooks::IsExpected(base, place);
    }
    if (!expected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the markers' code is not the expected code");
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the markers' hooks")) {
        return false;
    }
    // The centre C and the scale S.
    auto* const centre = reinterpret_cast<float*>(const_cast<std::uint8_t*>(c.getCurr()));
    for (const float value : {0.0f, 40.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}) {
        c.dd(std::bit_cast<std::uint32_t>(value));
    }
    float* const scale = centre + 4;
    const std::uint64_t tag_a = EmitTag(c, base, rsi, RoutineA);
    const std::uint64_t tag_b = EmitTag(c, base, rdx, RoutineB);

    const std::uint64_t position = FixCode::Here(c);
    c.vaddps(xmm0, xmm0, FixCode::GameXword(base, PositionConstant));
    // The result is C + (p - C) x S. With C.y = 40 and S.y = 2, a y of 140 becomes 40 + 100 x 2 =
    // 240, and a y of 40 stays. While S is 1 the position does not move.
    c.vsubps(xmm0, xmm0, xword[rip + centre]);
    c.vmulps(xmm0, xmm0, xword[rip + scale]);
    c.vaddps(xmm0, xmm0, xword[rip + centre]);
    FixCode::JumpBack(c, base, FixCode::After(Position));

    // A tagged record is left as it is: its byte at +0x0C is cleared and the routine answers 0.
    const std::uint64_t entry = FixCode::Here(c);
    Xbyak::Label own;
    c.cmp(dword[rsi + 0x38], Tag);
    c.je(own, Xbyak::CodeGenerator::T_NEAR);
    // These instructions stand in for the six bytes that the redirect covers; the routine goes on
    // right after them.
    c.push(rbp);
    c.mov(rbp, rsp);
    c.push(r15);
    FixCode::JumpBack(c, base, Entry + EntryPlace.length);
    // Nothing has been pushed on this path, so the plain return finds the caller's address on top
    // of the stack.
    c.L(own);
    c.mov(byte[rcx + 0x0C], 0);
    c.mov(eax, 0);
    c.ret();

    const auto redirect = [&](const Place& place, std::uint64_t target) {
        return Hooks::Redirect(base, place, c, room, target) == Hooks::Installed;
    };
    // The place gets a jump to this stub, and the stub makes the call. The game routine therefore
    // returns into the stub, which jumps back behind the place. The displacement counts from the
    // end of the five-byte call, hence stub + 5.
    const auto through = [&](const Place& place, std::uint64_t tag) {
        const std::uint64_t stub = FixCode::Here(c);
        c.db(0xE8);
        c.dd(static_cast<std::uint32_t>(tag - (stub + 5)));
        FixCode::JumpBack(c, base, FixCode::After(place));
        return redirect(place, stub);
    };
    bool in = true;
    for (const Place& place : CallsOfA) {
        in = in && through(place, tag_a);
    }
    for (const Place& place : CallsOfB) {
        in = in && through(place, tag_b);
    }
    in = in && redirect(Position, position) && redirect(EntryPlace, entry);
    // The first failure stops further redirects, but those already in stay. `base` is not stored
    // then, so S remains 1 and the game's vectors are not written.
    if (!in) {
        LOG_ERROR(Render_Vulkan, "Orvane: the markers' hooks did not go in");
        return false;
    }
    State& s = TheState();
    s.scale = scale;
    s.last_x = 1.0f;
    s.last_y = 1.0f;
    s.base.store(base, std::memory_order_release);
    return true;
}

// Every call is counted in `asked`, even before an install. The last share is kept only once it is
// applied, so one given too early takes effect when it is given again. A NaN fails the range test.
void SetPictureSize(float x, float y) {
    State& s = TheState();
    s.asked = {x, y, s.asked.calls + 1};
    const std::uint64_t base = s.base.load(std::memory_order_acquire);
    if (base == 0) {
        return;
    }
    // A share outside (0, 1] would divide by zero or grow the markers past the picture.
    if (!(x > 0.0f && x <= 1.0f && y > 0.0f && y <= 1.0f)) {
        return;
    }
    if (x == s.last_x && y == s.last_y) {
        return;
    }
    s.last_x = x;
    s.last_y = y;
    // For a share of 1 by 0.75 the vector is 0.01, 0.01333, 0.01, 0.01 and S becomes 1, 1.333. The
    // last two lanes never change.
    const std::array<float, 4> vector{0.01f / x, 0.01f / y, 0.01f, 0.01f};
    for (const std::uint64_t address : Vectors) {
        FixCode::Write(Hooks::Running(base, address), vector);
    }
    Store(&s.scale[0], 1.0f / x);
    Store(&s.scale[1], 1.0f / y);
}

} // namespace Orvane::MarkerFit

namespace Orvane::MarkerFitDetail {

const float* Scale() {
    return MarkerFit::TheState().scale;
}

Asked LastAsked() {
    return MarkerFit::TheState().asked;
}

// Neither the redirects nor the game's vectors are put back, and the count of calls is kept.
void Forget() {
    auto& s = MarkerFit::TheState();
    s.base.store(0);
    s.scale = nullptr;
    s.last_x = 1.0f;
    s.last_y = 1.0f;
}

} // namespace Orvane::MarkerFitDetail
