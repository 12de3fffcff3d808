/*
 * Adds a row that quits to the desktop to the game's save/load page and to its title menu. Install
 * redirects game functions to the On... hooks, which run the game's own code through trampolines
 * and keep the two static Row objects in step with it. A row is built just after its anchor row,
 * opened once the game's rows are up, and removed before its page closes. Confirming it raises a
 * dialog: ask_state goes from 0 (idle) to 2 (dialog open), on the save/load page through 1 (rows
 * closing), and to 3 once the quit event is pushed.
 */
#include "graphics/orvane/menus/exit_rows.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "core/memory.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/loading_tip.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "sdl_window/sdl_glue.h"

namespace Orvane::ExitRows {

// Each entry pairs an id of ours with a game text whose record serves as the pattern, and the
// English words to put in it. The position is also the index into g_texts, so both arrays must
// stay the same length.
const std::array<TextEntry, 6> kTexts{{
    {"orvane_exit_page_1", "ui_saveload_selects_1_3", "Exit to Desktop"},
    {"orvane_exit_page_2", "ui_saveload_selects_2_3", "Exit to Desktop"},
    {"orvane_exit_title_1", "ui_tt_menu_selects_07", "EXIT TO DESKTOP"},
    {"orvane_exit_title_2", "ui_tt_menu_selects_08", "EXIT TO DESKTOP"},
    {"orvane_exit_caption", "ui_tt_menu_caption_02", "Close the game and return to the desktop."},
    {"orvane_exit_ask", "ui_menu_yesno_system_2", "Are you sure you want to quit to desktop?"},
}};

// In the order of Slot and of the targets in Install: the three are matched by index alone, so an
// entry moved in one must move in the others.
const std::array<Hooks::Place, 9> kPlaces{{
    Hooks::Prologue(0x15165C0),
    Hooks::Prologue(0x1243CB0),
    Hooks::Prologue(0x1244330),
    Hooks::Prologue(0x1395B50),
    Hooks::Prologue(0x12F21B0),
    Hooks::Prologue(0x12F1E70),
    Hooks::Prologue(0x179F9E0),
    Hooks::Prologue(0x179EE60),
    Hooks::PrologueR14(0x1396EC0),
}};

namespace {

// Indexes g_trampolines.
enum Slot : std::size_t {
    GameText,
    AddRow,
    RowUpdate,
    ElementUpdate,
    SaveLoadUpdate,
    SaveLoadClose,
    TitleUpdate,
    TitleClose,
    TitleInput,
};

// Game functions and globals, as linked.
constexpr std::uint64_t TextWidth = 0x150CBD0;
constexpr std::uint64_t SetFocus = 0x1244920;
constexpr std::uint64_t OpenRow = 0x1244810;
constexpr std::uint64_t SaveLoadChoose = 0x12F31E0;
constexpr std::uint64_t MovePart = 0x1395E30;
constexpr std::uint64_t LockRegistry = 0x17F6000;
constexpr std::uint64_t UnlockRegistry = 0x17F6010;
constexpr std::uint64_t TearDown = 0x1394ED0;
constexpr std::uint64_t Registry = 0x1EE2C88;
// Start and end of the game code that builds the title menu. OnAddRow compares its return address
// with this range, the end not included.
constexpr std::uint64_t TitleBuildBegin = 0x13775E0;
constexpr std::uint64_t TitleBuildEnd = 0x1378A38;

// The game's mark for no index, in the menu's layout indices and in a row's part number.
constexpr std::uint32_t NoIndex = 0x8CDE0001;
// Size of one layout block, used both as the stride of the game's block array and as the length
// checked before a block is read.
constexpr std::uint64_t LayoutBytes = 224;
// A game text id is a short name; one that runs on is not one.
constexpr std::size_t MaxIdBytes = 4096;
// The registry holds the menus' live rows; more than this is not a registry.
constexpr std::uint64_t MaxRegistryRows = 1 << 16;
// Layout sets hold a few hundred blocks.
constexpr std::uint32_t MaxLayoutIndex = 1 << 16;
constexpr std::uint64_t MaxCaptions = 1 << 12;

// Every save/load row whose id starts like this is widened, not just the anchor row.
constexpr std::string_view SaveLoadPrefix = "ui_saveload_selects_1_";

// Entry points to the game's unhooked functions, by Slot. Zero until Install fills them, which is
// why each hook tests its trampoline for null.
std::array<std::uint64_t, 9> g_trampolines{};
std::mutex g_text_mutex;
std::array<std::vector<std::uint8_t>, 6> g_texts;
// Set only while the title menu's own update runs, so that OnTitleInput, which is handed just a
// pad, can tell which menu it is serving.
void* g_title_menu = nullptr;

// The third text names the game row after which OnAddRow builds the added one.
Row g_save_load{"orvane_exit_page_1", "orvane_exit_page_2", "ui_saveload_selects_1_3", -1};
Row g_title{"orvane_exit_title_1", "orvane_exit_title_2", "ui_tt_menu_selects_07", 1};

// Calls made through this reach the game's code without entering our hook again.
template <typename Function>
Function* Trampoline(Slot slot) {
    return reinterpret_cast<Function*>(g_trampolines[slot]);
}

using MenuText::Game;
using MenuText::GameGlobal;
using namespace MenuText::MenuGame;
using GraphicsMenu::ButtonCloseAll;
using GraphicsMenu::ButtonDown;
using GraphicsMenu::ButtonUp;

// The added rows' storages are the port's own memory, which the guest map does not list.
bool Own(std::uint64_t at, std::uint64_t size) {
    // The size is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. Eight bytes starting four before the end fail: the offset, size minus 4, is
    // above size minus 8.
    for (const Row* row : {&g_save_load, &g_title}) {
        const auto begin = reinterpret_cast<std::uint64_t>(row->storage);
        if (at >= begin && size <= sizeof(row->storage) &&
            at - begin <= sizeof(row->storage) - size) {
            return true;
        }
    }
    return false;
}

// Fields of the game's objects, read and written only where the guest may.
using Field = MenuText::Fields<&Own>;

// The row storage's fields.
void* Element(const void* storage) {
    // The element the game allocated for the row; Row::Remove tears it down and gives it back.
    return Field::Pointer(storage, 0x00);
}
// As used here: 1 and 2 are on screen, 3 is set when the title row is confirmed, 4 is closing, and
// 5 is closed and ready to be opened. An unreadable storage counts as 0.
std::int32_t State(const void* storage) {
    return Field::Get<std::int32_t>(storage, 0x18).value_or(0);
}
bool Shown(const void* storage) {
    const std::int32_t state = State(storage);
    return state == 1 || state == 2;
}
bool Focused(const void* storage) {
    return Field::Get<std::uint8_t>(storage, 0x1C).value_or(0) != 0;
}
void* Widget(const void* storage) {
    return Field::Pointer(Element(storage), 0);
}
// The layout block the widget currently uses. OnRowUpdate overwrites this same pointer for the
// added rows.
void* WidgetLayout(const void* storage) {
    return Field::Pointer(Widget(storage), 0xB0);
}

// Checks the form of each sequence: the lead byte gives the length, the rest must be continuation
// bytes. 0xC3 shifted right by 5 is 6, so one byte of the form 10xxxxxx has to follow; a sequence
// cut off by the end of the text fails.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        const std::size_t n = lead < 0x80           ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (n == 0 || i + n > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<std::uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// A text id the game gave, when it is a terminated UTF-8 string within reach.
std::optional<std::string_view> GameId(const char* id) {
    if (id == nullptr) {
        return std::nullopt;
    }
    const auto length = Core::GuestStringLength(id, MaxIdBytes);
    if (!length) {
        return std::nullopt;
    }
    // A view into the game's memory, not a copy, so it is good only as long as the id itself.
    const std::string_view text{id, *length};
    return IsUtf8(text) ? std::optional{text} : std::nullopt;
}

using TextLookup = const void*(const void*, const char*);

// Goes through the trampoline: a call to the game's address would land in OnGameText again.
const void* GameLookup(const void* context, const char* id) {
    auto* lookup = Trampoline<TextLookup>(GameText);
    return lookup != nullptr ? lookup(context, id) : nullptr;
}

// Builds the record on first use, since it is patterned on one the game has to supply. A failed
// lookup leaves the cache empty, so the next request tries again. The pointer handed out stays
// valid because a filled entry is not changed until ResetForTests.
const void* ExitText(const void* context, std::size_t entry) {
    std::scoped_lock lock{g_text_mutex};
    std::vector<std::uint8_t>& cached = g_texts[entry];
    if (cached.empty()) {
        const void* record = GameLookup(context, kTexts[entry].template_id);
        if (record == nullptr) {
            return nullptr;
        }
        cached = MenuText::MakeText(record, MenuText::Text(kTexts[entry].english));
    }
    return cached.empty() ? nullptr : cached.data();
}

void Focus(void* storage, bool on) {
    if (auto* focus = Game<void(void*, std::uint8_t)>(SetFocus); focus && storage) {
        focus(storage, on ? 1 : 0);
    }
}

void Open(void* storage) {
    if (auto* open = Game<void(void*)>(OpenRow); open && storage) {
        open(storage);
    }
}

// Starts the closing animation and sets state 4 by hand. Callers check Shown first, so a row
// already closing does not start over.
void CloseAdded(Row& row) {
    MenuText::PlayRowAnimation(Element(row.storage), 0, 2);
    Field::Set<std::int32_t>(row.storage, 0x18, 4);
}

// Drops the pressed buttons and the directions, so that code reading the pad after this sees no
// input for the frame.
void ClearPad(void* pad) {
    Field::Set<std::uint32_t>(pad, 0x08, 0);
    Field::Set<std::uint32_t>(pad, 0x80, 0);
}

// The game function with the pad's input switched off around it.
template <typename Call>
std::uint64_t WithoutInput(void* pad, Call call) {
    // The old value is put back rather than a plain 1, so a pad that was already off stays off. If
    // the field cannot be read, nothing is changed and the call still runs.
    const auto enabled = Field::Get<std::uint8_t>(pad, 0x18C);
    if (enabled) {
        Field::Set<std::uint8_t>(pad, 0x18C, 0);
    }
    const std::uint64_t result = call();
    if (enabled) {
        Field::Set<std::uint8_t>(pad, 0x18C, *enabled);
    }
    return result;
}

bool AnyState(void* const* rows, std::size_t count, std::int32_t state) {
    return std::any_of(rows, rows + count, [&](void* r) { return State(r) == state; });
}

void PushQuit() {
    Frontend::PushQuitEvent();
}

std::uint64_t RunSaveLoad(void* page) {
    auto* update = Trampoline<std::uint64_t(void*)>(SaveLoadUpdate);
    return update != nullptr ? update(page) : 0;
}

} // namespace

Row& SaveLoadRow() {
    return g_save_load;
}
Row& TitleRow() {
    return g_title;
}

// Undoes what OnAddRow built. The row leaves the registry before its element is freed, so a walk
// of the registry cannot meet a row whose element is gone. Does nothing when no row is added, so
// it can be called before every build and every close.
void Row::Remove() {
    if (!added) {
        return;
    }
    if (void* registry = GameGlobal(Registry)) {
        auto* lock = Game<void(void*)>(LockRegistry);
        auto* unlock = Game<void(void*)>(UnlockRegistry);
        // The lock lies inside the registry object and guards the list of row pointers edited
        // below.
        void* lock_word = static_cast<std::uint8_t*>(registry) + 0x20;
        if (lock != nullptr) {
            lock(lock_word);
        }
        const auto begin = Field::Get<std::uint64_t>(registry, 0x08);
        const auto end = Field::Get<std::uint64_t>(registry, 0x10);
        // The list is edited only if its bounds make sense: end not before begin, whole 8-byte
        // pointers, a believable count and writable memory. Otherwise it is left as it is.
        if (begin && end && *end >= *begin && (*end - *begin) % 8 == 0 &&
            (*end - *begin) / 8 <= MaxRegistryRows &&
            Core::GuestCanWrite(reinterpret_cast<void*>(*begin), *end - *begin)) {
            auto* first = reinterpret_cast<std::uint64_t*>(*begin);
            auto* last = reinterpret_cast<std::uint64_t*>(*end);
            // Closes the gap and pulls the end back. A list of A, this row, B becomes A, B, and
            // the end drops by 8 bytes.
            auto* kept = std::remove(first, last, reinterpret_cast<std::uint64_t>(storage));
            Field::Set<std::uint64_t>(registry, 0x10, reinterpret_cast<std::uint64_t>(kept));
        }
        if (unlock != nullptr) {
            unlock(lock_word);
        }
    }
    if (void* element = Element(storage)) {
        if (auto* tear = Game<void(void*)>(TearDown)) {
            tear(element);
        }
        MenuText::GiveBack(GameGlobal(MenuHeap), element);
    }
    // Clears only the part holding the game's row fields. The layout copy from 0x20 on is written
    // afresh by OnRowUpdate before a widget is pointed at it.
    std::memset(storage, 0, 32);
    added = false;
    caption_set = false;
    ask_state = 0;
    anchor_row = nullptr;
    template_layout = nullptr;
}

// Stops with false at the first place that cannot be redirected. The game's base is set first,
// because the hooks resolve game addresses through it as soon as they are live.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    MenuText::SetGame(reinterpret_cast<char*>(base));
    const std::array<std::uint64_t, 9> targets{
        reinterpret_cast<std::uint64_t>(&OnGameText),
        reinterpret_cast<std::uint64_t>(&OnAddRow),
        reinterpret_cast<std::uint64_t>(&OnRowUpdate),
        reinterpret_cast<std::uint64_t>(&OnElementUpdate),
        reinterpret_cast<std::uint64_t>(&OnSaveLoadUpdate),
        reinterpret_cast<std::uint64_t>(&OnSaveLoadClose),
        reinterpret_cast<std::uint64_t>(&OnTitleUpdate),
        reinterpret_cast<std::uint64_t>(&OnTitleClose),
        reinterpret_cast<std::uint64_t>(&OnTitleInput),
    };
    for (std::size_t i = 0; i < kPlaces.size(); ++i) {
        if (Hooks::Redirect(base, kPlaces[i], generator, capacity, targets[i], &g_trampolines[i]) !=
            Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "Orvane: a menu function is not the expected code");
            return false;
        }
    }
    LOG_INFO(Render_Vulkan, "Orvane: the menus have an Exit to Desktop row");
    return true;
}

