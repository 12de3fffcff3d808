/*
 * Hooks two game routines when the detail scale is above 1. After each run of the loader,
 * OnLoadValues walks the loaded records and multiplies one float in those with a known key.
 * CrowdList replaces the listing routine: Collect follows the game's pointers to the current
 * crowd, keeps the members whose kind Listed accepts, and the result goes to the script as a
 * table. Both callbacks depend on the base address and scale that Install stores before it places
 * a hook.
 */
#include "graphics/orvane/fixes/crowd_reach.h"

#include <array>

#include "common/logging/log.h"
#include "core/game_check/game_patches.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::CrowdReach {

namespace {
using FixCode::Read;

constexpr Hooks::Place Loader = Hooks::Prologue(0x854A50);
constexpr Hooks::Place Listing = Hooks::Prologue(0x10C3FF0);
constexpr std::uint64_t ValuesFirst = 0x1EE16B8;
constexpr std::uint64_t ValuesEnd = 0x1EE16C0;
constexpr std::uint64_t Crowds = 0x1EE1728;
constexpr std::uint64_t KindsFirst = 0x1ED7EC0;
constexpr std::uint64_t KindsEnd = 0x1ED7EC8;
constexpr std::uint64_t CreateTable = 0x783630;
constexpr std::uint64_t PushInteger = 0x782EC0;
constexpr std::uint64_t SetIndex = 0x783B10;
constexpr std::uint64_t PushObject = 0x15CD520;

constexpr std::uint32_t FirstKey = 0xB5D8907D;
constexpr std::uint32_t SecondKey = 0x64663658;
constexpr std::uint64_t ValueBytes = 24;
constexpr std::uint64_t KindBytes = 40;
constexpr std::uint64_t SlotBytes = 32;
// Tables this long are no loaded values or kinds.
constexpr std::uint64_t MostRecords = 1 << 16;
// The crowd entries lie between +0x18 and the index at +0x181A.
constexpr std::int16_t MostEntries = (0x181A - 0x18) / 32;
constexpr std::size_t MostMembers = 64;

float g_scale_for_tests = 0.0f;
std::uint64_t g_base = 0;
float g_reach = 1.0f;

// Reads without asking whether the address is readable, so it is meant for fixed places in the
// game's own data; pointers found there go through Records or Read.
std::uint64_t GameWord(std::uint64_t address) {
    std::uint64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(Hooks::Running(g_base, address)), 8);
    return value;
}

// A run of records between two game pointers, when it is readable and of sane length.
bool Records(std::uint64_t first_at, std::uint64_t end_at, std::uint64_t size, std::uint64_t& first,
             std::uint64_t& count) {
    first = GameWord(first_at);
    const std::uint64_t end = GameWord(end_at);
    if (first == 0 || end < first) {
        return false;
    }
    // The division drops a partial record at the end: 100 bytes of 24-byte records count as 4. An
    // empty run succeeds with a count of 0 and is not probed.
    count = (end - first) / size;
    return count <= MostRecords && (count == 0 || FixCode::CanRead(first, count * size));
}

struct Member {
    std::int32_t id;
    std::uint64_t object;
};

// The first record with this kind decides, by bit 1 of its byte at +4; later duplicates are not
// looked at. An unknown kind or an unreadable table counts as not listed.
bool Listed(std::uint16_t kind) {
    std::uint64_t first = 0, count = 0;
    if (!Records(KindsFirst, KindsEnd, KindBytes, first, count) || count == 0) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t record = first + i * KindBytes;
        std::uint16_t k;
        std::memcpy(&k, reinterpret_cast<const void*>(record), 2);
        if (k == kind) {
            std::uint8_t flags;
            std::memcpy(&flags, reinterpret_cast<const void*>(record + 4), 1);
            return (flags & 2) != 0;
        }
    }
    return false;
}

// Returns how many members it stored, 0 when a link on the way to the slots is unreadable or out
// of range. The checks run left to right, so an index is proved to lie in 0 to 191 before it forms
// an address, and each pointer is read before it is followed.
std::size_t Collect(std::array<Member, MostMembers>& members) {
    std::uint64_t record = 0, crowd = 0, slots = 0;
    std::int16_t index = 0, count = 0;
    std::uint16_t first = 0;
    if (!Read(Hooks::Running(g_base, Crowds), record) || !Read(record + 0x181A, index) ||
        index < 0 || index >= MostEntries ||
        !Read(record + 0x18 + 32 * static_cast<std::uint64_t>(index) + 0x18, crowd) ||
        !Read(crowd + 0x3C4, count) || count <= 0 || !Read(crowd + 0x3CE, first) ||
        first == 0xFFFF || !Read(crowd + 0x3E0, slots) || slots == 0) {
        return 0;
    }
    std::size_t n = 0;
    for (std::int32_t j = 0; j < count && n < MostMembers; ++j) {
        // Slots are 32 bytes and numbered from the crowd's first one: with first = 10 and j = 2
        // the slot is at slots + 384.
        const std::uint64_t slot = slots + SlotBytes * (static_cast<std::uint64_t>(first) + j);
        std::uint64_t member = 0;
        std::uint8_t in_use = 0, present = 0;
        std::uint16_t kind = 0;
        Member m{};
        if (!Read(slot + 0x08, member) || member == 0 || !Read(slot + 0x1A, in_use) ||
            in_use == 0 || !Read(member + 0xDA, kind) || kind == 0 ||
            !Read(member + 0x5E, present) || present != 1 || !Read(member + 0x54, m.id) ||
            !Read(member + 0x80, m.object) || !Listed(kind)) {
            continue;
        }
        // A slot that fails a test is passed over without using up an entry, so the stored members
        // have no gaps. Members past the 64th are left out.
        members[n++] = m;
    }
    return n;
}

