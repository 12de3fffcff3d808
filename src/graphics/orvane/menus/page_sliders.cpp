/*
 * Adds sliders of the port's own to two of the game's menu pages, Camera Configuration and Sound,
 * by letting them scroll through the screen places of game rows. Install redirects the two page
 * functions here. MakeRows then builds the sliders for a menu, RowsReady tells when they have
 * loaded, and Arrange joins them with the game's rows in one list. While a page runs, OnPage
 * handles input first and then calls the game's function. Close gives the sliders back. One State
 * holds everything, and changed values are saved on detached threads.
 */
#include "graphics/orvane/menus/page_sliders.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "core/memory.h"
#include "graphics/orvane/fixes/low_energy_alert.h"
#include "graphics/orvane/fixes/special_cameras.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/settings.h"

namespace Orvane::PageSliders {

// The order matters: entry 0 belongs to the camera page and entry 1 to the sound page in Pages(),
// in the listings and in Install's targets.
const std::array<Hooks::Place, 2> kPlaces{{Hooks::Prologue(0x1307EB0), Hooks::Prologue(0x1313D60)}};

namespace {

// Game globals and functions, as linked.
constexpr std::uint64_t SliderClass = 0x1AE8370;
// Passed to FinishLoad as the function to run on a slider object once its load is done.
constexpr std::uint64_t RowLoaded = 0x1313390;
// Takes a whole slider object, unlike MenuText::GiveBack, which returns a heap block and is
// therefore called with its namespace.
constexpr std::uint64_t GiveBack = 0x1313650;
constexpr std::uint64_t LinkName = 0x18F4970;

// The down cue also accompanies a falling slider value, and the up cue a rising one.
constexpr std::uint32_t CueDown = 0x33F3F50E;
constexpr std::uint32_t CueUp = 0xDA16C583;
// Number of page calls a direction must be held before a slider moves two notches at a time. The
// hold counters stop at this value too.
constexpr std::uint32_t HeldSteps = 10;
// Covers the highest field used here, the u32 at 0x48, which ends at byte 76. Own checks the
// game's objects against this size.
constexpr std::uint64_t RowBytes = 80;
// Free bytes the code generator must still have before Install tries a redirect.
constexpr std::uint64_t Room = 192;

// A slider works in notches, and the setting is notch times step: with step 2, notch 50 means 100.
// The field function takes the Values to look in, so it serves both the copy MakeRows reads and
// the one RunSave changes.
struct Slider {
    const char* label;
    std::uint32_t* (*field)(Settings::Values& values);
    std::uint32_t step;
};

// Describes one page. The row numbers in list_rows, rows_above and rows_below index the game's row
// array, so they must stay below row_count, which may not exceed the 7 entries of
// Listing::game_rows. Arrange needs at least one list row, and there is room for two sliders.
struct Page {
    Hooks::Place place;
    std::int32_t number;
    // Offset in the menu object of the pointer to the page's array of 8-byte row pointers.
    std::uint64_t rows_field;
    std::size_t row_count;
    // Game rows that scroll together with the sliders. Their number is also the number of places
    // on screen.
    std::vector<std::size_t> list_rows;
    std::vector<Slider> sliders;
    // Whether the sliders stand before the game rows in the list or after them.
    bool sliders_first;
    std::vector<std::size_t> rows_above;
    std::vector<std::size_t> rows_below;
    void (*apply)(const std::array<std::uint32_t, 2>& values);
    const char* name;
};

// The values come in the order of the page's sliders in Pages(): special attack first, panther
// mode second.
void ApplyCamera(const std::array<std::uint32_t, 2>& values) {
    SpecialCameras::SetSensitivity(values[0], values[1]);
}

// The page has one slider, so the second value stays 0 and is not used.
void ApplySound(const std::array<std::uint32_t, 2>& values) {
    LowEnergyAlert::SetVolume(values[0]);
}

// The camera list is game rows 5 and 6 followed by two sliders, four rows in two places. The sound
// list is one slider followed by game rows 0, 1 and 5, four rows in three places.
const std::array<Page, 2>& Pages() {
    static const std::array<Page, 2> pages{{
        {kPlaces[0],
         3,
         0x90,
         7,
         {5, 6},
         {{"Special Attack Camera Sensitivity",
           [](Settings::Values& v) { return &v.special_attack_camera_sensitivity; }, 2},
          {"Panther Mode Camera Sensitivity",
           [](Settings::Values& v) { return &v.panther_camera_sensitivity; }, 2}},
         false,
         {2, 3},
         {4},
         &ApplyCamera,
         "Camera Configuration"},
        {kPlaces[1],
         4,
         0xB0,
         6,
         {0, 1, 5},
         {{"Low Energy Alert", [](Settings::Values& v) { return &v.low_energy_alert_volume; }, 1}},
         true,
         {2},
         {3, 4},
         &ApplySound,
         "Sound"},
    }};
    return pages;
}

// The object is handed to the game by address, so a SliderRow must not move while it is in use.
// Its fields used here are the class table at 0, the element at 0x10, the load state at 0x38, the
// notch at 0x3C and the limits at 0x44 and 0x48.
struct SliderRow {
    alignas(16) std::uint8_t object[RowBytes] = {};
    std::string text_id;
    // Set once MakeSlider has succeeded and cleared when Close gives the row back.
    bool made = false;
};

struct Listing {
    const Page* page = nullptr;
    // Address for calling the game's own page function, filled by Hooks::Redirect. Zero means the
    // page is not hooked, and the sliders leave it alone.
    std::uint64_t own = 0;
    std::array<SliderRow, 2> sliders;
    std::array<void*, 7> game_rows{};
    // Game rows and sliders in display order; empty while the page is not arranged.
    std::vector<void*> list;
    // The anchors the game rows had at Arrange, from top to bottom. Rows are moved between these
    // as the list scrolls.
    std::vector<void*> slots;
    std::int32_t first_visible = 0;
    // Eased scroll position from 0 to 1; a negative value makes ShowBar jump straight to the
    // target.
    float scroll = -1.0f;
    std::chrono::steady_clock::time_point stepped;
    // Page calls for which increase (0) and decrease (1) have been held, up to HeldSteps.
    std::array<std::uint32_t, 2> repeats{};
    // Setting values when the page opened, compared on leaving to decide whether to save.
    std::array<std::uint32_t, 2> at_open{};
    // Number of the newest save; RunSave drops a job that carries an older one.
    std::atomic<std::uint64_t> generation{0};
};

struct State {
    std::array<Listing, 2> listings;
    void* menu = nullptr;
    // Once set, MakeRows makes no more sliders; outside the tests nothing clears it.
    bool failed = false;
    bool arranged = false;
};

State& TheState() {
    // Allocated once and not freed, so detached save threads can still use their listing while the
    // process shuts down.
    static State& state = *[] {
        auto* made = new State;
        for (std::size_t i = 0; i < made->listings.size(); ++i) {
            made->listings[i].page = &Pages()[i];
        }
        return made;
    }();
    return state;
}

// The slider rows are the port's own memory, which the guest map does not list.
bool Own(std::uint64_t at, std::uint64_t size) {
    for (const Listing& listing : TheState().listings) {
        for (const SliderRow& row : listing.sliders) {
            const auto begin = reinterpret_cast<std::uint64_t>(row.object);
            // Subtracting instead of adding avoids overflow for large addresses. Four bytes at
            // offset 0x3C pass, since 60 <= 76; four bytes at offset 78 do not.
            if (at >= begin && size <= RowBytes && at - begin <= RowBytes - size) {
                return true;
            }
        }
    }
    return false;
}

using Field = MenuText::Fields<&Own>;

using MenuText::Game;
using namespace MenuText::MenuGame;
using GraphicsMenu::ButtonCloseAll;
using GraphicsMenu::ButtonDown;
using GraphicsMenu::ButtonLeft;
using GraphicsMenu::ButtonRight;
using GraphicsMenu::ButtonUp;

const char* GameName(std::uint64_t address) {
    return static_cast<const char*>(MenuText::GamePointer(address));
}

// A row's class function, read from its class table where the guest may read it.
template <typename Function>
Function* ClassEntry(const void* row, std::uint64_t entry) {
    // Two reads: the class table from the row's first word, then the entry in that table. A failed
    // read of the entry gives null, which the callers test before calling.
    return reinterpret_cast<Function*>(Field::Pointer(Field::Pointer(row, 0), entry));
}

// What a row's select entry returns. LeaveList passes it from the row let go to the row taken.
struct Words {
    std::uint64_t first;
    std::uint64_t second;
};

void Update(void* row) {
    if (auto* update = ClassEntry<void(void*)>(row, 0x10)) {
        update(row);
    }
}
void Show(void* row, bool on) {
    if (auto* show = ClassEntry<void(void*, bool)>(row, 0x28)) {
        show(row, on);
    }
}
Words Select(void* row, bool on, Words words = {}) {
    auto* select = ClassEntry<Words(void*, bool, std::uint64_t, std::uint64_t)>(row, 0x30);
    return select != nullptr ? select(row, on, words.first, words.second) : Words{};
}
bool IsSelected(void* row) {
    auto* selected = ClassEntry<bool(void*)>(row, 0x38);
    return selected != nullptr && selected(row);
}

// Create fills this pointer at 0x10 in MakeSlider. The widget and its anchor are reached through
// it.
void* RowListOf(const void* row) {
    return Field::Pointer(row, 0x10);
}
void* WidgetOf(const void* row) {
    return Field::Pointer(RowListOf(row), 0);
}
void* AnchorOf(const void* row) {
    return Field::Pointer(WidgetOf(row), 0xB0);
}

void Place(void* row, void* anchor) {
    void* widget = WidgetOf(row);
    // A row already at its place is not laid out again, so Refresh can be called freely.
    if (widget == nullptr || AnchorOf(row) == anchor ||
        !Field::Set<std::uint64_t>(widget, 0xB0, reinterpret_cast<std::uint64_t>(anchor))) {
        return;
    }
    if (auto* lay_out =
            Game<void(void*, void*, std::int32_t, std::int32_t, std::int32_t)>(LayOut)) {
        lay_out(widget, MenuText::GameGlobal(Screen), 0, 1920, 1080);
    }
}

std::size_t Visible(const Listing& l) {
    return l.page->list_rows.size();
}
std::size_t Total(const Listing& l) {
    return l.page->list_rows.size() + l.page->sliders.size();
}
// On the camera page rows 2 and 3 are sliders; on the sound page only row 0 is.
bool IsSliderRow(const Listing& l, std::size_t s) {
    return l.page->sliders_first ? s < l.page->sliders.size() : s >= Visible(l);
}
// Both lists are cleared when Arrange meets a row without an anchor, so the sizes then differ from
// the page's and this turns false.
bool Arranged(const Listing& l) {
    return l.list.size() == Total(l) && l.slots.size() == Visible(l);
}

// Shows the rows from first_visible on, one per slot, and hides the others. On the camera page
// with first_visible 2, rows 0 and 1 vanish and sliders 2 and 3 take slots 0 and 1.
void Refresh(Listing& l) {
    if (!Arranged(l)) {
        return;
    }
    const auto first = static_cast<std::size_t>(std::max(0, l.first_visible));
    for (std::size_t i = 0; i < l.list.size(); ++i) {
        const bool shown = i >= first && i < first + Visible(l);
        if (shown) {
            Place(l.list[i], l.slots[i - first]);
        }
        Show(l.list[i], shown);
    }
}

// Turns notches into setting values, so notch 50 with step 2 gives 100. Entries without a slider
// stay 0.
std::array<std::uint32_t, 2> Values(const Listing& l) {
    std::array<std::uint32_t, 2> values{};
    for (std::size_t i = 0; i < l.page->sliders.size(); ++i) {
        values[i] = Field::Get<std::uint32_t>(l.sliders[i].object, 0x3C).value_or(0) *
                    l.page->sliders[i].step;
    }
    return values;
}

void Save(Listing& l, const std::array<std::uint32_t, 2>& values) {
    // The number is taken before the thread starts, so saves are ordered by when they were asked
    // for and not by when their threads run.
    const std::uint64_t generation = l.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    std::thread([&l, values, generation] { RunSave(l.page->number, values, generation); }).detach();
}

Listing* ByNumber(std::int32_t number) {
    for (Listing& l : TheState().listings) {
        if (l.page->number == number) {
            return &l;
        }
    }
    return nullptr;
}

// The listing of the menu's current page, while the sliders are arranged in the held menu.
Listing* Current(const void* menu) {
    State& s = TheState();
    if (menu == nullptr || menu != s.menu || !s.arranged) {
        return nullptr;
    }
    // An unreadable page number becomes -1, which matches neither page.
    Listing* l = ByNumber(Field::Get<std::int32_t>(menu, 0x10C).value_or(-1));
    return l != nullptr && l->own != 0 && Arranged(*l) ? l : nullptr;
}

// Builds one slider in the game's layout and starts its load; value is in notches. The request
// comes before the game creates anything, so a failure there leaves only a zeroed object.
bool MakeSlider(Listing& l, std::size_t index, std::uint32_t value) {
    SliderRow& row = l.sliders[index];
    std::memset(row.object, 0, RowBytes);
    row.text_id = std::string("orvane_gfx_slider_") + l.page->sliders[index].label;
    const MenuText::LoadRequest request = MenuText::TakeLoadRequest();
    if (request.block == nullptr) {
        return false;
    }
    const auto class_table = reinterpret_cast<std::uint64_t>(MenuText::GamePointer(SliderClass));
    std::memcpy(row.object, &class_table, sizeof(class_table));
    Field::Set<std::uint32_t>(row.object, 0x08, 2);
    // The upper limit Step reads. The lower one at 0x44 stays 0 from the memset.
    Field::Set<std::uint32_t>(row.object, 0x48, 100);
    Field::Set<std::uint32_t>(row.object, 0x3C, value);
    if (auto* create = Game<void(void*)>(CreateElement)) {
        create(row.object + 0x10);
    }
    void* widget = WidgetOf(row.object);
    if (widget == nullptr) {
        // Nothing has been linked to the request yet, so its block can go straight back to the
        // heap.
        MenuText::GiveBack(request.heap, request.block);
        return false;
    }
    void* parameters = static_cast<std::uint8_t*>(widget) + 8;
    if (auto* set = Game<void(void*, const char*, const char*)>(SetParameter)) {
        set(parameters, GameName(TextName), row.text_id.c_str());
    }
    if (auto* set = Game<void(void*, const char*, float)>(SetParameterValue)) {
        set(parameters, GameName(TextName), 580.0f);
    }
    if (auto* link = Game<void(void*, void*, const char*, const char*)>(LinkRequest)) {
        link(request.block, widget, GameName(LinkName), GameName(LinkName));
    }
    // Must come before FinishLoad, which may run RowLoaded at once; written afterwards, it would
    // overwrite the state that function leaves. RowsReady waits for 2.
    Field::Set<std::uint32_t>(row.object, 0x38, 1);
    MenuText::FinishLoad(request, RowLoaded, row.object);
    row.made = true;
    return true;
}

// Moves into the list from the rows around it; false when the row reached is a game row.
bool EnterList(Listing& l, std::size_t index, const std::vector<std::size_t>& rows,
               std::uint32_t cue) {
    // Entering at the top scrolls to 0, entering at the bottom scrolls to the end. The end offset
    // is total minus places, which equals the number of sliders: 4 - 2 = 2 on the camera page.
    const auto wanted = static_cast<std::int32_t>(index != 0 ? l.page->sliders.size() : 0);
    if (wanted != l.first_visible) {
        l.first_visible = wanted;
        Refresh(l);
    }
    // The scrolling is already done here, so the row the game selects by itself is on screen.
    if (!IsSliderRow(l, index)) {
        return false;
    }
    for (std::size_t r : rows) {
        void* row = l.game_rows[r];
        if (IsSelected(row)) {
            Select(row, false);
        }
    }
    Select(l.list[index], true);
    MenuText::PlayCue(cue);
    return true;
}

// Moves the selection within the list, scrolling first if the target is out of view so that it is
// shown before it is selected.
void Move(Listing& l, std::size_t from, std::size_t to) {
    Select(l.list[from], false);
    const auto n = static_cast<std::int32_t>(Visible(l));
    const auto target = static_cast<std::int32_t>(to);
    // Scrolls no further than needed. With two places and first_visible 0, moving to row 2 gives
    // max(0, 1) = 1; moving from there to row 0 gives min(1, 0) = 0.
    const std::int32_t first = std::min(std::max(l.first_visible, target - n + 1), target);
    if (first != l.first_visible) {
        l.first_visible = first;
        Refresh(l);
    }
    Select(l.list[to], true);
    MenuText::PlayCue(from < to ? CueDown : CueUp);
}

void LeaveList(Listing& l, std::size_t from, std::size_t game_row, std::uint32_t cue) {
    const Words words = Select(l.list[from], false);
    Select(l.game_rows[game_row], true, words);
    MenuText::PlayCue(cue);
}

// Changes a slider by one key event and applies it at once, without saving. The count is how long
// the direction has been held.
void Step(Listing& l, void* row, std::int32_t direction, std::uint32_t count) {
    const std::uint32_t v = Field::Get<std::uint32_t>(row, 0x3C).value_or(0);
    const std::uint32_t lo = Field::Get<std::uint32_t>(row, 0x44).value_or(0);
    // Keeps the upper limit from falling below the lower one, which std::clamp requires.
    const std::uint32_t hi = std::max(lo, Field::Get<std::uint32_t>(row, 0x48).value_or(100));
    std::uint32_t next;
    // Only a fresh press wraps round: at 100, a new press to the right gives 0, while a held one
    // stays at 100.
    if (count <= 1 && v == (direction > 0 ? hi : lo)) {
        next = direction > 0 ? lo : hi;
    } else {
        // Signed 64-bit arithmetic lets 0 minus 1 be clamped to the lower limit instead of
        // wrapping to a huge value.
        const std::int64_t step = direction * (count >= HeldSteps ? 2 : 1);
        next = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(std::int64_t{v} + step, std::int64_t{lo}, std::int64_t{hi}));
    }
    // A slider held against its limit neither applies its value again nor repeats the cue.
    if (next == v) {
        return;
    }
    Field::Set<std::uint32_t>(row, 0x3C, next);
    l.page->apply(Values(l));
    MenuText::PlayCue(direction > 0 ? CueUp : CueDown);
}

void ShowBar(Listing& l, const void* menu) {
    if (!Arranged(l) || l.slots.empty()) {
        return;
    }
    const auto k = static_cast<float>(l.page->sliders.size());
    // first_visible runs from 0 to the number of sliders, so the target runs from 0 to 1.
    const float target = static_cast<float>(l.first_visible) / k;
    const auto now = std::chrono::steady_clock::now();
    if (l.scroll < 0.0f) {
        l.scroll = target;
    } else {
        const float t = std::chrono::duration<float>(now - l.stepped).count();
        // Exponential easing by elapsed time, so the speed does not depend on the frame rate: 0.06
        // seconds cover about 63% of the remaining way.
        l.scroll += (target - l.scroll) * (1.0f - std::exp(-std::max(0.0f, t) / 0.06f));
    }
    l.stepped = now;
    const void* a0 = AnchorOf(l.slots.front());
    const void* a1 = AnchorOf(l.slots.back());
    const float x = Field::Get<float>(a0, 0xB0).value_or(0.0f) * 100.0f + 960.0f + 330.0f;
    const float top = 540.0f - 100.0f * Field::Get<float>(a0, 0xB4).value_or(0.0f) - 72.0f;
    const float bottom = 540.0f - 100.0f * Field::Get<float>(a1, 0xB4).value_or(0.0f) + 24.0f;
    const auto n = static_cast<float>(Visible(l));
    // The thumb takes the visible share of the list: 2 of 4 rows is half the track, 3 of 4 is
    // three quarters.
    const float length = (bottom - top) * n / (n + k);
    const float thumb = top + (bottom - top - length) * l.scroll;
    const bool here = Field::Get<std::int32_t>(menu, 0x10C).value_or(-1) == l.page->number;
    const float opacity =
        here ? std::clamp(Field::Get<float>(a0, 0xC8).value_or(0.0f), 0.0f, 1.0f) : 0.0f;
    UiCapture::ShowScrollBar({x, 10.0f, top, bottom, thumb, thumb + length, opacity});
}

using PageFunction = std::uint64_t(void*, std::uint64_t, std::uint64_t, std::uint64_t,
                                   std::uint64_t, std::uint64_t);

// The page's input while it is open; true when the sliders took it.
bool PageInput(Listing& l, void* pad) {
    const std::uint32_t held = Field::Get<std::uint32_t>(pad, 0x0C).value_or(0);
    const bool increase_held = (held & ButtonRight) != 0;
    const bool decrease_held = (held & ButtonLeft) != 0;
    // With both directions held the counters keep their values, and neither direction acts.
    if (!(increase_held && decrease_held)) {
        // A group let go starts counting again at its next press.
        l.repeats[0] = increase_held ? std::min(l.repeats[0] + 1, HeldSteps) : 0;
        l.repeats[1] = decrease_held ? std::min(l.repeats[1] + 1, HeldSteps) : 0;
    }
    const std::uint32_t pressed = Field::Get<std::uint32_t>(pad, 0x08).value_or(0);
    const std::uint32_t buttons = MenuText::GameButton(MenuText::CancelButton) |
                                  MenuText::GameButton(MenuText::ConfirmButton) | ButtonCloseAll;
    // Confirm, cancel and close-all presses go to the game untouched, even on a slider.
    if ((pressed & buttons) != 0) {
        return false;
    }
    const std::uint32_t repeat = Field::Get<std::uint32_t>(pad, 0x80).value_or(0);
    const bool vertical = (held & ButtonUp) == 0 || (held & ButtonDown) == 0;
    const bool sideways = !(increase_held && decrease_held);
    const bool increase = sideways && (repeat & ButtonRight) != 0;
    const bool decrease = sideways && (repeat & ButtonLeft) != 0;
    const bool up = vertical && (repeat & ButtonUp) != 0;
    const bool down = vertical && (repeat & ButtonDown) != 0;

    const std::size_t n = Visible(l);
    const std::size_t total = Total(l);
    const auto first = static_cast<std::size_t>(std::max(0, l.first_visible));
    // The total stands for no list row being selected. Only visible rows are searched.
    std::size_t s = total;
    for (std::size_t i = first; i < std::min(first + n, total); ++i) {
        if (IsSelected(l.list[i])) {
            s = i;
            break;
        }
    }
    const auto any_selected = [&](const std::vector<std::size_t>& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](std::size_t r) { return IsSelected(l.game_rows[r]); });
    };
    // The selection is outside the list. Only a step into it from a neighbouring row matters here;
    // the game handles the rest.
    if (s == total) {
        if (down && any_selected(l.page->rows_above)) {
            return EnterList(l, 0, l.page->rows_above, CueDown);
        }
        if (up && any_selected(l.page->rows_below)) {
            return EnterList(l, total - 1, l.page->rows_below, CueUp);
        }
        return false;
    }
    if (down) {
        if (s + 1 < total) {
            Move(l, s, s + 1);
            return true;
        }
        // At the end of the list the port moves on only from a slider. When the last row is a game
        // row, as on the sound page, the game makes that move itself.
        if (IsSliderRow(l, s) && !l.page->rows_below.empty()) {
            LeaveList(l, s, l.page->rows_below.front(), CueDown);
            return true;
        }
        return false;
    }
    // A selected slider takes the input even when nothing applies, so the game does not act on it
    // as well. Decrease goes before up, and up before increase.
    if (IsSliderRow(l, s)) {
        if (decrease) {
            Step(l, l.list[s], -1, l.repeats[1]);
        } else if (up && s > 0) {
            Move(l, s, s - 1);
        } else if (up && !l.page->rows_above.empty()) {
            LeaveList(l, s, l.page->rows_above.front(), CueUp);
        } else if (increase) {
            Step(l, l.list[s], 1, l.repeats[0]);
        }
        return true;
    }
    // Covers moves up from a game row to the row before it in the list, slider or not. From row 0,
    // or with decrease pressed, the game decides.
    if (up && s > 0 && !decrease) {
        Move(l, s, s - 1);
        return true;
    }
    return false;
}