// Answers ids that start with our prefix and passes all others to the game. It sees every text
// lookup, so the cheap tests come first.
const void* OnGameText(const void* context, const char* id) {
    // Most ids are the game's own: a look at their first byte sends them on.
    constexpr std::string_view Ours = "orvane_";
    if (id == nullptr || !Core::GuestCanRead(id, 1) || *id != Ours[0]) {
        return GameLookup(context, id);
    }
    const auto start = Core::GuestStringLength(id, Ours.size());
    if (!start || std::string_view{id, *start} != Ours) {
        return GameLookup(context, id);
    }
    // Only an id with our prefix gets this far and pays for the full length and UTF-8 check.
    const auto text = GameId(id);
    if (!text) {
        return GameLookup(context, id);
    }
    // The other menus are handed GameLookup so that they can fetch the game's own records without
    // coming back through this hook.
    if (text->starts_with("orvane_gfx_")) {
        return GraphicsMenu::Text(context, id, &GameLookup);
    }
    if (text->starts_with("orvane_photo_")) {
        return PhotoUi::Text(context, id, &GameLookup);
    }
    if (text->starts_with("orvane_tip_")) {
        return LoadingTip::Text(context, id, &GameLookup);
    }
    if (text->starts_with("orvane_exit_")) {
        for (std::size_t i = 0; i < kTexts.size(); ++i) {
            if (*text == kTexts[i].id) {
                return ExitText(context, i);
            }
        }
    }
    // An id with our prefix that matches no entry still gets whatever the game answers.
    return GameLookup(context, id);
}