template <typename Routine, typename... Args>
void CallGame(std::uint64_t address, Args... args) {
    FixCode::CallGame(reinterpret_cast<Routine>(Hooks::Running(g_base, address)), args...);
}

void Fail() {
    LOG_ERROR(Render_Vulkan, "Orvane: the crowd's hooks are not the expected code");
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    g_base = base;
    g_reach = g_scale_for_tests > 0.0f ? g_scale_for_tests : GamePatches::IslandDetailScale();
    // At a scale of 1 or less the game keeps its own code, and that counts as success.
    if (g_reach <= 1.0f) {
        return true;
    }
    if (Hooks::Wrap(base, Loader, c, room, &OnLoadValues, 0) == Hooks::NotExpected) {
        Fail();
        return false;
    }
    // The hook jumps straight to CrowdList, which must therefore take the same argument and return
    // the same kind of result as the routine it replaces.
    if (Hooks::Redirect(base, Listing, c, room, reinterpret_cast<std::uint64_t>(&CrowdList)) !=
        Hooks::Installed) {
        Fail();
        return false;
    }
    return true;
}

void OnLoadValues(std::uint32_t, const Hooks::WrapArguments*, std::uint64_t) {
    std::uint64_t first = 0, count = 0, changed = 0;
    if (Records(ValuesFirst, ValuesEnd, ValueBytes, first, count) &&
        (count == 0 || FixCode::CanWrite(first, count * ValueBytes))) {
        for (std::uint64_t i = 0; i < count; ++i) {
            auto* record = reinterpret_cast<std::uint8_t*>(first + i * ValueBytes);
            std::uint32_t key;
            std::memcpy(&key, record, 4);
            // The key itself sits at offset 0, so 0 is free to mean that the record is not one of
            // the two.
            const int offset = key == FirstKey ? 8 : key == SecondKey ? 16 : 0;
            if (offset == 0) {
                continue;
            }
            float value;
            std::memcpy(&value, record + offset, 4);
            // Scaled in place, which counts on the loader having just written fresh values: with a
            // reach of 2, 10 becomes 20, and a second pass over the same data would make it 40.
            value *= g_reach;
            std::memcpy(record + offset, &value, 4);
            ++changed;
        }
    }
    LOG_INFO(Render_Vulkan, "Orvane: the crowd reaches {:.2f} times as far ({} of 2 values)",
             g_reach, changed);
}

// Builds a table of pairs, {{id, object}, ...}, numbered from 1. With no members the script still
// gets an empty table.
int CrowdList(std::uint64_t state) {
    std::array<Member, MostMembers> members{};
    const std::size_t n = Collect(members);
    using Table = void (*)(std::uint64_t, int, int);
    using Integer = void (*)(std::uint64_t, std::int64_t);
    using Object = void (*)(std::uint64_t, std::uint64_t);
    CallGame<Table>(CreateTable, state, static_cast<int>(n), 0);
    for (std::size_t j = 0; j < n; ++j) {
        CallGame<Table>(CreateTable, state, 2, 0);
        CallGame<Integer>(PushInteger, state, std::int64_t{members[j].id});
        // -2 names the entry below the top of the stack, here the pair under the value just
        // pushed. The third call below does the same one level up, storing the finished pair in
        // the outer table.
        CallGame<Table>(SetIndex, state, -2, 1);
        CallGame<Object>(PushObject, state, members[j].object);
        CallGame<Table>(SetIndex, state, -2, 2);
        CallGame<Table>(SetIndex, state, -2, static_cast<int>(j + 1));
    }
    return 1;
}

} // namespace Orvane::CrowdReach

namespace Orvane::CrowdReachDetail {
// Install reads this once, so it must be set before Install runs.
void SetScale(float scale) {
    CrowdReach::g_scale_for_tests = scale;
}
} // namespace Orvane::CrowdReachDetail
