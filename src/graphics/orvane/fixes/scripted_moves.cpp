/*
 * Smooths objects that scripts place in steps. OnMove stands in for the game's placement call and
 * records the new target, OnUpdate ages each record and blends a goal towards that target, and
 * OnSettle, after the game's settle routine, lets the shown position approach the goal at a
 * limited speed. All three share g_records without a lock, so they must stay on one thread. A
 * record ends when no new placement comes in time or its object changes.
 */
#include "graphics/orvane/fixes/scripted_moves.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/fixes/script_timers.h"

namespace Orvane::ScriptedMoves {

namespace {
using namespace Xbyak::util;
using FixCode::Read;
using Hooks::Place;

constexpr Place Placement{0x16CAA21, 5, {0xE8, 0xAA, 0x26, 0xF4, 0xFF}};
constexpr Place Update{0x15D80DD, 7, {0x0F, 0xB6, 0x05, 0x3D, 0x78, 0x70, 0x00}};
constexpr Place Settle{0x15D9030, 5, {0xE8, 0x6B, 0x4D, 0x01, 0x00}};
constexpr std::uint64_t PlacementRoutine = 0x160D0D0;
constexpr std::uint64_t SettleRoutine = 0x15EDDA0;
constexpr std::uint64_t UpdateByte = 0x1CDF921;
constexpr std::uint64_t LeastRoom = 671;

constexpr std::uint64_t Position = 0x2C0;
constexpr std::uint64_t Counter = 0x320;
constexpr std::uint64_t Changed = 0x328;
constexpr std::uint64_t Agreed = 0x37C;
constexpr std::uint64_t Flags = 0x380;
constexpr std::uint64_t Cleared = 0x390;
constexpr std::uint64_t Start = 0x3C0;
constexpr float BlendSteps = 1.25f;
constexpr float DropAge = 1.5f;
constexpr float CatchUpSpeed = 3.3333333f;

using Routine = void (*)(std::uint64_t);

// Used only on the game's thread that runs the scripts and the per-frame update.
std::uint64_t g_base = 0;
Routine g_place = nullptr;
std::array<MoveRecord, 32> g_records{};
// The number of records whose object is not 0. It lets the per-frame hooks leave early.
std::uint32_t g_count = 0;

bool ReadVector(std::uint64_t address, float (&out)[4]) {
    return FixCode::CanRead(address, 16) &&
           (std::memcpy(out, reinterpret_cast<const void*>(address), 16), true);
}

// The object's position, change flag and counter, as a placement leaves them.
bool CanMove(std::uint64_t object) {
    // Start is the furthest field used here, so this one check covers all the others.
    return FixCode::CanWrite(object, Start + 16);
}

void Place(std::uint64_t object) {
    // Calls the routine directly and not through the redirected call site, which would lead back
    // to OnMove.
    FixCode::CallGame(g_place, object);
}

// Writes a position into the object and places it as a script would.
void Put(std::uint64_t object, const float (&position)[4]) {
    auto* o = reinterpret_cast<std::uint8_t*>(object);
    std::memcpy(o + Position, position, 16);
    o[Changed] |= 1;
    Place(object);
    std::uint32_t counter;
    std::memcpy(&counter, o + Counter, 4);
    ++counter;
    std::memcpy(o + Counter, &counter, 4);
}

// Reads without a check of its own, so CanMove must have passed first.
std::uint64_t Identity(std::uint64_t object) {
    std::uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const void*>(object), 8);
    return word;
}

void Free(MoveRecord& r) {
    r = MoveRecord{};
    --g_count;
}

void EmitCallTo(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint64_t address) {
    // The displacement of a relative call counts from the end of its five bytes. A call at 0x1000
    // to 0x1800 stores 0x1800 - 0x1005 = 0x7FB.
    const std::uint64_t end = FixCode::Here(c) + 5;
    c.db(0xE8);
    c.dd(static_cast<std::uint32_t>(Hooks::Running(base, address) - end));
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&Placement, &Update, &Settle},
                              "Orvane: the scripted moves' code is not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the scripted moves' hooks")) {
        return false;
    }
    // Both are set before the redirects, since the hooks use them as soon as they are in.
    g_base = base;
    g_place = reinterpret_cast<Routine>(Hooks::Running(base, PlacementRoutine));

    // At the placement call the game expects the callee's effects anyway.
    const std::uint64_t move = FixCode::Here(c);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&OnMove));
    FixCode::JumpBack(c, base, FixCode::After(Placement));
    // Inside the update and right after the settle call (whose results the game may read), the
    // host calls keep every register, the flags and the red zone.
    const std::uint64_t update = FixCode::Here(c);
    FixCode::SaveAll(c);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&OnUpdate));
    FixCode::RestoreAll(c);
    // Must follow RestoreAll, which would otherwise put the old value back into rax.
    c.movzx(eax, FixCode::GameByte(base, UpdateByte));
    FixCode::JumpBack(c, base, FixCode::After(Update));
    const std::uint64_t settle = FixCode::Here(c);
    // Comes before SaveAll, so the routine gets the game's registers and what it returns is among
    // the values kept.
    EmitCallTo(c, base, SettleRoutine);
    FixCode::SaveAll(c);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&OnSettle));
    FixCode::RestoreAll(c);
    FixCode::JumpBack(c, base, FixCode::After(Settle));

    return FixCode::RedirectAll(base, c, room,
                                {{Placement, move}, {Update, update}, {Settle, settle}},
                                "Orvane: the scripted moves' hooks did not go in");
}