// Runs for each row the game adds. Rows of the two menus are widened to fit our text, and right
// after the anchor row the added one is built with the same parent and sizes.
void OnAddRow(void* storage, void* parent, const char* id, const char* second_id,
              std::uint8_t flag_a, std::uint8_t flag_b, float width, float second, float third,
              std::uint8_t last) {
    using Function = void(void*, void*, const char*, const char*, std::uint8_t, std::uint8_t, float,
                          float, float, std::uint8_t);
    auto* add = Trampoline<Function>(AddRow);
    if (add == nullptr) {
        return;
    }
    // Must be read in this function itself: it is the address in the game's code that the call
    // returns to, and the only sign used here that a row belongs to the title menu.
    const auto caller = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
    const auto text = GameId(id);
    const auto build_begin =
        reinterpret_cast<std::uint64_t>(MenuText::GamePointer(TitleBuildBegin));
    const auto build_end = reinterpret_cast<std::uint64_t>(MenuText::GamePointer(TitleBuildEnd));
    Row* row = nullptr;
    if (text && text->starts_with(SaveLoadPrefix)) {
        row = &g_save_load;
    } else if (build_begin != 0 && caller >= build_begin && caller < build_end) {
        row = &g_title;
    }
    if (row == nullptr) {
        add(storage, parent, id, second_id, flag_a, flag_b, width, second, third, last);
        return;
    }
    float measured = 0.0f;
    if (auto* measure = Game<void(float*, std::uint64_t, std::uint64_t, const char*)>(TextWidth)) {
        measure(&measured, 0, 0, row->text_id);
    }
    // The game's rows get the larger width too, so that they match the added one: with a width of
    // 300 and our text measuring 340, all are built at 340.
    const float raised = std::max(width, measured);
    add(storage, parent, id, second_id, flag_a, flag_b, raised, second, third, last);
    if (text && *text == row->anchor_text_id) {
        // A menu can be built again while the row of the last build is still there; its element
        // and registry entry must go before the storage is reused.
        row->Remove();
        add(row->storage, parent, row->text_id, row->second_text_id, 0, 0, raised, second, third,
            0);
        row->added = true;
    }
}

