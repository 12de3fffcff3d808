/*
 * Runs the game's interface draw items and collects the records they give. For each item RunItemOf
 * settles the frame's target, finds the item's kind by its virtual table, and calls the kind's
 * readers around the game's own draw operation; Snapshot then replaces the new records' pointers
 * by copies. Two hooks cover the screen copy and the targets' resolve, which do not come as items.
 * All of them share the item list and one state object. Install has to come first, since addresses
 * and kinds depend on the base, and Reset empties the list for the next frame.
 */
#include "graphics/orvane/interface/ui_items.h"

#include <algorithm>
#include <array>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "graphics/orvane/interface/hud_items.h"

namespace Orvane::UiItems {

namespace {

using UiCapture::Item;
using UiCapture::PeekOr;
using UiItemsDetail::StartReading;

constexpr Hooks::Place ScreenDrawingCopy = Hooks::Prologue(0x150ABA0);
constexpr Hooks::Place TargetsResolve = Hooks::Prologue(0x161B3E0);
// Room set aside to spare regrowth during a frame, not a limit.
constexpr std::uint32_t ReservedRecords = 4096;
// BuildKinds fills one array of this size from three lists, and FindKind's search runs over
// exactly this many, so it has to keep up with the lists.
constexpr std::size_t KindCount = 32;
// Limits both the log lines for items without a draw operation and the number of different unread
// tables remembered.
constexpr std::uint32_t MaxUnreadReports = 64;
// Game images are smaller than this; an address in it is shown as linked.
constexpr std::uint64_t ImageReach = 0x2000000;

// A base of 0 means not installed: Game then answers 0 and Kinds is empty.
struct State {
    std::uint64_t base = 0;
    // Nothing matches until the install.
    std::array<ItemKind, KindCount> kinds{};
    // Points into the array above, so it must be cleared whenever that array is rebuilt.
    const ItemKind* last_kind = nullptr;
    std::vector<std::uint64_t> unread;
    std::uint64_t frame_target = 0;
    // The first float argument of the item run last; it is not cleared when the item ends.
    float scale = 0.0f;
    std::uint64_t not_run = 0;
};

// The draw thread's own; a plain global, so that an item's run pays no guard.
State g_state;

State& TheState() {
    return g_state;
}

using Draw = Answer (*)(std::uint64_t, Vector, Vector, Vector, Vector, Vector, Vector, Vector,
                        Vector);

Answer CallDraw(std::uint64_t draw, std::uint64_t item, const FloatArguments& f) {
    return reinterpret_cast<Draw>(draw)(item, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
}

void NoteNotRun(std::uint64_t item) {
    State& s = TheState();
    // The count goes on after the log falls silent: the 64th such item is still logged, the 65th
    // only counted.
    if (s.not_run++ < MaxUnreadReports) {
        LOG_INFO(Render_Vulkan, "Orvane UI: draw item at {:#x} has no draw operation; not drawn",
                 item);
    }
}

// Replaces the record's pointers into game objects by copies taken now, in this order.
void Snapshot(Item& record) {
    const struct {
        std::uint64_t Item::*field;
        std::uint32_t bytes;
    } copies[] = {{&Item::target, Layout::TargetBytes},
                  {&Item::texture, Layout::DescriptorBytes},
                  {&Item::sampler, Layout::SamplerBytes},
                  {&Item::texture2, Layout::DescriptorBytes},
                  {&Item::sampler2, Layout::SamplerBytes}};
    for (const auto& copy : copies) {
        std::uint64_t& pointer = record.*copy.field;
        if (pointer == 0) {
            continue;
        }
        // An unreadable pointer becomes 0 like an absent one, so no record keeps an address in a
        // game object that may change before the capture reads it.
        pointer = UiCapture::Readable(pointer, copy.bytes)
                      ? UiCapture::CopyToBlock(reinterpret_cast<const void*>(pointer), copy.bytes)
                      : 0;
    }
}

// The kind of a virtual table: a binary search over the sorted kinds, without branches (the
// count is fixed, so the search unrolls).
const ItemKind* FindKind(const std::array<ItemKind, KindCount>& kinds, std::uint64_t table) {
    const ItemKind* at = kinds.data();
    for (std::size_t n = KindCount; n > 1;) {
        const std::size_t half = n / 2;
        // Steps of 16, 8, 4, 2 and 1 settle the place. A table at index 21 is found by going to
        // 16, refusing 24, going to 20, refusing 22 and going to 21.
        at = at[half].table <= table ? at + half : at;
        n -= half;
    }
    // The search ends on some entry even for an unknown table, so only this comparison decides.
    return at->table == table ? at : nullptr;
}

std::array<ItemKind, KindCount> BuildKinds(std::uint64_t base) {
    std::array<ItemKind, KindCount> kinds{};
    std::size_t n = 0;
    for (const auto list : {ItemList(), MeshList(), TargetList()}) {
        for (const LinkedKind& kind : list) {
            kinds[n++] = {Hooks::Running(base, kind.table), kind.before, kind.after};
        }
    }
    // FindKind needs ascending order of the running addresses. Entries left empty have table 0 and
    // sort to the front, where no item matches them because RunItemOf turns table 0 away first.
    std::sort(kinds.begin(), kinds.end(),
              [](const ItemKind& a, const ItemKind& b) { return a.table < b.table; });
    return kinds;
}

} // namespace

std::uint64_t GameBase() {
    return TheState().base;
}

std::uint64_t Game(std::uint64_t address) {
    const std::uint64_t base = TheState().base;
    return base == 0 ? 0 : Hooks::Running(base, address);
}

// Gives an address in the game's image as the linked one, for reading in logs: base + 0x10 becomes
// LinkBase + 0x10, while base + 0x2000000 comes back unchanged. The first test keeps the
// subtraction from wrapping.
std::uint64_t AsLinked(std::uint64_t running) {
    const std::uint64_t base = TheState().base;
    return running >= base && running - base < ImageReach ? running - base + Hooks::LinkBase
                                                          : running;
}

std::span<const ItemKind> Kinds() {
    const State& s = TheState();
    return s.base == 0 ? std::span<const ItemKind>{} : std::span<const ItemKind>{s.kinds};
}

// Counts different tables, not items, and stops at 64.
std::uint32_t UnreadKinds() {
    return static_cast<std::uint32_t>(TheState().unread.size());
}

std::uint64_t ItemsNotRun() {
    return TheState().not_run;
}

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    State& s = TheState();
    s.base = base;
    UiRecords::ItemList& list = UiRecords::List();
    list.block.assign(UiCapture::BlockBytes, 0);
    list.offset = 0;
    if (list.records.capacity() < ReservedRecords) {
        list.records.reserve(ReservedRecords);
    }
    // The base and the kinds are in place before the hooks go in, because the hooked functions
    // look up game addresses through the base.
    s.kinds = BuildKinds(base);
    s.last_kind = nullptr;
    // A hook that does not fit is only logged, and the other one is still tried.
    if (Hooks::Hook(base, ScreenDrawingCopy, generator, capacity, &OnScreenCopy, 0) >=
        Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the screen drawing's copy is not the expected code");
    }
    if (Hooks::Hook(base, TargetsResolve, generator, capacity, &OnResolve, 0) >=
        Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the targets' resolve is not the expected code");
    }
}

std::uint32_t DrawSlot() {
    // The slot before the current one of three: 0 gives 2, 1 gives 0 and 2 gives 1. Adding 2
    // avoids the unsigned wrap that subtracting 1 from 0 would bring.
    return (PeekOr<std::uint32_t>(Game(GameAddress::CurrentSlot)) + 2) % 3;
}

// Finds the slot whose arena holds the item, from the arena's start up to the bytes used; an item
// in none of them is taken to belong to DrawSlot.
std::uint32_t SlotOfItem(std::uint64_t item) {
    for (std::uint32_t k = 0; k < 3; ++k) {
        const auto start = PeekOr<std::uint64_t>(Game(GameAddress::ArenaStarts + 8 * k));
        const auto used = PeekOr<std::uint32_t>(Game(GameAddress::ArenaUsed + 4 * k));
        if (item >= start && item - start < used) {
            return k;
        }
    }
    return DrawSlot();
}

// Done once per frame, by whichever item or hook comes first, until Reset clears the mark.
void ChooseTarget(std::uint32_t slot) {
    UiRecords::ItemList& list = UiRecords::List();
    list.target_chosen = true;
    std::uint64_t target = Game(GameAddress::ScreenTarget);
    if (PeekOr<std::uint8_t>(Game(GameAddress::ScreenSlots + slot)) == 0) {
        // The back target's place holds a pointer that has to be read, whereas the screen target's
        // place is itself the object's address.
        target = PeekOr<std::uint64_t>(Game(GameAddress::BackTarget));
    }
    list.target = target;
    TheState().frame_target = target;
}

// Still answers after Reset, which clears the list but not this copy.
std::uint64_t FrameTarget() {
    return TheState().frame_target;
}

float CurrentScale() {
    return TheState().scale;
}

void RunItem(std::uint64_t item, std::uint8_t mark) {
    RunItemWith(item, mark, FloatArguments{});
}

Answer RunItemWith(std::uint64_t item, std::uint8_t mark, const FloatArguments& floats) {
    // Starts at 0 because the result of Peek is not tested: RunItemOf counts an item with table 0
    // as not run.
    std::uint64_t table = 0;
    UiCapture::Peek(item, table);
    return RunItemOf(item, table, mark, floats);
}

Answer RunItemOf(std::uint64_t item, std::uint64_t table, std::uint8_t mark,
                 const FloatArguments& floats) {
    State& s = TheState();
    UiRecords::ItemList& list = UiRecords::List();
    if (!list.target_chosen) {
        ChooseTarget(SlotOfItem(item));
    }
    if (table == 0) {
        NoteNotRun(item);
        return {};
    }
    list.current = {mark, static_cast<std::uint8_t>(HudItems::IsHudItem(item) ? 1 : 0), table};
    s.scale = floats[0][0];
    // Only records from here on are new; earlier ones already hold copies and must not be copied
    // again.
    const std::size_t first = list.records.size();
    // Items of one kind come in stretches: the last kind found is asked first.
    const ItemKind* kind = s.last_kind;
    if (kind == nullptr || kind->table != table) {
        kind = FindKind(s.kinds, table);
        // An unknown table does not displace the last kind, so one stray item does not spoil the
        // shortcut for the stretch around it.
        s.last_kind = kind != nullptr ? kind : s.last_kind;
    }
    std::uint64_t draw = 0;
    if (kind != nullptr) {
        // The kinds' tables lie in the game's image.
        std::memcpy(&draw, reinterpret_cast<const void*>(table + 16), sizeof(draw));
        if (kind->before != nullptr) {
            StartReading();
            kind->before(item);
        }
    } else {
        // Each unknown table is logged once. Its items still run their draw operation below, but
        // no reader is called for them.
        if (s.unread.size() < MaxUnreadReports &&
            std::find(s.unread.begin(), s.unread.end(), table) == s.unread.end()) {
            s.unread.push_back(table);
            LOG_INFO(Render_Vulkan, "Orvane UI: draw item of virtual table {:#x} not read",
                     table - s.base + Hooks::LinkBase);
        }
        UiCapture::Peek(table + 16, draw);
    }
    // Stays empty when there is no operation to call; the kind's second reader runs even then.
    Answer answer{};
    if (draw != 0) {
        answer = CallDraw(draw, item, floats);
    } else {
        NoteNotRun(item);
    }
    if (kind != nullptr && kind->after != nullptr) {
        StartReading();
        kind->after(item);
    }
    // Goes by index, since the records may have moved in memory as the list grew.
    for (std::size_t i = first; i < list.records.size(); ++i) {
        Snapshot(list.records[i]);
    }
    list.current = {};
    return answer;
}

std::span<const UiCapture::Item> Records() {
    return UiRecords::List().records;
}

// Rewinds the block without clearing it, so later copies overwrite this frame's; the records must
// have been used by then.
void Reset() {
    UiRecords::ItemList& list = UiRecords::List();
    list.records.clear();
    list.offset = 0;
    list.target_chosen = false;
}

// There is no item here to look up a slot for, so the target comes from DrawSlot, and mark and
// kind are zeroed to keep the records apart from an item's.
void OnScreenCopy(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    UiRecords::ItemList& list = UiRecords::List();
    if (!list.target_chosen) {
        ChooseTarget(DrawSlot());
    }
    list.current.mark = 0;
    list.current.kind = 0;
    float amount;
    // The amount is the low four bytes of the first vector register.
    std::memcpy(&amount, &registers->xmm0, sizeof(amount));
    StartReading();
    ScreenCopy(registers->rdi, static_cast<std::uint32_t>(registers->rsi), amount);
}

void OnResolve(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    // The stack word right above the saved registers is the function's return address.
    std::uint64_t returns_to;
    std::memcpy(&returns_to, reinterpret_cast<const std::uint8_t*>(registers) + sizeof(*registers),
                sizeof(returns_to));
    // The function may be called from several places; only the call that returns to this address
    // is taken.
    if (returns_to != Game(GameAddress::ResolveReturn)) {
        return;
    }
    UiRecords::ItemList& list = UiRecords::List();
    if (!list.target_chosen) {
        ChooseTarget(DrawSlot());
    }
    list.current.mark = 0;
    list.current.kind = 0;
    StartReading();
    Resolve();
}

void ResetForTests() {
    State& s = TheState();
    // Clears the base, the kinds and the pointer into them together. The block is emptied below as
    // well, so a test that needs it has to set it up again.
    s = State{};
    UiRecords::ItemList& list = UiRecords::List();
    list.records.clear();
    list.block.clear();
    list.offset = 0;
    list.current = {};
    list.target = 0;
    list.target_chosen = false;
    list.left_out = 0;
    UiItemsDetail::ResetReaders();
}

} // namespace Orvane::UiItems