void OnMove(std::uint64_t object) {
    // Runs before any check, because the stub has replaced the game's own call. The position is
    // read afterwards, as the routine leaves it.
    Place(object);
    float p[4];
    if (object == 0 || !CanMove(object) || !ReadVector(object + Position, p)) {
        return;
    }
    for (MoveRecord& r : g_records) {
        if (r.object != object) {
            continue;
        }
        // A record not yet catching up starts afresh, with no distance to blend. One under way
        // goes on from the goal reached so far: from 10 to 20 at weight 0.8 the goal is 18, and a
        // new target of 30 blends from 18. At age 0 no update has come since the last placement,
        // so only the target changes.
        if (r.catching_up == 0) {
            std::memcpy(r.from, p, 16);
            std::memcpy(r.goal, p, 16);
        } else if (r.age > 0.0f) {
            std::memcpy(r.from, r.goal, 16);
        }
        std::memcpy(r.to, p, 16);
        r.age = 0.0f;
        return;
    }
    // With all 32 records in use the object is not followed and the game's placement stands.
    for (MoveRecord& r : g_records) {
        if (r.object == 0) {
            r.object = object;
            r.identity = Identity(object);
            std::memcpy(r.from, p, 16);
            std::memcpy(r.to, p, 16);
            std::memcpy(r.goal, p, 16);
            std::memcpy(r.shown, p, 16);
            r.age = 0.0f;
            r.catching_up = 0;
            ++g_count;
            return;
        }
    }
}

void OnUpdate() {
    ScriptTimers::Interpolate();
    const float frame_time = FixCode::GameFloat(g_base, FixCode::Game::FrameTime);
    if (g_count == 0 || frame_time == 0.0f) {
        return;
    }
    const float step = FixCode::GameFloat(g_base, FixCode::Game::StepFactor);
    for (MoveRecord& r : g_records) {
        if (r.object == 0) {
            continue;
        }
        const std::uint64_t o = r.object;
        // The order matters, since Identity reads the object and CanMove must allow that first.
        if (r.age >= DropAge || !CanMove(o) || Identity(o) != r.identity) {
            Free(r);
            continue;
        }
        // Ages records that are not blended too, so they also run out.
        r.age += step;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(o);
        // Blending starts only when the two counters agree and the object is no longer at the
        // goal. Once started it lasts until the record is freed, and these tests are not made
        // again.
        if (r.catching_up != 1) {
            std::uint32_t counter, agreed;
            std::memcpy(&counter, bytes + Counter, 4);
            std::memcpy(&agreed, bytes + Agreed, 4);
            if (counter != agreed) {
                r.catching_up = 0;
                continue;
            }
            if (std::memcmp(bytes + Position, r.goal, 12) == 0) {
                r.catching_up = 0;
                continue;
            }
            r.catching_up = 1;
            std::memcpy(r.shown, bytes + Start, 16);
        }
        const float w = std::min(1.0f, r.age / BlendSteps);
        for (int i = 0; i < 4; ++i) {
            r.goal[i] = r.from[i] + (r.to[i] - r.from[i]) * w;
        }
        Put(o, r.goal);
    }
}

// Works on what OnUpdate left and changes neither goal nor age.
void OnSettle() {
    const float frame_time = FixCode::GameFloat(g_base, FixCode::Game::FrameTime);
    if (g_count == 0 || frame_time == 0.0f) {
        return;
    }
    const float limit = FixCode::GameFloat(g_base, FixCode::Game::StepFactor) * CatchUpSpeed;
    for (MoveRecord& r : g_records) {
        const std::uint64_t o = r.object;
        if (o == 0 || r.catching_up != 1 || !CanMove(o) || Identity(o) != r.identity) {
            continue;
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(o);
        if ((bytes[Flags] & 4) != 0) {
            std::memset(bytes + Cleared, 0, 16);
        }
        const float d[3] = {r.goal[0] - r.shown[0], r.goal[1] - r.shown[1], r.goal[2] - r.shown[2]};
        const float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Close enough to arrive this frame, so nothing more is put, as OnUpdate places the object
        // at the goal itself. A distance of zero also ends here, before the division.
        if (limit >= distance) {
            std::memcpy(r.shown, r.goal, 16);
            continue;
        }
        // At a step factor of 0.5 the limit is about 1.67. With 5 units to go the scale is a
        // third, so `shown` moves 1.67 units along the line.
        const float scale = limit / distance;
        for (int i = 0; i < 3; ++i) {
            r.shown[i] += d[i] * scale;
        }
        r.shown[3] = r.goal[3];
        Put(o, r.shown);
    }
}

} // namespace Orvane::ScriptedMoves

namespace Orvane::ScriptedMovesDetail {
const ScriptedMoves::MoveRecord* Records() {
    return ScriptedMoves::g_records.data();
}
std::uint32_t Count() {
    return ScriptedMoves::g_count;
}
// Clears records and count together, as Free would otherwise count wrongly. The base and the
// routine stay set.
void Reset() {
    ScriptedMoves::g_records = {};
    ScriptedMoves::g_count = 0;
}
} // namespace Orvane::ScriptedMovesDetail