// The added row is updated right after its anchor, so the layout it copies is already this
// frame's.
void OnRowUpdate(void* storage) {
    auto* update = Trampoline<void(void*)>(RowUpdate);
    if (update == nullptr) {
        return;
    }
    update(storage);
    for (Row* row : {&g_save_load, &g_title}) {
        if (!row->added || row->anchor_row != storage) {
            continue;
        }
        void* widget = Widget(row->storage);
        const auto* from = static_cast<const std::uint8_t*>(row->template_layout);
        if (widget != nullptr && from != nullptr && Core::GuestCanRead(from, LayoutBytes)) {
            std::uint8_t* block = row->storage + 0x20;
            // These 0x40 bytes include the position at 0xB0, so every update starts again from the
            // template's position and the step added below does not pile up.
            std::memcpy(block + 0x80, from + 0x80, 0x40);
            std::memcpy(block + 0xC8, from + 0xC8, sizeof(float));
            const void* first = row->step_references[0];
            const void* second = row->step_references[1];
            // Continues the spacing of the two reference layouts. With references at 100 and 140
            // on an axis and the template at 140, the added row lands at 180. An axis that cannot
            // be read in both keeps the template's position.
            for (std::uint64_t axis = 0; axis < 3; ++axis) {
                const auto a = Field::Get<float>(first, 0xB0 + axis * 4);
                const auto b = Field::Get<float>(second, 0xB0 + axis * 4);
                if (a && b) {
                    float position;
                    std::memcpy(&position, block + 0xB0 + axis * 4, sizeof(position));
                    position += *b - *a;
                    std::memcpy(block + 0xB0 + axis * 4, &position, sizeof(position));
                }
            }
            // The widget now uses the copy inside the row's storage, so shifting it leaves the
            // game's own layout block untouched.
            Field::Set<std::uint64_t>(widget, 0xB0, reinterpret_cast<std::uint64_t>(block));
        }
        update(row->storage);
    }
}

