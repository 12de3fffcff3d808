/*
 * Finds the HUD's draw items by measuring how far the arena grows while each widget draws. Install
 * redirects two places: one stub empties the current slot's list as the HUD starts, the other
 * calls OnWidgetDraw, which runs the widget's draw operation and appends or extends a range.
 * IsHudItem then searches the lists from the draw thread. The lists are shared without a lock, so
 * a range's words are written before the count that reveals them.
 */
#include "graphics/orvane/interface/hud_items.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"

namespace Orvane::HudItems {

namespace {

using UiItems::GameAddress::ArenaStarts;
using UiItems::GameAddress::ArenaUsed;
using UiItems::GameAddress::CurrentSlot;
constexpr std::uint64_t HudValue = 0x1F30620;
// Each stub resumes right behind its displaced bytes: 0x861AB0 + 7 here and 0x861AEF + 6 below.
constexpr std::uint64_t AfterHudLoad = 0x861AB7;
constexpr std::uint64_t AfterWidgetCall = 0x861AF5;
constexpr std::uint32_t Slots = 3;
// Both stubs together, with room to spare.
constexpr std::uint64_t StubBytes = 128;

constexpr Hooks::Place HudDrawing{0x861AB0, 7, {0x48, 0x8B, 0x05, 0x69, 0xEB, 0x6C, 0x01}};
constexpr Hooks::Place WidgetDrawing{0x861AEF, 6, {0x48, 0x8B, 0x07, 0xFF, 0x50, 0x48}};

// Written by the thread that draws the HUD, read by the draw thread: word by word, unlocked.
struct SharedRanges {
    std::atomic<std::uint32_t> count{0};
    // Range i has its begin in word 2i and its exclusive end in word 2i + 1.
    std::atomic<std::uint64_t> words[2 * MaxRanges]{};
};
// The HUD stub reaches a slot's count by adding slot × sizeof(SharedRanges) to the first count's
// address.
static_assert(offsetof(SharedRanges, count) == 0);

SharedRanges g_ranges[Slots];
std::atomic<std::uint64_t> g_base{0};

std::uint64_t Game(std::uint64_t address) {
    return Hooks::Running(g_base.load(std::memory_order_relaxed), address);
}

// The slot the game thread writes into, or Slots when there is no game or no such slot.
std::uint32_t WritingSlot() {
    if (g_base.load(std::memory_order_relaxed) == 0) {
        return Slots;
    }
    std::uint32_t slot;
    std::memcpy(&slot, reinterpret_cast<const void*>(Game(CurrentSlot)), sizeof(slot));
    return slot < Slots ? slot : Slots;
}

// The first free address of a slot's arena. Starts are 8 bytes apart and used sizes 4, so slot 2
// reads ArenaStarts + 16 and ArenaUsed + 8.
std::uint64_t ArenaEnd(std::uint32_t slot) {
    std::uint64_t start;
    std::uint32_t used;
    std::memcpy(&start, reinterpret_cast<const void*>(Game(ArenaStarts + 8 * slot)), 8);
    std::memcpy(&used, reinterpret_cast<const void*>(Game(ArenaUsed + 4 * slot)), 4);
    return start + used;
}

} // namespace

void Install(std::uint64_t base, Xbyak::CodeGenerator& g, std::uint64_t capacity) {
    using namespace Xbyak::util;
    // StubRoom is added because Redirect asks for that much again after the stubs are emitted.
    if (g.getSize() > capacity || capacity - g.getSize() < StubBytes + Hooks::StubRoom) {
        LOG_ERROR(Render_Vulkan, "Orvane: there is no room for the HUD items' hooks");
        return;
    }
    // Set before any place is patched, since OnWidgetDraw needs it from its first call.
    g_base.store(base, std::memory_order_relaxed);
    // The start of the frame's HUD empties the slot's list right here, without a call: the
    // game's registers stay as they are, but rax, which the displaced load sets anyway.
    const auto begin = reinterpret_cast<std::uint64_t>(g.getCurr());
    Xbyak::Label skip;
    g.push(rcx);
    // The compare and the multiplication change the flags, so they are kept along with rcx.
    g.pushf();
    g.mov(rax, Hooks::Running(base, CurrentSlot));
    g.mov(ecx, dword[rax]);
    g.cmp(ecx, Slots);
    // An unsigned compare, so every slot number from 3 up skips the store instead of writing
    // outside g_ranges.
    g.jae(skip);
    g.imul(ecx, ecx, static_cast<std::uint32_t>(sizeof(SharedRanges)));
    g.mov(rax, reinterpret_cast<std::uint64_t>(&g_ranges[0].count));
    g.mov(dword[rax + rcx], 0);
    g.L(skip);
    g.popf();
    g.pop(rcx);
    // Does the displaced load itself from its absolute address, as Redirect gets no trampoline
    // here.
    g.mov(rax, Hooks::Running(base, HudValue));
    g.mov(rax, qword[rax]);
    Hooks::EmitJump(g, Hooks::Running(base, AfterHudLoad));
    if (Hooks::Redirect(base, HudDrawing, g, capacity, begin) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the HUD's drawing is not the expected code");
        return;
    }
    // At the widget's call the caller-saved registers are free and the stack is aligned.
    const auto widget = reinterpret_cast<std::uint64_t>(g.getCurr());
    // The widget is already in rdi as the first argument; rbx supplies the index × 8 as the
    // second.
    g.mov(rsi, rbx);
    g.mov(rax, reinterpret_cast<std::uint64_t>(&OnWidgetDraw));
    g.call(rax);
    Hooks::EmitJump(g, Hooks::Running(base, AfterWidgetCall));
    if (Hooks::Redirect(base, WidgetDrawing, g, capacity, widget) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the HUD widgets' drawing is not the expected code");
    }
}

// The same emptying that the HUD stub does in generated code; without a valid slot nothing
// changes.
void BeginFrame() {
    const std::uint32_t slot = WritingSlot();
    if (slot < Slots) {
        g_ranges[slot].count.store(0, std::memory_order_relaxed);
    }
}

void OnWidgetDraw(std::uint64_t widget, std::uint64_t index) {
    const std::uint32_t slot = WritingSlot();
    // The slot is read once, so both arena ends belong to the same slot even if the current one
    // changes during the draw.
    const std::uint64_t before = slot < Slots ? ArenaEnd(slot) : 0;
    std::uint64_t table = 0;
    std::uint64_t draw = 0;
    if (!UiCapture::Peek(widget, table) || !UiCapture::Peek(table + 0x48, draw) || draw == 0) {
        return;
    }
    // The redirected code no longer makes this call, so it happens even without a valid slot and
    // for skipped widgets.
    reinterpret_cast<void (*)(std::uint64_t)>(draw)(widget);
    if (slot >= Slots) {
        return;
    }
    const std::uint64_t after = ArenaEnd(slot);
    // An index of 224 is widget 28, whose items are left out of the list.
    const std::uint64_t number = index / 8;
    if (after == before || number == SkippedWidgets[0] || number == SkippedWidgets[1]) {
        return;
    }
    SharedRanges& list = g_ranges[slot];
    const std::uint32_t count = list.count.load(std::memory_order_relaxed);
    // A widget that starts where the last range ends extends it: 0x1000 to 0x1040 followed by
    // 0x1040 to 0x1090 becomes one range. This comes before the limit check, so a full list can
    // still grow its last range.
    if (count != 0 && list.words[2 * count - 1].load(std::memory_order_relaxed) == before) {
        list.words[2 * count - 1].store(after, std::memory_order_relaxed);
        return;
    }
    // A frame with more separate stretches keeps its first ones.
    if (count == MaxRanges) {
        return;
    }
    list.words[2 * count].store(before, std::memory_order_relaxed);
    list.words[2 * count + 1].store(after, std::memory_order_relaxed);
    // Release pairs with the acquire in IsHudItem: a reader that sees the new count also sees both
    // words.
    list.count.store(count + 1, std::memory_order_release);
}

bool IsHudItem(std::uint64_t item) {
    // Without the install every list stays empty.
    if (g_base.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    // The caller names no slot, so all three lists are searched; an item at a range's end is
    // outside it.
    for (const SharedRanges& list : g_ranges) {
        const std::uint32_t count = std::min(list.count.load(std::memory_order_acquire), MaxRanges);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (list.words[2 * i].load(std::memory_order_relaxed) <= item &&
                item < list.words[2 * i + 1].load(std::memory_order_relaxed)) {
                return true;
            }
        }
    }
    return false;
}

Ranges RangesOf(std::uint32_t slot) {
    Ranges out;
    const SharedRanges& list = g_ranges[slot % Slots];
    // Copies all the words, so entries from `count` on may be left from an earlier frame.
    out.count = list.count.load();
    for (std::uint32_t i = 0; i < MaxRanges; ++i) {
        out.ranges[i] = {list.words[2 * i].load(), list.words[2 * i + 1].load()};
    }
    return out;
}

void ResetForTests() {
    g_base.store(0);
    for (SharedRanges& list : g_ranges) {
        list.count.store(0);
        for (auto& word : list.words) {
            word.store(0);
        }
    }
}

} // namespace Orvane::HudItems