// Stands in for both page functions: it offers the input to the sliders, runs the game's function,
// then acts on the page state that function left at 0x08.
std::uint64_t OnPage(Listing& l, void* page, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                     std::uint64_t d, std::uint64_t e) {
    State& st = TheState();
    auto* own = reinterpret_cast<PageFunction*>(l.own);
    if (own == nullptr) {
        return 0;
    }
    // Before the rows are arranged, or while another menu is current, the page runs exactly as the
    // game wrote it.
    if (!st.arranged || !Arranged(l) || MenuText::GameGlobal(CurrentMenu) != st.menu) {
        return own(page, a, b, c, d, e);
    }
    const std::int32_t s = Field::Get<std::int32_t>(page, 0x08).value_or(-1);
    void* pad = Field::Pointer(MenuText::GameGlobal(InputObject), 0xD0);
    // State 0 is where the page starts over: slider selection, scrolling and hold counters are
    // reset, and the present values are kept for comparison.
    if (s == 0) {
        for (std::size_t i = 0; i < l.page->sliders.size(); ++i) {
            if (IsSelected(l.sliders[i].object)) {
                Select(l.sliders[i].object, false);
            }
        }
        l.first_visible = 0;
        Refresh(l);
        l.scroll = -1.0f;
        l.repeats = {};
        l.at_open = Values(l);
    }
    std::uint64_t result;
    const auto input = Field::Get<std::uint8_t>(pad, 0x18C);
    if (s == 2 && input.value_or(0) != 0 && PageInput(l, pad)) {
        // The game runs its page without the input the sliders took.
        Field::Set<std::uint8_t>(pad, 0x18C, 0);
        result = own(page, a, b, c, d, e);
        // The flag is put back after the call, so other readers of the pad see it as it was.
        Field::Set<std::uint8_t>(pad, 0x18C, *input);
        if (std::max(l.repeats[0], l.repeats[1]) >= HeldSteps) {
            Field::Set<std::uint32_t>(pad, 0x84, 2);
        }
    } else {
        result = own(page, a, b, c, d, e);
    }
    const std::int32_t after = Field::Get<std::int32_t>(page, 0x08).value_or(-1);
    // Going from state 2 to 3 sets the sliders to notch 50, which is 100 for the camera settings
    // and 50 for the alert volume. Going from 2 to 4 saves, but only if a value differs from when
    // the page opened.
    if (s == 2 && after == 3) {
        for (std::size_t i = 0; i < l.page->sliders.size(); ++i) {
            Field::Set<std::uint32_t>(l.sliders[i].object, 0x3C, 50);
        }
        l.page->apply(Values(l));
    } else if (s == 2 && after == 4 && Values(l) != l.at_open) {
        Save(l, Values(l));
    }
    // The sliders are not in the game's own row array, so their update entries are called here.
    for (std::size_t i = 0; i < l.page->sliders.size(); ++i) {
        Update(l.sliders[i].object);
    }
    ShowBar(l, st.menu);
    return result;
}