// The anchor's element update drives the added row's element with the same value, except in state
// 0 or 5, when the row is not up.
void OnElementUpdate(void* element, std::uint64_t value) {
    auto* update = Trampoline<void(void*, std::uint64_t)>(ElementUpdate);
    if (update == nullptr) {
        return;
    }
    update(element, value);
    GraphicsMenu::OnElementUpdate(element, value, update);
    for (Row* row : {&g_save_load, &g_title}) {
        const std::int32_t state = State(row->storage);
        if (row->added && row->anchor_row != nullptr && Element(row->anchor_row) == element &&
            state != 0 && state != 5) {
            update(Element(row->storage), value);
        }
    }
}

// Moves focus between the game's three rows and the added one around the game's own update, then
// handles closing, the dialog and opening from the states that update leaves behind.
std::uint64_t OnSaveLoadUpdate(void* page) {
    Row& row = g_save_load;
    if (!row.added) {
        return RunSaveLoad(page);
    }
    void* rows[3] = {Field::Pointer(page, 0x18), Field::Pointer(page, 0x20),
                     Field::Pointer(page, 0x28)};
    row.anchor_row = rows[2];
    row.step_references[0] = WidgetLayout(rows[1]);
    row.step_references[1] = WidgetLayout(rows[2]);
    // Without both references there is no step to continue, so the template stays null, which also
    // keeps the row from being opened below.
    row.template_layout = row.step_references[0] != nullptr && row.step_references[1] != nullptr
                              ? row.step_references[1]
                              : nullptr;

    if (row.ask_state == 2) {
        // 1 is a refusal and makes the row idle again; 0 pushes the quit event. Any other value
        // means no answer yet, and the update goes on.
        const int answer = MenuText::DialogResult();
        if (answer == 1) {
            row.ask_state = 0;
        } else if (answer == 0) {
            PushQuit();
            row.ask_state = 3;
            return 0;
        }
    }
    // Once the quit event is pushed, the page's own update no longer runs.
    if (row.ask_state == 3) {
        return 0;
    }

    void* pad = Field::Pointer(GameGlobal(InputObject), 0xD0);
    void* added = row.storage;
    const bool added_focused = Focused(added);
    const std::int32_t phase = Field::Get<std::int32_t>(page, 0x08).value_or(0);
    std::uint64_t result = 0;
    bool ran = false;
    // Presses are looked at only in phase 2, with no dialog pending, the added row on screen and
    // the pad's input on.
    if (phase == 2 && row.ask_state == 0 && Shown(added) &&
        Field::Get<std::uint8_t>(pad, 0x18C).value_or(0) != 0) {
        const std::uint32_t pressed = Field::Get<std::uint32_t>(pad, 0x08).value_or(0);
        const std::uint32_t directions = Field::Get<std::uint32_t>(pad, 0x80).value_or(0);
        const std::uint32_t confirm = MenuText::GameButton(MenuText::ConfirmButton);
        const std::uint32_t cancel = MenuText::GameButton(MenuText::CancelButton) | ButtonCloseAll;
        const auto without_input = [&] {
            return WithoutInput(pad, [&] { return RunSaveLoad(page); });
        };
        // Cancel comes before everything else and goes to the game untouched, even when the added
        // row has the focus.
        if ((pressed & cancel) != 0) {
            result = RunSaveLoad(page);
        } else if (added_focused && (pressed & confirm) != 0) {
            // The page is closed as for one of its own choices: the game's choose function runs,
            // phase 3 is set and the added row closes too. The dialog waits, marked by ask_state
            // 1, until all the rows are closed.
            MenuText::PlayCue(0x8BED3AE5);
            if (auto* choose = Game<void(void*)>(SaveLoadChoose)) {
                choose(page);
            }
            Field::Set<std::int32_t>(page, 0x08, 3);
            // Tested again because the game's choose function has run in between.
            if (Shown(added)) {
                CloseAdded(row);
            }
            row.ask_state = 1;
            result = RunSaveLoad(page);
        } else if (added_focused && (directions & ButtonUp) != 0) {
            // Up from the added row leads to the third row. The game's update then runs with input
            // off, or it would act on the same press a second time.
            Focus(added, false);
            Focus(rows[2], true);
            MenuText::PlayCue(0xDA16C583);
            result = without_input();
        } else if (added_focused && (directions & ButtonDown) != 0) {
            // Only the focus is dropped here; the press itself is left for the game's update,
            // which runs with input on.
            Focus(added, false);
            result = RunSaveLoad(page);
        } else if (!added_focused && (directions & ButtonUp) != 0 && Focused(rows[0]) &&
                   !Focused(rows[1]) && !Focused(rows[2])) {
            // Up from the first row wraps round to the added one, which sits after the third: 0,
            // 1, 2, added, and back to 0.
            Focus(rows[0], false);
            Focus(added, true);
            MenuText::PlayCue(0xDA16C583);
            result = without_input();
        } else if (!added_focused && (directions & ButtonDown) != 0 && Focused(rows[2])) {
            Focus(rows[2], false);
            Focus(added, true);
            MenuText::PlayCue(0x33F3F50E);
            result = without_input();
        } else {
            result = RunSaveLoad(page);
        }
        ran = true;
    }
    if (!ran) {
        // With the focus on an added row that is not on screen, the game's update must not act on
        // the pad.
        result = added_focused && !Shown(added)
                     ? WithoutInput(pad, [&] { return RunSaveLoad(page); })
                     : RunSaveLoad(page);
    }

    const std::int32_t after = Field::Get<std::int32_t>(page, 0x08).value_or(0);
    // All four rows have to be fully closed before the dialog opens. Moving ask_state to 2 keeps
    // it from opening again on the next update.
    if (after == 3 && row.ask_state == 1 && State(rows[0]) == 5 && State(rows[1]) == 5 &&
        State(rows[2]) == 5 && State(added) == 5) {
        MenuText::OpenDialog("orvane_exit_ask", 1, row.dialog_argument);
        row.ask_state = 2;
        Field::Set<std::int32_t>(page, 0x08, 7);
    }
    // The added row follows as soon as one of the game's rows starts to close.
    if (AnyState(rows, 3, 4) && Shown(added)) {
        CloseAdded(row);
    }
    const std::int32_t now = Field::Get<std::int32_t>(page, 0x08).value_or(0);
    // Opens only from state 5 with the phase at 1 or 2, nothing being asked and a layout to copy,
    // so an open row is not opened again.
    if ((now == 1 || now == 2) && State(added) == 5 && row.ask_state == 0 &&
        row.template_layout != nullptr && Field::Get<std::int32_t>(page, 0x30).value_or(0) == 3) {
        // A focus left on the added row, as after a refused dialog, is kept unless one of the
        // game's rows already holds it.
        if (Focused(rows[0]) || Focused(rows[1]) || Focused(rows[2])) {
            Focus(added, false);
        }
        Open(added);
    }
    return result;
}

