/*
 * Follows the photo mode through hooks and peeks at game memory, and changes what it shows.
 * SetGame must come first, because the mode's state is read relative to the base it stores. One
 * group of hooks puts two extra rows into the control list, gives the rotate row a layout and
 * supplies the texts. Another notes which part of a draw buffer the gesture window filled, so that
 * RouteItem can mark those items while the interface is hidden. State shared between threads sits
 * in relaxed atomics, and the built texts under a mutex.
 */
#include "graphics/orvane/photo/photo_ui.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/threads/guest_access.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/menus/menu_text.h"
#include "input/neighbours.h"

namespace Orvane::PhotoUi {

namespace {

using UiItems::Answer;
using UiItems::Vector;
using UiItems::GameAddress::ArenaStarts;
using UiItems::GameAddress::ArenaUsed;
using UiItems::GameAddress::CurrentSlot;

constexpr std::uint64_t PhotoOpen = 0x1EE3105;
constexpr std::uint64_t FilterField = 0x3628;
constexpr std::uint64_t AfterItemCall = 0x84D202;
constexpr std::uint32_t Buffers = 3;
// Also the upper bound that FilterIndex reports.
constexpr std::uint32_t NoFilter = 5;
constexpr std::size_t LayoutBytes = 224;
// The routing stub, with room to spare.
constexpr std::uint64_t StubBytes = 64;

constexpr Hooks::Place PhotoFrame = Hooks::Prologue(0x11AA4A0);
constexpr Hooks::Place ControlList = Hooks::Prologue(0x11BA250);
constexpr Hooks::Place ControlLayout = Hooks::PrologueR14(0x11BAD80);
constexpr Hooks::Place GestureDrawing = Hooks::Prologue(0x171AA10);
constexpr Hooks::Place ItemCall{0x84D1FC, 6, {0x48, 0x89, 0xDF, 0xFF, 0x50, 0x10}};

// The game's list gets the addresses of these two records, and the hooks recognise the added rows
// by them, so they must exist for the whole run.
constexpr Row HideRowRecord{8, -1, -1, "orvane_photo_hide", "photomode_key_19", "photomode_key_19"};
constexpr Row RotateRowRecord{
    8, -1, -1, "orvane_photo_rotate", "photomode_key_23", "photomode_key_23"};
// In the order of the row numbers in Text: 0 hides, 1 rotates.
constexpr const char* RowTexts[] = {"Hide UI", "Rotate Camera"};

struct State {
    std::atomic<std::uint64_t> base{0};
    std::atomic<std::uint64_t> photo{0};
    std::atomic<bool> hidden{false};
    std::atomic<bool> mouse_held{false};
    // A begin and an end address for each buffer, the end excluded: buffer 1 uses words 2 and 3.
    // Two zeros match no item.
    std::atomic<std::uint64_t> ranges[2 * Buffers]{};
    // Where the game's own gesture drawing can still be called once its entry is redirected.
    std::uint64_t gesture = 0;
    std::mutex text_mutex;
    std::vector<std::uint8_t> texts[2];
    // Lives in the static state because a game element keeps a pointer to it after OnControlLayout
    // returns.
    alignas(16) std::uint8_t rotate_layout[LayoutBytes]{};
};

State& TheState() {
    static State state;
    return state;
}

std::uint64_t Game(std::uint64_t address) {
    return Hooks::Running(TheState().base.load(std::memory_order_relaxed), address);
}

template <typename T>
bool Read(std::uint64_t address, T& out) {
    return UiCapture::Peek(address, out);
}

// Checks that the whole value can be written before touching memory; a null or unusable address
// returns false with nothing changed.
template <typename T>
bool Write(std::uint64_t address, const T& value) {
    if (address == 0 ||
        !Libraries::Kernel::GuestCanUse(reinterpret_cast<void*>(address), sizeof(T), true)) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
    return true;
}

// The buffer being filled, or Buffers when the game names none of the three.
std::uint32_t FilledBuffer() {
    std::uint32_t buffer = Buffers;
    if (TheState().base.load(std::memory_order_relaxed) == 0 ||
        !Read(Game(CurrentSlot), buffer)) {
        return Buffers;
    }
    // Caps a number out of range, so 7 becomes 3, which callers take as no buffer.
    return std::min(buffer, Buffers);
}

std::uint64_t ArenaStart(std::uint32_t buffer) {
    std::uint64_t start = 0;
    // Starts are 8 bytes apart and used counts 4, so buffer 2 has its start at offset 16 and its
    // count at offset 8.
    Read(Game(ArenaStarts + 8 * buffer), start);
    return start;
}

std::uint32_t ArenaUsedBytes(std::uint32_t buffer) {
    std::uint32_t used = 0;
    Read(Game(ArenaUsed + 4 * buffer), used);
    return used;
}

void PhotoFrameHook(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    OnPhotoFrame(registers->rdi);
}

void ControlListHook(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    OnControlList(registers->rdi);
}

void ControlLayoutHook(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    OnControlLayout(registers->rdi);
}

using Gesture = Answer (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                           std::uint64_t, std::uint64_t, Vector, Vector, Vector, Vector, Vector,
                           Vector, Vector, Vector);

// In place of the game's gesture window drawing, with its argument registers passed on.
Answer DrawGestureWindow(std::uint64_t a0, std::uint64_t a1, std::uint64_t a2, std::uint64_t a3,
                         std::uint64_t a4, std::uint64_t a5, Vector x0, Vector x1, Vector x2,
                         Vector x3, Vector x4, Vector x5, Vector x6, Vector x7) {
    State& s = TheState();
    const std::uint32_t buffer = FilledBuffer();
    const std::uint64_t start = buffer < Buffers ? ArenaStart(buffer) : 0;
    // What the arena gains during the call belongs to the gesture window. With a start of 0x1000
    // and a count going from 0x200 to 0x500, the range is 0x1200 up to 0x1500. The buffer is
    // chosen once, so both counts come from the same arena.
    const std::uint32_t before = buffer < Buffers ? ArenaUsedBytes(buffer) : 0;
    const Answer answer = reinterpret_cast<Gesture>(s.gesture)(a0, a1, a2, a3, a4, a5, x0, x1, x2,
                                                               x3, x4, x5, x6, x7);
    // A buffer number the game does not have records nothing.
    if (buffer < Buffers) {
        s.ranges[2 * buffer].store(start + before, std::memory_order_relaxed);
        s.ranges[2 * buffer + 1].store(start + ArenaUsedBytes(buffer), std::memory_order_relaxed);
    }
    return answer;
}

// The game's rax at its call holds the item's virtual table, which it has loaded already.
Answer RouteItem(std::uint64_t item, std::uint64_t table, Vector x0, Vector x1, Vector x2,
                 Vector x3, Vector x4, Vector x5, Vector x6, Vector x7) {
    State& s = TheState();
    bool mark = false;
    if (s.hidden.load(std::memory_order_relaxed)) {
        // The item does not say which buffer it lies in, so its address is compared with all three
        // ranges.
        for (std::uint32_t b = 0; b < Buffers && !mark; ++b) {
            mark = s.ranges[2 * b].load(std::memory_order_relaxed) <= item &&
                   item < s.ranges[2 * b + 1].load(std::memory_order_relaxed);
        }
    }
    return UiItems::RunItemOf(item, table, mark ? 1 : 0, {x0, x1, x2, x3, x4, x5, x6, x7});
}

} // namespace

void SetGame(std::uint64_t base) {
    // Stored before the input code gets the functions, which need it to find the game's state.
    TheState().base.store(base, std::memory_order_relaxed);
    Input::Neighbours::Update([](Input::Neighbours::Hooks& hooks) {
        hooks.in_photo_mode = &InPhotoMode;
        hooks.toggle_photo_ui_hidden = &ToggleHidden;
        hooks.reset_photo_ui_hidden = &ResetHidden;
        hooks.set_photo_mouse_held = &SetMouseHeld;
    });
}

bool InPhotoMode() {
    std::uint8_t open = 0;
    // The base is tested first, since without it the address would point nowhere useful;
    // unreadable memory counts as closed.
    return TheState().base.load(std::memory_order_relaxed) != 0 && Read(Game(PhotoOpen), open) &&
           open != 0;
}

void SetMouseHeld(bool held) {
    TheState().mouse_held.store(held, std::memory_order_relaxed);
}

bool MouseHeldInPhotoMode() {
    // The flag may stay set when photo mode closes, so the mode is checked at each question.
    return TheState().mouse_held.load(std::memory_order_relaxed) && InPhotoMode();
}

void ToggleHidden() {
    if (InPhotoMode()) {
        std::atomic<bool>& hidden = TheState().hidden;
        bool was = hidden.load(std::memory_order_relaxed);
        // A failed exchange reloads `was`, so the flip always applies to the current value and two
        // toggles at once cancel out instead of one being lost.
        while (!hidden.compare_exchange_weak(was, !was, std::memory_order_relaxed)) {
        }
    }
}

void ResetHidden() {
    if (!InPhotoMode()) {
        TheState().hidden.store(false, std::memory_order_relaxed);
    }
}

bool Hidden() {
    return TheState().hidden.load(std::memory_order_relaxed);
}

void ClearRange(std::uint32_t buffer) {
    // Takes a number beyond the three buffers without harm, such as the one FilledBuffer gives for
    // none.
    if (buffer >= Buffers) {
        return;
    }
    State& s = TheState();
    s.ranges[2 * buffer].store(0, std::memory_order_relaxed);
    s.ranges[2 * buffer + 1].store(0, std::memory_order_relaxed);
}

std::uint32_t FilterIndex() {
    const std::uint64_t photo = TheState().photo.load(std::memory_order_relaxed);
    std::uint32_t filter = NoFilter;
    // The object's address outlives the mode, so it is read only while photo mode is open. Larger
    // values are capped below: 9 is reported as 5.
    if (!InPhotoMode() || photo == 0 || !Read(photo + FilterField, filter)) {
        return NoFilter;
    }
    return std::min(filter, NoFilter);
}

// Recognises the two added ids and caches one built entry for each. A string view can't be made
// from a null pointer, hence the substitute; the lookup still gets the id as it came, null
// included.
const void* Text(const void* table, const char* id, Lookup game_lookup) {
    const std::string_view wanted{id == nullptr ? "" : id};
    const int row = wanted == HideRowRecord.text_id     ? 0
                    : wanted == RotateRowRecord.text_id ? 1
                                                        : -1;
    if (row < 0) {
        return game_lookup(table, id);
    }
    State& s = TheState();
    // Held while building, so two threads can't both fill the entry. Once filled it is left alone
    // until ResetForTests, which keeps the returned pointer valid.
    std::scoped_lock lock{s.text_mutex};
    std::vector<std::uint8_t>& cached = s.texts[row];
    if (!cached.empty()) {
        return cached.data();
    }
    const void* template_entry = game_lookup(table, "ui_camera_guide_06");
    // Nothing is cached on failure, so the next request tries again.
    if (template_entry == nullptr) {
        return nullptr;
    }
    cached = MenuText::MakeText(template_entry, MenuText::Text(RowTexts[row]));
    return cached.empty() ? nullptr : cached.data();
}

// The hook results are ordered: those from NotExpected upwards mean that the hook did not go in.
bool WatchCamera(std::uint64_t base, Xbyak::CodeGenerator& g, std::uint64_t capacity) {
    const int result = Hooks::Hook(base, PhotoFrame, g, capacity, &PhotoFrameHook, 0);
    if (result >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the photo mode's frame is not the expected code");
    }
    return result < Hooks::NotExpected;
}

bool AddRow(std::uint64_t base, Xbyak::CodeGenerator& g, std::uint64_t capacity) {
    const int list = Hooks::Hook(base, ControlList, g, capacity, &ControlListHook, 0);
    // Starts as a failure, and the layout hook is tried only after the list hook is in, since
    // without the rows there is nothing to lay out.
    int layout = Hooks::NotExpected;
    if (list <= Hooks::Chained) {
        layout = Hooks::Hook(base, ControlLayout, g, capacity, &ControlLayoutHook, 0);
    }
    if (list > Hooks::Chained || layout > Hooks::Chained) {
        LOG_ERROR(Render_Vulkan, "Orvane: the photo mode's control list is not the expected code");
        return false;
    }
    // Receives the address through which DrawGestureWindow calls the game's code.
    std::uint64_t trampoline = 0;
    const int gesture =
        Hooks::Redirect(base, GestureDrawing, g, capacity,
                        reinterpret_cast<std::uint64_t>(&DrawGestureWindow), &trampoline);
    if (gesture >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the gesture window's drawing is not the expected code");
        return false;
    }
    TheState().gesture = trampoline;
    return true;
}

bool RouteItems(std::uint64_t base, Xbyak::CodeGenerator& g, std::uint64_t capacity) {
    using namespace Xbyak::util;
    // The first comparison also protects the unsigned subtraction: with 300 bytes used of 256 it
    // would wrap to a huge number and seem to leave room.
    if (g.getSize() > capacity || capacity - g.getSize() < StubBytes + Hooks::StubRoom) {
        LOG_ERROR(Render_Vulkan, "Orvane: there is no room for the photo mode's item routing");
        return false;
    }
    // At the game's call of the draw operation: the caller-saved registers are free, the
    // stack is aligned and the float arguments are as the game set them.
    const auto stub = reinterpret_cast<std::uint64_t>(g.getCurr());
    // At this place rbx holds the item and rax its table, which become RouteItem's first two
    // arguments. The vector registers are left alone so that they arrive as the remaining ones.
    g.mov(rdi, rbx);
    g.mov(rsi, rax);
    g.mov(rax, reinterpret_cast<std::uint64_t>(&RouteItem));
    g.call(rax);
    // Resumes after the 6 replaced bytes, 0x84D1FC + 6 = 0x84D202. Those bytes include the game's
    // own call, which RouteItem has taken over.
    Hooks::EmitJump(g, Hooks::Running(base, AfterItemCall));
    if (Hooks::Redirect(base, ItemCall, g, capacity, stub) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the draw thread's item call is not the expected code");
        return false;
    }
    return true;
}

void OnPhotoFrame(std::uint64_t photo_object) {
    TheState().photo.store(photo_object, std::memory_order_relaxed);
}

// Fills the free slots on either side of the game's middle group while that group is shown, and
// takes its own rows out again when it is not.
void OnControlList(std::uint64_t list) {
    const auto hide = reinterpret_cast<std::uint64_t>(&HideRowRecord);
    const auto rotate = reinterpret_cast<std::uint64_t>(&RotateRowRecord);
    std::uint64_t slots[3];
    // Three 8-byte slots at once: rotate belongs at 0xD0, the game's group is at 0xD8 and hide
    // belongs at 0xE0.
    if (!Read(list + 0xD0, slots)) {
        return;
    }
    const std::uint64_t group = slots[1];
    std::uint32_t state = 0;
    // A missing group, an unreadable state or a state other than 0 all count as not shown.
    const bool shown = group != 0 && Read(group + 0xC, state) && state == 0;
    if (!shown) {
        // Only a slot that holds the added row is emptied, so a game row in the same place stays.
        if (slots[2] == hide) {
            Write<std::uint64_t>(list + 0xE0, 0);
        }
        if (slots[0] == rotate) {
            Write<std::uint64_t>(list + 0xD0, 0);
        }
        return;
    }
    // Slots that hold a game row are never changed.
    if (slots[2] == 0) {
        Write(list + 0xE0, hide);
    }
    if (slots[0] == 0) {
        Write(list + 0xD0, rotate);
    }
}

// Places the rotate row by continuing the spacing of the other two. If an entry is missing, not
// far enough along or not the expected row, it returns without writing, and a later call can try
// again.
void OnControlLayout(std::uint64_t object) {
    struct Entry {
        std::uint32_t state = 0;
        std::uint64_t element = 0;
        std::uint64_t row = 0;
        std::uint64_t layout = 0;
    };
    std::uint64_t block = 0;
    if (!Read(object + 0x140, block) || block == 0) {
        return;
    }
    const auto entry = [&](std::uint64_t at, Entry& e) {
        std::uint64_t pointer = 0;
        if (!Read(block + at, pointer) || pointer == 0 || !Read(pointer + 0xC, e.state) ||
            !Read(pointer + 0x20, e.element) || !Read(pointer + 0x28, e.row)) {
            return false;
        }
        // An entry without an element passes here with a layout of 0; the check on the three
        // entries refuses it where it matters.
        if (e.element != 0) {
            Read(e.element + 0xB0, e.layout);
        }
        return e.state >= 3;
    };
    Entry a, b, c;
    if (!entry(0x50, a) || !entry(0x58, b) || !entry(0x60, c) ||
        a.row != reinterpret_cast<std::uint64_t>(&RotateRowRecord) ||
        c.row != reinterpret_cast<std::uint64_t>(&HideRowRecord) || a.element == 0 ||
        b.element == 0 || b.layout == 0 || c.element == 0 || c.layout == 0) {
        return;
    }
    std::uint8_t copy[LayoutBytes];
    float b_place[3], c_place[3];
    // All reads finish before the first write, so a failed one leaves the game's element as it
    // was.
    if (!Read(c.layout, copy) || !Read(b.layout + 0xB0, b_place) ||
        !Read(c.layout + 0xB0, c_place)) {
        return;
    }
    float place[3];
    std::memcpy(place, copy + 0xB0, sizeof(place));
    for (int i = 0; i < 3; ++i) {
        // Adds the step from b to c once more: with b at 100 and c at 160, the rotate row goes to
        // 220. The sources are the other rows' layouts, never the result, so repeated calls don't
        // drift.
        place[i] += c_place[i] - b_place[i];
    }
    std::memcpy(copy + 0xB0, place, sizeof(place));
    State& s = TheState();
    // The block is filled before the element is pointed at it.
    std::memcpy(s.rotate_layout, copy, sizeof(copy));
    Write(a.element + 0xB0, reinterpret_cast<std::uint64_t>(s.rotate_layout));
}

const Row* HideRow() {
    return &HideRowRecord;
}

const Row* RotateRow() {
    return &RotateRowRecord;
}

const std::uint8_t* RotateLayout() {
    return TheState().rotate_layout;
}

Range RangeOf(std::uint32_t buffer) {
    const State& s = TheState();
    // The remainder keeps the index inside the array, so 4 reads buffer 1.
    return {s.ranges[2 * (buffer % Buffers)].load(), s.ranges[2 * (buffer % Buffers) + 1].load()};
}

std::uint64_t PhotoObject() {
    return TheState().photo.load();
}

void ResetForTests() {
    State& s = TheState();
    s.base.store(0);
    s.photo.store(0);
    s.hidden.store(false);
    s.mouse_held.store(false);
    for (auto& word : s.ranges) {
        word.store(0);
    }
    s.gesture = 0;
    // Only the texts need the lock. Clearing them ends the life of pointers that Text has
    // returned, so none may still be in use.
    std::scoped_lock lock{s.text_mutex};
    s.texts[0].clear();
    s.texts[1].clear();
    std::memset(s.rotate_layout, 0, sizeof(s.rotate_layout));
}

} // namespace Orvane::PhotoUi