// The hooked function gets no hint of which listing it serves, so each page has its own entry
// point.
std::uint64_t OnCameraPage(void* page, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                           std::uint64_t d, std::uint64_t e) {
    return OnPage(TheState().listings[0], page, a, b, c, d, e);
}

std::uint64_t OnSoundPage(void* page, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e) {
    return OnPage(TheState().listings[1], page, a, b, c, d, e);
}

} // namespace

// Hooks both pages independently. If one fails it is switched off through own = 0 and the result
// is false, but the other keeps its sliders.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    MenuText::SetGame(reinterpret_cast<char*>(base));
    const std::array<std::uint64_t, 2> targets{reinterpret_cast<std::uint64_t>(&OnCameraPage),
                                               reinterpret_cast<std::uint64_t>(&OnSoundPage)};
    bool all = true;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        Listing& l = TheState().listings[i];
        const std::uint64_t used = generator.getSize();
        // Testing used > capacity first keeps the unsigned subtraction from wrapping.
        if (used > capacity || capacity - used < Room || !Hooks::IsExpected(base, l.page->place) ||
            Hooks::Redirect(base, l.page->place, generator, capacity, targets[i], &l.own) !=
                Hooks::Installed) {
            l.own = 0;
            LOG_ERROR(Render_Vulkan, "Orvane: the {} page is not the expected code", l.page->name);
            all = false;
        }
    }
    return all;
}