// The row is removed first, while the page it was built under still exists.
std::uint64_t OnSaveLoadClose(void* page) {
    g_save_load.Remove();
    auto* close = Trampoline<std::uint64_t(void*)>(SaveLoadClose);
    return close != nullptr ? close(page) : 0;
}

std::uint64_t OnTitleClose(void* menu) {
    g_title.Remove();
    auto* close = Trampoline<std::uint64_t(void*)>(TitleClose);
    return close != nullptr ? close(menu) : 0;
}

// Reads the dialog's answer, runs the game's update, during which OnTitleInput handles the focus,
// and then opens or closes the added row to match the game's four.
std::uint64_t OnTitleUpdate(void* menu) {
    auto* update = Trampoline<std::uint64_t(void*)>(TitleUpdate);
    if (update == nullptr) {
        return 0;
    }
    Row& row = g_title;
    if (!row.added) {
        return update(menu);
    }
    row.anchor_row = Field::Pointer(menu, 0x108);
    void* element = Element(row.storage);
    if (row.ask_state == 2) {
        const int answer = MenuText::DialogResult();
        if (answer == 1) {
            // Refused: the animation is played back and the flag cleared, so that a later confirm
            // is accepted again.
            MenuText::PlayRowAnimation(element, 1, 1);
            row.storage[0x1D] = 0;
            row.ask_state = 0;
        } else if (answer == 0) {
            PushQuit();
            row.ask_state = 3;
        }
    }
    // Kept to the length of this call, so that pad reads made elsewhere find no menu and pass
    // through OnTitleInput unchanged.
    g_title_menu = menu;
    const std::uint64_t result = update(menu);
    g_title_menu = nullptr;

    void* rows[4] = {Field::Pointer(menu, 0xF8), Field::Pointer(menu, 0x100),
                     Field::Pointer(menu, 0x108), Field::Pointer(menu, 0x110)};
    void* added = row.storage;
    if (AnyState(rows, 4, 4) && Shown(added)) {
        CloseAdded(row);
        return result;
    }
    // Past this point the row is about to be opened: it is closed, nothing is being asked and the
    // menu is in phase 13.
    if (State(added) != 5 || row.ask_state != 0 ||
        Field::Get<std::int32_t>(menu, 0x16C).value_or(0) != 13) {
        return result;
    }
    void* last_shown = nullptr;
    int hidden = 0;
    // Not all four rows need be on screen. The last one shown gives the layout to copy, and those
    // not shown are counted for the offset below.
    for (void* r : rows) {
        if (Shown(r)) {
            last_shown = r;
        } else {
            ++hidden;
        }
    }
    void* layout_set = Field::Pointer(menu, 0xA0);
    const auto first_index = Field::Get<std::uint32_t>(menu, 0x13C);
    const auto second_index = Field::Get<std::uint32_t>(menu, 0x140);
    if (last_shown == nullptr || layout_set == nullptr || !first_index || !second_index ||
        *first_index == NoIndex || *second_index == NoIndex || *first_index >= MaxLayoutIndex ||
        *second_index >= MaxLayoutIndex) {
        return result;
    }
    row.template_layout = WidgetLayout(last_shown);
    // The two indices pick blocks from the layout set's array; the difference of their positions
    // is the step OnRowUpdate adds. Index 2 lies at 448 bytes. A block that cannot be read becomes
    // null.
    const std::uint64_t blocks = Field::Get<std::uint64_t>(layout_set, 0x100).value_or(0);
    const auto block = [&](std::uint32_t index) -> const void* {
        const std::uint64_t at = blocks + std::uint64_t{index} * LayoutBytes;
        return blocks != 0 && Core::GuestCanRead(reinterpret_cast<const void*>(at), LayoutBytes)
                   ? reinterpret_cast<const void*>(at)
                   : nullptr;
    };
    row.step_references[0] = block(*first_index);
    row.step_references[1] = block(*second_index);
    if (row.template_layout == nullptr) {
        return result;
    }
    // One step of the menu for each row not shown: a step of 0.5 with two rows hidden moves the
    // part by 1.0, with none hidden by 0.
    const float step = Field::Get<float>(menu, 0x18C).value_or(0.0f) * static_cast<float>(hidden);
    const auto part = Field::Get<std::uint32_t>(added, 0x0C).value_or(NoIndex);
    if (part != NoIndex) {
        if (auto* move = Game<void(void*, std::uint32_t, float, float, float)>(MovePart)) {
            move(Widget(added), part, 0.0f, step, 0.0f);
        }
    }
    if (!row.caption_set) {
        const auto caption_id = Field::Get<std::int32_t>(menu, 0x154).value_or(0);
        auto* find = Game<void*(void*, std::int32_t, std::int32_t)>(FindChild);
        void* caption = find != nullptr ? find(layout_set, caption_id, 4) : nullptr;
        if (caption != nullptr) {
            if (auto* set_id = Game<void(void*, const char*)>(SetTextId)) {
                set_id(static_cast<std::uint8_t*>(caption) + 8, "orvane_exit_caption");
            }
            const auto begin = Field::Get<std::uint64_t>(layout_set, 0x30).value_or(0);
            const auto end = Field::Get<std::uint64_t>(layout_set, 0x38).value_or(0);
            // An end before the begin gives no entries instead of a huge wrapped count. Entries
            // are 16 bytes, an id, a kind and a pointer, so 64 bytes hold 4.
            const std::uint64_t count =
                end >= begin ? std::min((end - begin) / 16, MaxCaptions) : 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const void* entry = reinterpret_cast<const void*>(begin + i * 16);
                if (Field::Get<std::int32_t>(entry, 0) != caption_id ||
                    Field::Get<std::int32_t>(entry, 4) != 4) {
                    continue;
                }
                void* target = Field::Pointer(entry, 8);
                // The fourth component starts at zero.
                const float colour[4] = {1.0f, 1.0f, 1.0f, 0.0f};
                for (std::uint64_t k = 0; k < 4; ++k) {
                    Field::Set<float>(target, 0x120 + k * 4, colour[k]);
                }
                Field::Set<std::int32_t>(target, 0x160, 1);
                break;
            }
        }
        // Set even when no caption was found, so the search runs once for each build of the row;
        // Row::Remove clears it.
        row.caption_set = true;
    }
    Focus(added, false);
    Open(added);
    return result;
}

