/*
 * Thins out a hit routine that would otherwise run on every frame. Hit replaces it and passes a
 * call straight through unless p's byte is set, q's fields are accessible and q's list holds the
 * mark. The remaining calls are looked up in a small table by p, the other object and the calling
 * address, and the entry's accumulated step decides whether the game's routine runs or its stored
 * result is written to q again.
 */
#include "graphics/orvane/fixes/part_hits.h"

#include <array>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::PartHits {

namespace {
constexpr Hooks::Place BodyPartHit = Hooks::Prologue(0xBB6080);
constexpr std::uint32_t BodyPartMark = 0x421F6479;
constexpr std::uint64_t Considered = 0x5A0;
constexpr std::uint64_t ListHead = 0x08;
constexpr std::uint64_t Other = 0x10;
constexpr std::uint64_t Result = 0x68;
// A list longer than this, or one that runs in a circle, does not hold the mark.
constexpr int MostNodes = 256;

// One tracked call: p, other and caller form the key, stamp is the frame of the latest call, and
// applied is the latest frame in which the game's routine was chosen to run.
struct Entry {
    std::uint64_t p;
    std::uint64_t other;
    std::uint64_t caller;
    std::uint64_t result;
    std::uint32_t stamp;
    std::uint32_t applied;
    float accumulated;
};

using Routine = void (*)(std::uint64_t, std::uint64_t);

// Used only from the game's thread that evaluates hits.
Routine g_own = nullptr;
std::uint64_t g_frame_counter = 0;
std::uint64_t g_step_factor = 0;
std::array<Entry, 32> g_table{};

// q's list holds the mark; q itself was checked by the caller.
bool HasMark(std::uint64_t q) {
    std::uint64_t node;
    std::memcpy(&node, reinterpret_cast<const void*>(q + ListHead), 8);
    for (int i = 0; i < MostNodes && node != 0; ++i) {
        // The identifier and the next pointer in one check.
        if (!FixCode::CanRead(node, 16)) {
            return false;
        }
        std::uint32_t id;
        std::memcpy(&id, reinterpret_cast<const void*>(node), 4);
        if (id == BodyPartMark) {
            return true;
        }
        std::memcpy(&node, reinterpret_cast<const void*>(node + 8), 8);
    }
    return false;
}

void RunOwn(std::uint64_t p, std::uint64_t q) {
    FixCode::CallGame(g_own, p, q);
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    if (!FixCode::Detour(base, BodyPartHit, generator, room, Routine{&Hit}, g_own,
                         "Orvane: the body part's hit is not the expected code")) {
        return false;
    }
    g_frame_counter = Hooks::Running(base, FixCode::Game::FrameCounter);
    g_step_factor = Hooks::Running(base, FixCode::Game::StepFactor);
    return true;
}

// Kept out of line so that the return address is that of the code calling the replaced routine; it
// is part of the key, so two call sites with the same objects are paced separately.
__attribute__((noinline)) void Hit(std::uint64_t p, std::uint64_t q) {
    const std::uint64_t caller = Core::Recompiled::TranslateAddress(
        reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
    std::uint8_t considered = 0;
    // q's list head, the other object and the result, all in one check.
    if (!FixCode::Read(p + Considered, considered) || considered == 0 ||
        !FixCode::CanWrite(q + ListHead, Result + 8 - ListHead) || !HasMark(q)) {
        RunOwn(p, q);
        return;
    }
    std::uint64_t other;
    std::memcpy(&other, reinterpret_cast<const void*>(q + Other), 8);
    std::uint32_t f;
    float step;
    std::memcpy(&f, reinterpret_cast<const void*>(g_frame_counter), sizeof(f));
    std::memcpy(&step, reinterpret_cast<const void*>(g_step_factor), sizeof(step));

    Entry* found = nullptr;
    Entry* spare = &g_table[0];
    for (Entry& e : g_table) {
        if (e.p == p && e.other == other && e.caller == caller) {
            found = &e;
            break;
        }
        // Ages are unsigned differences, so they stay right when the frame counter wraps. The
        // entry unused for longest gives way when the key is new.
        if (f - e.stamp > f - spare->stamp) {
            spare = &e;
        }
    }
    bool run = true;
    if (found == nullptr) {
        *spare = Entry{p, other, caller, 0, f, f, 0.0f};
        found = spare;
    } else {
        Entry& e = *found;
        const std::uint32_t last = e.stamp;
        e.stamp = f;
        // A repeat within one frame follows that frame's first decision, so both calls run or both
        // get the stored result.
        if (f == last) {
            run = e.applied == f;
        } else if (f - last == 1) {
            // The remainder is carried over: with a step of 0.75 the sums are 0.75 (skipped), 1.5,
            // 1.25 and 1.0 (run), which makes three runs in four frames.
            e.accumulated += step;
            if (e.accumulated < 1.0f) {
                run = false;
            } else {
                e.accumulated -= 1.0f;
                e.applied = f;
            }
        } else {
            // After a gap of more than one frame the hit counts as new: it runs at once and the
            // pacing starts from zero.
            e.accumulated = 0.0f;
            e.applied = f;
        }
    }
    auto* result = reinterpret_cast<std::uint64_t*>(q + Result);
    if (!run) {
        *result = found->result;
        return;
    }
    RunOwn(p, q);
    found->result = *result;
}

} // namespace Orvane::PartHits

namespace Orvane::PartHitsDetail {
void Reset() {
    PartHits::g_table = {};
}
} // namespace Orvane::PartHitsDetail