// Makes the sliders of the hooked pages for this menu, starting from the stored settings. The menu
// is remembered only when all of them were made.
void MakeRows(void* menu) {
    State& s = TheState();
    if (s.failed) {
        return;
    }
    Settings::Values settings = Settings::Get();
    bool any = false;
    for (Listing& l : s.listings) {
        if (l.own == 0) {
            continue;
        }
        any = true;
        for (std::size_t i = 0; i < l.page->sliders.size(); ++i) {
            const Slider& slider = l.page->sliders[i];
            // Whole-number division: a setting of 101 with step 2 starts at notch 50.
            if (!MakeSlider(l, i, *slider.field(settings) / slider.step)) {
                LOG_ERROR(Render_Vulkan, "Orvane: the {} page's sliders could not be made",
                          l.page->name);
                s.failed = true;
                return;
            }
        }
    }
    if (any) {
        s.menu = menu;
    }
}

bool RowsReady() {
    const State& s = TheState();
    // With no menu held, or after a failure, there is nothing to wait for, so the answer is true.
    if (s.menu == nullptr || s.failed) {
        return true;
    }
    for (const Listing& l : s.listings) {
        for (std::size_t i = 0; l.own != 0 && i < l.page->sliders.size(); ++i) {
            if (!l.sliders[i].made || Field::Get<std::uint32_t>(l.sliders[i].object, 0x38) != 2u) {
                return false;
            }
        }
    }
    return true;
}