// Indices 0 to 3 are the game's rows and 4 is the added one; any other gives null, which Focus
// ignores. The menu's own focus index at 0x174 is changed along with the rows' flags, since the
// two have to agree.
void MoveTitleFocus(Row& row, void* const rows[4], void* menu, int from, int to,
                    std::uint32_t sound) {
    const auto at = [&](int index) -> void* {
        return index == 4                ? static_cast<void*>(row.storage)
               : index >= 0 && index < 4 ? rows[index]
                                         : nullptr;
    };
    Focus(at(from), false);
    Field::Set<std::int32_t>(menu, 0x174, to);
    Focus(at(to), true);
    MenuText::PlayCue(sound);
}

// Lets the game read the pad first, then changes what was read before the menu's update goes on to
// use it.
std::uint64_t OnTitleInput(void* pad) {
    auto* input = Trampoline<std::uint64_t(void*)>(TitleInput);
    const std::uint64_t result = input != nullptr ? input(pad) : 0;
    void* menu = g_title_menu;
    // The same game function may serve other pads, or run outside the title menu's update; those
    // results are left alone.
    if (menu == nullptr || Field::Pointer(menu, 0x90) != pad) {
        return result;
    }
    Row& row = g_title;
    // While the dialog is open, or quitting has begun, the menu beneath must not react to the pad.
    if (row.ask_state != 0) {
        ClearPad(pad);
        return result;
    }
    const std::int32_t phase = Field::Get<std::int32_t>(menu, 0x16C).value_or(0);
    if (phase != 12 && phase != 13) {
        return result;
    }
    void* rows[4] = {Field::Pointer(menu, 0xF8), Field::Pointer(menu, 0x100),
                     Field::Pointer(menu, 0x108), Field::Pointer(menu, 0x110)};
    void* added = row.storage;
    const std::uint32_t pressed = Field::Get<std::uint32_t>(pad, 0x08).value_or(0);
    const std::uint32_t directions = Field::Get<std::uint32_t>(pad, 0x80).value_or(0);
    const std::uint32_t confirm = MenuText::GameButton(MenuText::ConfirmButton);
    const std::uint32_t cancel = MenuText::GameButton(MenuText::CancelButton);
    int first = -1;
    int last = -1;
    // Finds the ends of the visible list, as hidden rows are skipped: with rows 0, 2 and 3 shown,
    // first is 0 and last is 3. With none shown both stay -1 and no focus is moved.
    for (int i = 0; i < 4; ++i) {
        if (Shown(rows[i])) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    if (Shown(added) && Field::Get<std::uint8_t>(pad, 0x18C).value_or(0) != 0 && first >= 0) {
        const std::int32_t focused = Field::Get<std::int32_t>(menu, 0x174).value_or(-1);
        if (focused == 4) {
            if ((pressed & confirm) != 0) {
                MenuText::PlayCue(0xD8755A48);
                // The flag at 0x1D marks a row already pressed, so the animations play once.
                // Unlike on the save/load page, the dialog opens at once, without waiting for the
                // rows to close.
                if (Shown(added) && Focused(added) && row.storage[0x1D] == 0) {
                    void* element = Element(added);
                    MenuText::PlayRowAnimation(element, 3, 0);
                    MenuText::PlayRowAnimation(element, 1, 4);
                    row.storage[0x1D] = 1;
                    Field::Set<std::int32_t>(added, 0x18, 3);
                }
                MenuText::OpenDialog("orvane_exit_ask", 1, row.dialog_argument);
                row.ask_state = 2;
            } else if ((pressed & cancel) != 0) {
            } else if ((directions & ButtonDown) != 0) {
                MoveTitleFocus(row, rows, menu, 4, first, 0x7AFE0797);
            } else if ((directions & ButtonUp) != 0) {
                MoveTitleFocus(row, rows, menu, 4, last, 0x031ABBF8);
            }
        } else {
            // Confirm and cancel on one of the game's rows belong to the game.
            if ((pressed & (confirm | cancel)) != 0) {
                return result;
            }
            // Only the steps off either end are taken over, and the pad is cleared so that the
            // game does not move the focus as well. Moves between the game's own rows stay with
            // the game.
            if ((directions & ButtonDown) != 0 && focused == last) {
                MoveTitleFocus(row, rows, menu, focused, 4, 0x7AFE0797);
                ClearPad(pad);
            } else if ((directions & ButtonUp) != 0 && focused == first) {
                MoveTitleFocus(row, rows, menu, focused, 4, 0x031ABBF8);
                ClearPad(pad);
            }
            return result;
        }
    }
    // Index 4 is none of the game's rows, so while the focus is there the menu is shown an empty
    // pad. The exception is cancel pressed without confirm, which the game still gets.
    if (Field::Get<std::int32_t>(menu, 0x174).value_or(-1) == 4 &&
        ((pressed & confirm) != 0 || (pressed & cancel) == 0)) {
        ClearPad(pad);
    }
    return result;
}

// Takes the place of the game's text function in the trampoline table, so every GameLookup goes to
// it.
void SetGameLookupForTests(const void* (*lookup)(const void* context, const char* id)) {
    g_trampolines[GameText] = reinterpret_cast<std::uint64_t>(lookup);
}

// Clears the state directly instead of through Row::Remove, which would call into the game. The
// trampolines go too, so a test lookup has to be set again afterwards.
void ResetForTests() {
    {
        std::scoped_lock lock{g_text_mutex};
        for (auto& text : g_texts) {
            text.clear();
        }
    }
    g_trampolines = {};
    g_title_menu = nullptr;
    for (Row* row : {&g_save_load, &g_title}) {
        std::memset(row->storage, 0, sizeof(row->storage));
        row->added = false;
        row->caption_set = false;
        row->ask_state = 0;
        row->anchor_row = nullptr;
        row->template_layout = nullptr;
        row->step_references[0] = nullptr;
        row->step_references[1] = nullptr;
    }
}

} // namespace Orvane::ExitRows