// Joins game rows and sliders once per opened menu. It reads the game rows' widgets, so these must
// exist by now.
void Arrange(void* menu) {
    State& s = TheState();
    if (menu == nullptr || menu != s.menu || s.failed || s.arranged) {
        return;
    }
    for (Listing& l : s.listings) {
        if (l.own == 0) {
            continue;
        }
        const Page& page = *l.page;
        void* rows = Field::Pointer(menu, page.rows_field);
        for (std::size_t i = 0; i < page.row_count; ++i) {
            l.game_rows[i] = Field::Pointer(rows, i * 8);
        }
        const std::size_t n = page.list_rows.size();
        const std::size_t k = page.sliders.size();
        // Game rows start after the sliders when those come first: on the sound page the slider is
        // at 0 and the game rows at 1 to 3.
        const std::size_t b = page.sliders_first ? k : 0;
        l.list.assign(n + k, nullptr);
        l.slots.assign(n, nullptr);
        bool complete = true;
        for (std::size_t i = 0; i < n; ++i) {
            l.list[b + i] = l.game_rows[page.list_rows[i]];
            l.slots[i] = AnchorOf(l.list[b + i]);
            complete = complete && l.slots[i] != nullptr;
        }
        if (!complete) {
            // A list row without its widget: the page keeps its own rows.
            l.list.clear();
            l.slots.clear();
            continue;
        }
        for (std::size_t j = 0; j < k; ++j) {
            void* row = l.sliders[j].object;
            l.list[(page.sliders_first ? 0 : n) + j] = row;
            // A slider needs some valid place before it is first shown. It waits hidden at the
            // last slot until Refresh moves it.
            Place(row, l.slots[n - 1]);
            Show(row, false);
        }
        l.first_visible = 0;
    }
    // Set even if a page was skipped; Arranged still keeps the sliders off that page.
    s.arranged = true;
}

void EnterPage(void* menu, std::int32_t flag) {
    Listing* l = Current(menu);
    if (l == nullptr || flag != 0) {
        return;
    }
    Refresh(*l);
    // When a slider heads the list, the selection moves from the game row to it. On the camera
    // page the first row is the game's, so its selection stands.
    if ((l->page->sliders_first && !l->page->sliders.empty()) || l->page->list_rows.empty()) {
        for (std::size_t i = 0; i < l->list.size(); ++i) {
            if (!IsSliderRow(*l, i) && IsSelected(l->list[i])) {
                Select(l->list[i], false);
            }
        }
        Select(l->list[0], true);
    }
}

void MarkRows(void* menu, std::int32_t mode) {
    Listing* l = Current(menu);
    if (l == nullptr || (mode != 0 && mode != 1)) {
        return;
    }
    for (std::size_t i = 0; i < l->page->sliders.size(); ++i) {
        void* row = l->sliders[i].object;
        void* row_list = RowListOf(row);
        // Mode 1 plays item 1 on both tracks. Mode 0 plays item 0, except that a selected slider
        // gets item 3 on track 0.
        if (mode == 1) {
            MenuText::PlayRowAnimation(row_list, 0, 1);
            MenuText::PlayRowAnimation(row_list, 1, 1);
        } else {
            MenuText::PlayRowAnimation(row_list, 0, IsSelected(row) ? 3 : 0);
            MenuText::PlayRowAnimation(row_list, 1, 0);
        }
    }
}

// Passes the element pointer at 0x10 of each slider, not the slider object itself.
void ForEachRow(void* menu, std::uint64_t argument, void (*update)(void*, std::uint64_t)) {
    Listing* l = Current(menu);
    if (l == nullptr || update == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < l->page->sliders.size(); ++i) {
        update(RowListOf(l->sliders[i].object), argument);
    }
}

// Gives loaded sliders back and forgets the menu. A slider still loading keeps its object, and the
// failed flag then stops MakeRows from overwriting it.
void Close(void* menu) {
    State& s = TheState();
    if (menu == nullptr || menu != s.menu) {
        return;
    }
    for (Listing& l : s.listings) {
        for (SliderRow& row : l.sliders) {
            if (!row.made) {
                continue;
            }
            if (Field::Get<std::uint32_t>(row.object, 0x38) != 2u) {
                // The game still loads it: giving it back now would free what it writes to.
                s.failed = true;
                continue;
            }
            if (auto* give_back = Game<void(void*)>(GiveBack)) {
                give_back(row.object);
            }
            row.made = false;
        }
        l.list.clear();
        l.slots.clear();
    }
    s.arranged = false;
    s.menu = nullptr;
}

// Writes the values if no newer save has been asked for. The result tells whether this job was the
// newest, not whether the settings were stored.
bool RunSave(std::int32_t page_number, const std::array<std::uint32_t, 2>& values,
             std::uint64_t generation) {
    Listing* l = ByNumber(page_number);
    if (l == nullptr) {
        return false;
    }
    bool newest = false;
    // The generation is compared under the settings lock, so an older job that got past its
    // check cannot write after a newer one.
    const bool stored = Settings::Change([&](Settings::Values& out) {
        if (l->generation.load(std::memory_order_acquire) != generation) {
            return;
        }
        newest = true;
        for (std::size_t i = 0; i < l->page->sliders.size(); ++i) {
            *l->page->sliders[i].field(out) = values[i];
        }
    });
    if (newest && stored) {
        LOG_INFO(Render_Vulkan, "Orvane: the settings of the {} page's sliders are saved",
                 l->page->name);
    }
    return newest;
}

// Claims the next number, which also makes pending saves of that page outdated. Real numbers start
// at 1, so 0 means an unknown page.
std::uint64_t NextSaveGeneration(std::int32_t page_number) {
    Listing* l = ByNumber(page_number);
    return l != nullptr ? l->generation.fetch_add(1, std::memory_order_acq_rel) + 1 : 0;
}

SliderView ViewForTests(std::int32_t page_number, std::size_t slider) {
    Listing* l = ByNumber(page_number);
    // The bound is the array's two entries, not the page's slider count, so slider 1 of the sound
    // page gives an object that was not made.
    if (l == nullptr || slider >= l->sliders.size()) {
        return {};
    }
    return {l->sliders[slider].object, l->sliders[slider].made, l->first_visible};
}

// Returns the state to its start without calling the game. The save generations keep counting, so
// a job from before the reset cannot pass for a new one.
void ResetForTests() {
    State& s = TheState();
    for (Listing& l : s.listings) {
        l.own = 0;
        for (SliderRow& row : l.sliders) {
            std::memset(row.object, 0, RowBytes);
            row.made = false;
        }
        l.game_rows = {};
        l.list.clear();
        l.slots.clear();
        l.first_visible = 0;
        l.scroll = -1.0f;
        l.repeats = {};
        l.at_open = {};
    }
    s.menu = nullptr;
    s.failed = false;
    s.arranged = false;
}

} // namespace Orvane::PageSliders
