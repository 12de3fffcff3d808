// The page inside the game's System Menu: its widgets made from the game's widget class, the
// menu's four functions replaced, and the page's states driven from the menu's frame update.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/game_check/game_patches.h"
#include "core/memory.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/page_sliders.h"
#include "graphics/orvane/renderer.h"

namespace Orvane::GraphicsMenu {

// Puts one extra row at the end of the System Menu's list and a five-row settings page behind it.
// OnPlaceRows makes the six widgets for a new menu and holds the game back until they have loaded.
// After that OnMenuUpdate runs RunState once a frame, which decides whether the page or the game
// gets the pad, while OnMenuFocus plays the widgets' animations alongside the menu's own.
// OnMenuClose releases the widgets and returns the state to List. The handlers share the single
// Page record and reach the replaced functions through its trampolines, which Install fills.
const std::array<Hooks::Place, 4> kPlaces{{
    Hooks::Prologue(0x130EBD0),
    Hooks::Prologue(0x13124C0),
    Hooks::Prologue(0x1310660),
    Hooks::Prologue(0x130D290),
}};

namespace {

// The order must match kPlaces and the target list in Install: the loop there stores trampoline i
// for place i, and a handler finds its own by this number. Swapping two entries would make a
// handler run another function's original.
enum Slot : std::size_t { PlaceRows, MenuUpdate, MenuFocus, MenuClose };

// Game globals and functions, as linked.
constexpr std::uint64_t GameName = 0x1C80890;
constexpr std::uint64_t WidgetClass = 0x1AE7D40;
constexpr std::uint64_t PlayAnimation = 0x1307790;
constexpr std::uint64_t Highlight = 0x1307C20;
constexpr std::uint64_t ReleaseWidget = 0x1307660;
constexpr std::uint64_t ShowWidget = 0x1307BC0;
constexpr std::uint64_t UpdateElement = 0x1395160;
constexpr std::uint64_t Transition = 0x1310BD0;
constexpr std::uint64_t SwitchSubPage = 0x13110E0;
constexpr std::uint64_t CloseInput = 0x12FCB30;
constexpr std::uint64_t CloseSystemMenu = 0x130DDB0;
constexpr std::uint64_t SetUpAnimation = 0x1716410;
constexpr std::uint64_t LoadComplete = 0x1306FD0;
constexpr std::uint64_t HighlightName = 0x18F719B;
constexpr std::uint64_t ExtraName = 0x18F3E76;
constexpr std::uint64_t ButtonsName = 0x18F72D1;
constexpr std::uint64_t ButtonsValue = 0x18F72DF;
constexpr std::uint64_t LinkName = 0x18F3E7D;

// Element ids for MenuText::FindElement. The list row borrows the entry of RowElement, or of
// CrowRowElement when IsCrow() holds; the two anchors give the line on which CopyLayout sets the
// page rows.
constexpr std::uint32_t RowElement = 0xD3D074C0;
constexpr std::uint32_t CrowRowElement = 0xD4D07653;
constexpr std::uint32_t FirstAnchor = 0xD9D07E32;
constexpr std::uint32_t SecondAnchor = 0xD8D07C9F;
constexpr std::uint32_t HeaderElement = 0x75AAFD08;
constexpr std::uint32_t NotFound = MenuText::NoRow;

constexpr std::uint32_t CueDown = 0x33F3F50E;
constexpr std::uint32_t CueUp = 0xDA16C583;
constexpr std::uint32_t CueChoose = 0x8BED3AE5;
constexpr std::uint32_t CueBack = 0x2B97730D;

// Must equal the size of Widget::layout, because CopyLayout copies a whole entry into it. The
// position is three floats from byte 176, the opacity one float at 200.
constexpr std::uint64_t EntryBytes = 224;
constexpr std::uint64_t PositionAt = 176;
constexpr std::uint64_t OpacityAt = 200;
// Counted in calls of OnPlaceRows, not in time: calls 1 to 599 answer 0 while the widgets load,
// and the 600th gives up and lets the menu open without them.
constexpr std::uint32_t WaitLimit = 600;
// Both the number handed to SwitchSubPage and the value at menu + 0x10C by which the focus and
// element handlers recognise the page.
constexpr int DetailPage = 6;
// The menu's row list holds a handful of rows; more is not a row list.
constexpr std::uint64_t MaxMenuRows = 64;
// Layouts hold a few hundred elements.
constexpr std::uint32_t MaxLayoutIndex = 1 << 16;
// Bytes that must be free in the stub block before Install redirects anything.
constexpr std::uint64_t StubRoom = 768;
// Rows 1 to 5 on the line through the two anchors, 40/21 apart.
constexpr std::array<float, 5> RowSteps{-1.1309525f, 0.7738095f, 2.6785715f, 4.5833335f,
                                        6.4880953f};
// Text field of the game's text element: its place and its visible byte.
constexpr std::uint64_t FieldX = 0x10;
constexpr std::uint64_t FieldY = 0x14;
constexpr std::uint64_t FieldVisible = 0x20;

// widgets[0] is the row in the System Menu's list; widgets[1] to [5] are the page's visible rows,
// so visible row i lives in widgets[i + 1]. `startup` is read once at Install, `entry` when the
// page is entered, and `working` is what the player edits. Leave compares the three to decide
// about saving and the restart notice.
struct Page {
    Settings::Values startup;
    Settings::Values working;
    Settings::Values entry;
    float aspect_factor = 1.0f;
    std::array<Widget, 6> widgets;
    // Stays set for the rest of the run, apart from the test reset. Once it is set the handlers
    // for placing, updating and elements leave the menu to the game.
    bool failed = false;
    void* menu = nullptr;
    // Calls spent waiting for the current menu's widgets, up to WaitLimit; a new menu starts again
    // at 0.
    std::uint32_t wait = 0;
    bool placed = false;
    PageState state = PageState::List;
    // How the page was left, kept while the restart notice is open so that the answer leads to the
    // right exit.
    bool close_all = false;
    Selection selection;
    std::array<std::uint64_t, 4> trampolines{};
};

Page& ThePage() {
    static Page page;
    return page;
}

// The widgets are the port's own memory, which the guest map does not list.
bool Own(std::uint64_t at, std::uint64_t size) {
    const Page& page = ThePage();
    const auto begin = reinterpret_cast<std::uint64_t>(page.widgets.data());
    const std::uint64_t bytes = sizeof(page.widgets);
    // The order of the tests keeps the unsigned arithmetic from wrapping: `at - begin` is formed
    // after at >= begin is known, and `bytes - size` after size <= bytes. A read that starts
    // inside the widgets but runs past their end is refused.
    return at >= begin && size <= bytes && at - begin <= bytes - size;
}

using Field = MenuText::Fields<&Own>;

using MenuText::Game;
using MenuText::GameGlobal;
using namespace MenuText::MenuGame;

// Null until Install has redirected that slot, so callers test it before calling.
template <typename Function>
Function* Trampoline(Slot slot) {
    return reinterpret_cast<Function*>(ThePage().trampolines[slot]);
}

using Pass = std::uint64_t(void*, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                           std::uint64_t);

// The six argument registers of one replaced call, handed on unchanged.
struct Call {
    void* first;
    std::uint64_t rest[5];
    std::uint64_t Run(Slot slot) const {
        auto* function = Trampoline<Pass>(slot);
        return function != nullptr ? function(first, rest[0], rest[1], rest[2], rest[3], rest[4])
                                   : 0;
    }
};

// Widget fields the game's widget functions use.
void* ElementOf(const Widget& w) {
    // Copied out byte by byte because the game's part of a widget is a plain byte array, with no
    // pointer object at that place to read through.
    std::uint64_t element;
    std::memcpy(&element, w.game + 0x10, sizeof(element));
    return reinterpret_cast<void*>(element);
}
// MakeWidget stores 1 here when it starts the load; Loaded and OnMenuClose take 2 as finished.
std::int32_t StateOf(const Widget& w) {
    std::int32_t state;
    std::memcpy(&state, w.game + 0x38, sizeof(state));
    return state;
}
// The same byte the page reads from its own widgets at game[0x3D]. A row that cannot be read
// counts as not selected.
bool SelectedOf(const void* row) {
    return Field::Get<std::uint8_t>(row, 0x3D).value_or(0) != 0;
}
// `w.loaded` is already true once the load has been requested, so the state is needed too to tell
// a finished widget from one still loading.
bool Loaded(const Widget& w) {
    return w.loaded && StateOf(w) == 2;
}

bool IsCrow() {
    const auto* name = static_cast<const char*>(MenuText::GamePointer(GameName));
    if (name == nullptr) {
        return false;
    }
    // The length is looked up with a limit of 8 before the text is touched, so a name without an
    // end in reach is not run through; it simply counts as another game.
    const auto length = Core::GuestStringLength(name, 8);
    return length && std::string_view{name, *length} == "crow";
}

void* LayoutOf(const void* menu) {
    return Field::Pointer(menu, 0);
}

// A layout's 224-byte entry, when the index is one and the entry lies in guest memory.
std::uint8_t* ElementEntry(const void* layout, std::uint32_t index) {
    const auto table = Field::Get<std::uint64_t>(layout, 0x100).value_or(0);
    // The index limit also bounds the offset: the largest accepted index, 65535, gives 65535 * 224
    // = 14,679,840 bytes past the table.
    if (table == 0 || index == NotFound || index >= MaxLayoutIndex) {
        return nullptr;
    }
    auto* at = reinterpret_cast<std::uint8_t*>(table + std::uint64_t{index} * EntryBytes);
    return Core::GuestCanRead(at, EntryBytes) ? at : nullptr;
}

void PlayWidget(void* widget, std::int32_t n) {
    if (auto* play = Game<void(void*, std::int32_t)>(PlayAnimation); play && widget) {
        play(widget, n);
    }
}

void SetHighlight(void* widget, bool on) {
    if (auto* set = Game<void(void*, std::uint8_t)>(Highlight); set && widget) {
        set(widget, on ? 1 : 0);
    }
}

// The old row goes dark before the new one lights up, then the cue sounds. Either row may be the
// game's or the port's, since both have the same widget head.
void MoveFocus(void* from, void* to, std::uint32_t sound) {
    SetHighlight(from, false);
    SetHighlight(to, true);
    MenuText::PlayCue(sound);
}

void GiveTextId(void* field, const char* id) {
    if (auto* give = Game<void(void*, const char*)>(SetTextId); give && field) {
        give(field, id);
    }
}

// The text field of a child of an element of a layout.
void* TextField(void* layout, std::uint32_t element, std::int32_t child_number) {
    auto* child = Game<void*(void*, std::uint32_t, std::int32_t)>(FindChild);
    if (child == nullptr || layout == nullptr || element == NotFound || element >= MaxLayoutIndex) {
        return nullptr;
    }
    void* found = child(layout, element, child_number);
    // The text field lies 8 bytes into the child. The null test comes first, as adding 8 to null
    // would give a pointer that later null tests let through.
    return found != nullptr ? static_cast<std::uint8_t*>(found) + 8 : nullptr;
}

// Lays a widget's element out on the menu's screen and shows it.
void LayOutAndShow(Widget& w) {
    auto* lay_out =
        Game<std::uint64_t(void*, void*, std::int32_t, std::int32_t, std::int32_t)>(LayOut);
    auto* show = Game<void(void*, std::int32_t, std::uint64_t)>(ShowWidget);
    if (lay_out == nullptr || show == nullptr) {
        return;
    }
    // The value the layout call returns is passed on to ShowWidget, so the two calls cannot change
    // places.
    const std::uint64_t laid = lay_out(ElementOf(w), GameGlobal(Screen), 0, 1920, 1080);
    show(w.game, 1, laid);
}

// Builds the game's widget by hand in w.game: table pointer, kind, element, position, texts, then
// the load request. True means that the load has begun, not that it has finished; OnPlaceRows
// polls Loaded for that.
bool MakeWidget(Widget& w, const char* normal, const char* highlighted, const char* extra,
                float y) {
    std::memset(w.game, 0, sizeof(w.game));
    // The ids are kept in the widget, and the pointers given to the game below come from these
    // copies, so they stay valid as long as the widget is not made again.
    w.ids = {normal, highlighted, extra};
    w.fields = {};
    w.shown = {};
    w.loaded = false;
    w.placed = false;
    const MenuText::LoadRequest request = MenuText::TakeLoadRequest();
    if (request.block == nullptr) {
        return false;
    }

    const std::uint64_t table =
        Field::Get<std::uint64_t>(MenuText::GamePointer(WidgetClass), 0).value_or(0);
    std::memcpy(w.game, &table, sizeof(table));
    const std::int32_t kind = 1;
    std::memcpy(w.game + 0x08, &kind, sizeof(kind));
    if (auto* create = Game<void(void*)>(CreateElement)) {
        create(w.game + 0x10);
    }
    std::memcpy(w.game + 0x44, &y, sizeof(y));

    // Without a movie there is nothing to give the texts to. The block taken above has not been
    // linked yet, so it goes back to its heap here instead of being lost.
    void* movie = Field::Pointer(ElementOf(w), 0);
    if (movie == nullptr) {
        MenuText::GiveBack(request.heap, request.block);
        return false;
    }
    auto* parameter = Game<void(void*, const char*, const char*)>(SetParameter);
    auto* value = Game<void(void*, const char*, float)>(SetParameterValue);
    const auto name = [](std::uint64_t at) {
        return static_cast<const char*>(MenuText::GamePointer(at));
    };
    void* parameters = static_cast<std::uint8_t*>(movie) + 8;
    if (parameter != nullptr && value != nullptr) {
        // The row's position as a text parameter: y = 0 gives 370, y = 1, which the page rows use,
        // gives 470.
        const float place = y * 100.0f + 370.0f;
        parameter(parameters, name(TextName), w.ids[0].c_str());
        value(parameters, name(TextName), place);
        parameter(parameters, name(HighlightName), w.ids[1].c_str());
        value(parameters, name(HighlightName), place);
        // The menu's own row passes an empty third id and so gets neither this text nor the mark
        // at 0x3F.
        if (!w.ids[2].empty()) {
            parameter(parameters, name(ExtraName), w.ids[2].c_str());
            value(parameters, name(ExtraName), 580.0f);
            w.game[0x3F] = 1;
        }
        // When the confirm setting is anything but 1, or cannot be read, the widget is also told
        // to use the other button set.
        if (Field::Get<std::int32_t>(MenuText::GamePointer(MenuText::ConfirmButton), 0)
                .value_or(0) != 1) {
            parameter(parameters, name(ButtonsName), name(ButtonsValue));
        }
    }
    if (auto* link = Game<void(void*, void*, const char*)>(LinkRequest)) {
        link(request.block, ElementOf(w), name(LinkName));
    }
    if (auto* animation = Game<void(void*, std::int32_t)>(SetUpAnimation)) {
        animation(w.game + 0x18, 6);
    }
    // Stored before FinishLoad passes the widget on along with LoadComplete; written afterwards it
    // could overwrite a state that the completion had already set.
    const std::int32_t loading = 1;
    std::memcpy(w.game + 0x38, &loading, sizeof(loading));
    MenuText::FinishLoad(request, LoadComplete, w.game);
    w.loaded = true;
    return true;
}

void CopyLayout(const void* menu) {
    Page& page = ThePage();
    const void* layout = LayoutOf(menu);
    const std::uint8_t* a = ElementEntry(layout, MenuText::FindElement(layout, FirstAnchor));
    const std::uint8_t* b = ElementEntry(layout, MenuText::FindElement(layout, SecondAnchor));
    // With an anchor missing the copies keep what they held before, which is all zeros until the
    // first success.
    if (a == nullptr || b == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < RowSteps.size(); ++i) {
        std::uint8_t* copy = page.widgets[i + 1].layout;
        // The whole entry of the first anchor is taken and just the position replaced, so opacity
        // and the rest follow that anchor as the game animates it.
        std::memcpy(copy, a, EntryBytes);
        for (std::uint64_t axis = 0; axis < 3; ++axis) {
            float pa;
            float pb;
            std::memcpy(&pa, a + PositionAt + axis * 4, 4);
            std::memcpy(&pb, b + PositionAt + axis * 4, 4);
            // A step of 0 is the first anchor and 1 the second; values outside that range extend
            // the line. With the anchors' y at 0 and 21 the rows come to -23.75, 16.25, 56.25,
            // 96.25 and 136.25, which is 40 apart.
            const float p = pa + (pb - pa) * RowSteps[i];
            std::memcpy(copy + PositionAt + axis * 4, &p, 4);
        }
    }
}

float LayoutFloat(const std::uint8_t* entry, std::uint64_t offset) {
    return Common::Load<float>(entry + offset);
}

// Makes the five widgets show the rows from selection.top on: with top 3, widgets[1] shows row 3
// and widgets[5] row 7. The texts are not sent directly; the widget gets an id made of a prefix
// and the label or row name, which the text lookup later answers.
void RefreshRows() {
    Page& page = ThePage();
    for (int i = 0; i < VisibleRows; ++i) {
        Widget& w = page.widgets[static_cast<std::size_t>(i + 1)];
        if (!w.loaded) {
            continue;
        }
        const int row = page.selection.top + i;
        const auto labels = RowLabels(row, page.working);
        const std::int32_t index = RowIndex(row, page.working);
        // A value with no label of its own, or an index past the list, leaves the label empty, and
        // the id is then the bare prefix.
        const std::string label = index >= 0 && static_cast<std::size_t>(index) < labels.size()
                                      ? labels[static_cast<std::size_t>(index)]
                                      : std::string();
        const std::array<std::string, 3> ids{"orvane_gfx_v1_" + label, "orvane_gfx_v2_" + label,
                                             std::string("orvane_gfx_l_") + RowName(row)};
        for (std::size_t k = 0; k < ids.size(); ++k) {
            // An id goes to the game just when it differs from the one shown. The pointer is taken
            // from w.shown because `ids` is gone at the end of this pass.
            if (w.shown[k] != ids[k]) {
                w.shown[k] = ids[k];
                GiveTextId(w.fields[k], w.shown[k].c_str());
            }
        }
    }
}

void RefreshHighlight() {
    Page& page = ThePage();
    for (int i = 0; i < VisibleRows; ++i) {
        Widget& w = page.widgets[static_cast<std::size_t>(i + 1)];
        const bool on = page.selection.top + i == page.selection.selected;
        // The highlight function is called on a change alone, so a row that stays selected is not
        // set again. With top 3 and selected 5 the lit one is widgets[3].
        if (w.loaded && on != (w.game[0x3D] != 0)) {
            SetHighlight(w.game, on);
        }
    }
}

// Goes through the port's own handler and not the trampoline, so the page's widgets and the slider
// rows take part in the change as they do when the game asks for it. Phase 0 is used on entering
// and phase 1 on leaving.
std::uint64_t Focus(void* menu, std::int32_t phase) {
    return OnMenuFocus(menu, phase, 0, 0, 0, 0);
}

// Takes the whole pause menu down from inside the page. The state Closed makes RunState swallow
// the pad in the frames that may still follow; OnMenuClose sets it back to List.
void CloseMenu(void* controller, void* menu) {
    Page& page = ThePage();
    MenuText::PlayCue(CueBack);
    if (auto* close = Game<void(void*, std::int32_t)>(CloseInput)) {
        close(GameGlobal(InputObject), -1);
    }
    Focus(menu, 1);
    Field::Set<std::uint8_t>(menu, 0x108, 1);
    Field::Set<std::int32_t>(controller, 0x08, 5);
    if (auto* close = Game<void(void*)>(CloseSystemMenu)) {
        close(menu);
    }
    Field::Set<std::uint8_t>(controller, 0x30, 0);
    page.state = PageState::Closed;
}

void BackToList(void* menu) {
    MenuText::PlayCue(CueBack);
    Focus(menu, 1);
    ThePage().state = PageState::Returning;
}

// Saving comes first, so the notice merely informs: the values are already on their way to storage
// whatever the player answers. A visit that changed no row neither saves nor asks and goes
// straight to its exit.
void Leave(void* controller, void* menu, bool close_all) {
    Page& page = ThePage();
    if (AnyRowDiffers(page.working, page.entry)) {
        GraphicsMenu::Save(page.working);
    }
    Settings::Values offered;
    // Works out which of the edited values the renderer takes while running, measured from the
    // settings at startup; NeedsRestart then looks for changed rows left out of `offered`.
    Renderer::OfferSettings(offered, page.startup, page.working);
    if (NeedsRestart(page.working, offered, page.entry)) {
        MenuText::OpenDialog("orvane_gfx_restart", 0, -1);
        page.close_all = close_all;
        page.state = PageState::Notice;
        return;
    }
    if (close_all) {
        CloseMenu(controller, menu);
    } else {
        BackToList(menu);
    }
}

// True while the menu's transition is still running. If the function cannot be resolved the answer
// is false, so the states that wait on it move on and do not hang.
bool Step(void* menu, std::int32_t direction) {
    auto* step = Game<std::uint8_t(void*, std::int32_t)>(Transition);
    return step != nullptr && step(menu, direction) != 0;
}

// Scales a page row's texts about the screen by `f` after the element's update has placed them.
// New positions are computed from the current ones, so a second call without a fresh update would
// move the texts again.
void MoveFields(Widget& w, float f) {
    // The row's own centre on a 1920-wide screen: a layout x of -3 gives 660. The label is scaled
    // about this point across and about 540 down, so with f = 1.2 a label at x = 560 goes to 540.
    const float x_centre = 100.0f * LayoutFloat(w.layout, PositionAt) + 960.0f;
    const bool on = w.game[0x3D] != 0;
    for (std::size_t k = 0; k < w.fields.size(); ++k) {
        void* field = w.fields[k];
        const auto x = Field::Get<float>(field, FieldX);
        const auto y = Field::Get<float>(field, FieldY);
        if (!x || !y) {
            continue;
        }
        if (k < 2) {
            // Value texts first move up by 56, then scale about the middle line: y = 650 becomes
            // 594 with f = 1, and 604.8 with f = 1.2.
            Field::Set<float>(field, FieldY, (*y - 56.0f - 540.0f) * f + 540.0f);
            // Of the two value texts the first stays while the row is selected and the second
            // while it is not; the other is hidden. Nothing here makes a field visible again.
            if ((k == 0) != on) {
                Field::Set<std::uint8_t>(field, FieldVisible, 0);
            }
        } else {
            Field::Set<float>(field, FieldX, (*x - x_centre) * f + x_centre);
            Field::Set<float>(field, FieldY, (*y - 540.0f) * f + 540.0f);
        }
    }
}

void RunUpdate(void* element) {
    if (auto* update = Game<void(void*)>(UpdateElement); update && element) {
        update(element);
    }
}

// The List state's input; true when the page took it.
bool ListInput(void* controller, void* menu, void* pad) {
    Page& page = ThePage();
    const std::uint32_t pressed = Field::Get<std::uint32_t>(pad, 0x08).value_or(0);
    const std::uint32_t held = Field::Get<std::uint32_t>(pad, 0x0C).value_or(0);
    const std::uint32_t repeat = Field::Get<std::uint32_t>(pad, 0x80).value_or(0);
    const std::uint32_t confirm = MenuText::GameButton(MenuText::ConfirmButton);
    const std::uint32_t cancel = MenuText::GameButton(MenuText::CancelButton);
    // The page keeps its hands off unless the controller's state is 2 and the pad's input is
    // marked valid. Cancel and the close-all button always go to the game, even with the added row
    // selected.
    if (Field::Get<std::int32_t>(controller, 0x08).value_or(0) != 2 ||
        Field::Get<std::uint8_t>(pad, 0x18C).value_or(0) == 0 ||
        (pressed & (cancel | ButtonCloseAll)) != 0) {
        return false;
    }
    // A direction counts when it repeats and the opposite one is not held, so pressing both at
    // once moves nothing.
    const bool down = (repeat & ButtonDown) != 0 && (held & ButtonUp) == 0;
    const bool up = (repeat & ButtonUp) != 0 && (held & ButtonDown) == 0;
    const std::vector<void*> rows = MenuRows(menu);
    void* ours = page.widgets[0].game;
    // The added row sits between the last and the first of the menu's rows: down leads to the
    // first, up to the last. Other buttons pressed on it are left to the game.
    if (page.widgets[0].game[0x3D] != 0) {
        if ((pressed & confirm) != 0) {
            PlayWidget(ours, 3);
            MenuText::PlayCue(CueChoose);
            page.state = PageState::Opening;
            return true;
        }
        if (rows.empty()) {
            return false;
        }
        if (down) {
            MoveFocus(ours, rows.front(), CueDown);
            return true;
        }
        if (up) {
            MoveFocus(ours, rows.back(), CueUp);
            return true;
        }
        return false;
    }
    if (rows.empty()) {
        return false;
    }
    // The way in from the game's rows: down on the last or up on the first lands on the added row.
    // Returning true withholds the pad from the game for this frame, so it does not move its own
    // selection as well.
    if (down && SelectedOf(rows.back())) {
        MoveFocus(rows.back(), ours, CueDown);
        return true;
    }
    if (up && SelectedOf(rows.front())) {
        MoveFocus(rows.front(), ours, CueUp);
        return true;
    }
    return false;
}

void ActiveInput(void* controller, void* menu, void* pad) {
    Page& page = ThePage();
    if (Field::Get<std::uint8_t>(pad, 0x18C).value_or(0) == 0) {
        return;
    }
    // The order is that of PadWords: pressed, held, repeat, confirm, cancel.
    const PadWords words{Field::Get<std::uint32_t>(pad, 0x08).value_or(0),
                         Field::Get<std::uint32_t>(pad, 0x0C).value_or(0),
                         Field::Get<std::uint32_t>(pad, 0x80).value_or(0),
                         MenuText::GameButton(MenuText::ConfirmButton),
                         MenuText::GameButton(MenuText::CancelButton)};
    const PageInput input = ReadPageInput(words);
    switch (input.kind) {
    case PageInput::LeaveAll:
        Leave(controller, menu, true);
        break;
    case PageInput::LeaveToList:
        Leave(controller, menu, false);
        break;
    case PageInput::Move: {
        const int top = page.selection.top;
        MoveSelection(page.selection, input.d);
        // The five texts change when the list scrolls; a move inside the visible rows needs the
        // highlight alone.
        if (page.selection.top != top) {
            RefreshRows();
        }
        RefreshHighlight();
        MenuText::PlayCue(input.d <= 0 ? CueUp : CueDown);
        break;
    }
    case PageInput::Change:
        // At the end of a row's values without wrap nothing is stored, and then there is neither a
        // refresh nor a sound. The cues are the reverse of those for moving: a higher value plays
        // CueUp, a lower one CueDown.
        if (ChangeValue(page.working, page.selection.selected, input.d, input.wrap)) {
            RefreshRows();
            MenuText::PlayCue(input.d < 1 ? CueDown : CueUp);
        }
        break;
    case PageInput::None:
        break;
    }
}

// Runs the page's state for the frame; false when the game's update runs with the input.
bool RunState(void* controller, void* menu, void* pad) {
    // The usual course is List, Opening, Entering, Settling, Active, Returning and List again,
    // with Notice before the exit if a restart is needed and Closed in place of Returning if the
    // whole menu goes. Outside List the page takes the pad in every state, so the game's rows
    // cannot react during a transition.
    Page& page = ThePage();
    switch (page.state) {
    case PageState::List:
        return ListInput(controller, menu, pad);
    case PageState::Opening:
        // Waits for the chosen row's animation to end on both tracks before the list is sent away.
        if (!MenuText::TrackPlaying(page.widgets[0].game, 0, 6) &&
            !MenuText::TrackPlaying(page.widgets[0].game, 4, 0)) {
            Focus(menu, 1);
            page.state = PageState::Entering;
        }
        return true;
    case PageState::Entering: {
        if (Step(menu, 1)) {
            return true;
        }
        // Read afresh at each entry, so the page starts from the settings as they are now, and
        // `entry` keeps that starting point for Leave to compare with.
        page.working = Settings::Get();
        page.entry = page.working;
        RefreshRows();
        RefreshHighlight();
        // Comes before Focus(menu, 0), since OnMenuFocus chooses between the list row and the page
        // rows by the menu's sub-page.
        if (auto* to = Game<void(void*, std::int32_t)>(SwitchSubPage)) {
            to(menu, DetailPage);
        }
        void* layout = LayoutOf(menu);
        const std::uint32_t header = MenuText::FindElement(layout, HeaderElement);
        GiveTextId(TextField(layout, header, 0), "orvane_gfx_header");
        Focus(menu, 0);
        page.state = PageState::Settling;
        return true;
    }
    case PageState::Settling:
        if (!Step(menu, 0)) {
            page.state = PageState::Active;
        }
        return true;
    case PageState::Active:
        ActiveInput(controller, menu, pad);
        return true;
    case PageState::Notice:
        // A negative result means that the dialog has not been answered. Any answer leads to the
        // exit that Leave noted in close_all.
        if (MenuText::DialogResult() >= 0) {
            if (page.close_all) {
                CloseMenu(controller, menu);
            } else {
                BackToList(menu);
            }
        }
        return true;
    case PageState::Returning:
        if (!Step(menu, 1)) {
            // ListInput takes no input until this field reads 2, so the added row stays quiet
            // until the game has its list going again.
            Field::Set<std::int32_t>(controller, 0x08, 0);
            page.state = PageState::List;
        }
        return true;
    case PageState::Closed:
        return true;
    }
    return true;
}

void UpdateRowsAndPanel(void* menu, float f) {
    Page& page = ThePage();
    // Repeated each frame outside the list because the game moves and fades the anchors, and the
    // page rows have to follow.
    if (page.state != PageState::List) {
        CopyLayout(menu);
    }
    if (page.widgets[0].loaded) {
        RunUpdate(ElementOf(page.widgets[0]));
    }
    for (std::size_t i = 1; i < page.widgets.size(); ++i) {
        Widget& w = page.widgets[i];
        if (w.loaded) {
            // The update has to come before MoveFields, which shifts the positions it finds in the
            // fields.
            RunUpdate(ElementOf(w));
            MoveFields(w, f);
        }
    }
    const Widget& first = page.widgets[1];
    PanelInput panel;
    // Relies on the order of PageState: Settling and the states after it count as active. A state
    // inserted there would show the panel too.
    panel.active = page.state >= PageState::Settling && first.loaded;
    panel.top_row = page.selection.top;
    panel.selected_row = page.selection.selected;
    panel.y1 = LayoutFloat(first.layout, PositionAt + 4);
    panel.y5 = LayoutFloat(page.widgets[5].layout, PositionAt + 4);
    panel.x1 = LayoutFloat(first.layout, PositionAt);
    panel.row_opacity = LayoutFloat(first.layout, OpacityAt);
    // The entry the element really points to, which is the row's own copy once OnPlaceRows has set
    // it. Passing both opacities lets the panel see when the two differ.
    const void* used = Field::Pointer(Field::Pointer(ElementOf(first), 0), 0xB0);
    panel.element_opacity = Field::Get<float>(used, OpacityAt).value_or(0.0f);
    panel.notice_open = page.state == PageState::Notice;
    panel.aspect_factor = page.aspect_factor;
    UpdatePanel(panel, std::chrono::steady_clock::now());
}

// Before the list row has been placed the answer is false even for the menu being tracked, so
// OnMenuFocus does not play widgets that have no layout.
bool Ours(const void* menu) {
    const Page& page = ThePage();
    return menu != nullptr && menu == page.menu && page.placed;
}

} // namespace

std::vector<void*> MenuRows(const void* menu) {
    const std::size_t wanted = IsCrow() ? 5 : 6;
    std::vector<void*> rows;
    const auto begin = Field::Get<std::uint64_t>(menu, 0xF0).value_or(0);
    const auto end = Field::Get<std::uint64_t>(menu, 0xF8).value_or(0);
    // Refuses an empty or reversed range before the subtraction, which would otherwise wrap to a
    // huge count.
    if (begin == 0 || end < begin) {
        return rows;
    }
    const std::uint64_t count = std::min((end - begin) / 8, MaxMenuRows);
    // Null slots are skipped without counting. Nine slots with the first one null give the rows of
    // slots 1 to 6, or 1 to 5 for "crow".
    for (std::uint64_t i = 0; i < count && rows.size() < wanted; ++i) {
        if (void* row = Field::Pointer(reinterpret_cast<const void*>(begin), i * 8)) {
            rows.push_back(row);
        }
    }
    return rows;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    Page& page = ThePage();
    MenuText::SetGame(reinterpret_cast<char*>(base));
    page.startup = Settings::Get();
    const float ratio = GamePatches::RenderSizeScale();
    // Above 1 for a ratio narrower than 16:9: 1.6 gives about 1.11, while 2.4 gives about 0.74,
    // which OnMenuUpdate treats as 1. A ratio of zero or less also gives 1.
    page.aspect_factor = ratio > 0.0f ? (16.0f / 9.0f) / ratio : 1.0f;
    const std::uint64_t used = generator.getSize();
    // The room and the four places are checked before anything is written, so an unexpected game
    // leaves all of them untouched. The test used <= capacity comes first to keep the subtraction
    // from wrapping.
    bool expected = used <= capacity && capacity - used >= StubRoom;
    for (const Hooks::Place& place : kPlaces) {
        expected = expected && Hooks::IsExpected(base, place);
    }
    const std::array<std::uint64_t, 4> targets{
        reinterpret_cast<std::uint64_t>(&OnPlaceRows),
        reinterpret_cast<std::uint64_t>(&OnMenuUpdate),
        reinterpret_cast<std::uint64_t>(&OnMenuFocus),
        reinterpret_cast<std::uint64_t>(&OnMenuClose),
    };
    for (std::size_t i = 0; expected && i < kPlaces.size(); ++i) {
        expected = Hooks::Redirect(base, kPlaces[i], generator, capacity, targets[i],
                                   &page.trampolines[i]) == Hooks::Installed;
    }
    if (!expected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the System Menu is not the expected code");
        return false;
    }
    PageSliders::Install(base, generator, capacity);
    LOG_INFO(Render_Vulkan, "Orvane: the System Menu has a Graphics Settings row");
    return true;
}

std::uint64_t OnPlaceRows(void* menu, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e) {
    Page& page = ThePage();
    const Call call{menu, {a, b, c, d, e}};
    // Menus whose field at 0x130 is not 2 get the game's function alone, as does everything after
    // a failure.
    if (page.failed || Field::Get<std::int32_t>(menu, 0x130).value_or(0) != 2) {
        return call.Run(PlaceRows);
    }
    // A menu not seen before gets its widgets here, once; later calls for it go on to the waiting
    // below. The new row takes its height from the menu's first row.
    if (menu != page.menu) {
        const std::vector<void*> rows = MenuRows(menu);
        const float y = rows.empty() ? 0.0f : Field::Get<float>(rows.front(), 0x44).value_or(0.0f);
        page.placed = false;
        bool made = MakeWidget(page.widgets[0], "orvane_gfx_menu_1", "orvane_gfx_menu_2", "", y);
        for (std::size_t i = 1; made && i < page.widgets.size(); ++i) {
            made = MakeWidget(page.widgets[i], "orvane_gfx_blank_1", "orvane_gfx_blank_2",
                              "orvane_gfx_blank_3", 1.0f);
        }
        if (!made) {
            LOG_ERROR(Render_Vulkan, "Orvane: the Graphics Settings rows could not be made");
            page.failed = true;
        }
        PageSliders::MakeRows(menu);
        // Noted even if making failed, so that OnMenuClose still recognises the menu and deals
        // with the widgets that did get made.
        page.menu = menu;
        page.wait = 0;
    }
    const auto all_loaded = [&] {
        return std::all_of(page.widgets.begin(), page.widgets.end(), Loaded);
    };
    if (!page.failed && !(all_loaded() && PageSliders::RowsReady())) {
        // Answering 0 without running the game's function puts the placing off to a later call, in
        // the same way as the game's own 0 is passed on below.
        if (++page.wait < WaitLimit) {
            return 0;
        }
        LOG_ERROR(Render_Vulkan, "Orvane: the Graphics Settings rows did not load");
        page.failed = true;
    }
    const std::uint64_t result = call.Run(PlaceRows);
    if (result == 0) {
        return result;
    }
    // Runs once per menu, after the game has placed its own rows, because the entries and anchors
    // looked up here belong to the menu's layout.
    if (!page.failed && menu == page.menu && !page.placed && all_loaded()) {
        void* layout = LayoutOf(menu);
        Widget& first = page.widgets[0];
        std::uint8_t* entry = ElementEntry(
            layout, MenuText::FindElement(layout, IsCrow() ? CrowRowElement : RowElement));
        void* movie = Field::Pointer(ElementOf(first), 0);
        // The list row shares the game's own layout entry and so moves with the menu, while the
        // page rows below point to their private copies, which CopyLayout fills first.
        if (entry != nullptr && movie != nullptr &&
            Field::Set<std::uint64_t>(movie, 0xB0, reinterpret_cast<std::uint64_t>(entry))) {
            LayOutAndShow(first);
            page.placed = true;
        }
        CopyLayout(menu);
        for (std::size_t i = 1; i < page.widgets.size(); ++i) {
            Widget& w = page.widgets[i];
            void* row_movie = Field::Pointer(ElementOf(w), 0);
            if (!w.loaded || row_movie == nullptr ||
                !Field::Set<std::uint64_t>(row_movie, 0xB0,
                                           reinterpret_cast<std::uint64_t>(w.layout))) {
                continue;
            }
            LayOutAndShow(w);
            // The row's layout lists its value and label elements.
            const auto value = Field::Get<std::uint32_t>(row_movie, 0xC0).value_or(NotFound);
            const auto label = Field::Get<std::uint32_t>(row_movie, 0xC4).value_or(NotFound);
            // Two texts of the value element and one of the label element, in the order that
            // RefreshRows and MoveFields count on. A missing element gives a null field, which
            // GiveTextId passes over.
            w.fields = {TextField(row_movie, value, 0), TextField(row_movie, value, 1),
                        TextField(row_movie, label, 0)};
            w.placed = true;
        }
        PageSliders::Arrange(menu);
    }
    return result;
}

std::uint64_t OnMenuUpdate(void* controller, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                           std::uint64_t d, std::uint64_t e) {
    Page& page = ThePage();
    const Call call{controller, {a, b, c, d, e}};
    void* menu = GameGlobal(CurrentMenu);
    // The page joins in just for the current menu, once its row is placed and the controller's
    // byte at 0x31 is set; otherwise the call goes through unchanged.
    if (page.failed || menu == nullptr || menu != page.menu || !page.placed ||
        Field::Get<std::uint8_t>(controller, 0x31).value_or(0) == 0) {
        return call.Run(MenuUpdate);
    }
    void* pad = Field::Pointer(GameGlobal(InputObject), 0xD0);
    std::uint64_t result;
    if (RunState(controller, menu, pad)) {
        // The menu runs its frame without the input the page took.
        const auto valid = Field::Get<std::uint8_t>(pad, 0x18C);
        // The input's valid byte is cleared for the length of the game's update and then put back
        // as it was, so other readers of the pad in the frame still find it. If it could not be
        // read it is not written either.
        if (valid) {
            Field::Set<std::uint8_t>(pad, 0x18C, 0);
        }
        result = call.Run(MenuUpdate);
        if (valid) {
            Field::Set<std::uint8_t>(pad, 0x18C, *valid);
        }
    } else {
        result = call.Run(MenuUpdate);
    }
    const float f = Ui::ScreenKeepsShape() && page.aspect_factor > 1.0f ? page.aspect_factor : 1.0f;
    // Follows the game's update, so the anchors copied for the page rows hold this frame's values.
    UpdateRowsAndPanel(menu, f);
    return result;
}

std::uint64_t OnMenuFocus(void* menu, std::int32_t phase, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e) {
    Page& page = ThePage();
    const bool ours = Ours(menu);
    // Read before the game's function runs, so the steps before and after it go by the same
    // sub-page even if that call changes it.
    const std::int32_t sub_page = Field::Get<std::int32_t>(menu, 0x10C).value_or(-1);
    // When the list comes back with the added row selected, a game row still marked is cleared
    // first, or two rows would be lit.
    if (ours && phase == 0 && sub_page == 0 && page.widgets[0].game[0x3D] != 0) {
        for (void* row : MenuRows(menu)) {
            if (SelectedOf(row)) {
                SetHighlight(row, false);
            }
        }
    }
    PageSliders::MarkRows(menu, phase);
    auto* focus = Trampoline<std::uint64_t(void*, std::int32_t, std::uint64_t, std::uint64_t,
                                           std::uint64_t, std::uint64_t)>(MenuFocus);
    const std::uint64_t result = focus != nullptr ? focus(menu, phase, b, c, d, e) : 0;
    PageSliders::EnterPage(menu, phase);
    if (phase <= 2 && ours) {
        if (sub_page == 0) {
            PlayWidget(page.widgets[0].game, phase);
        } else if (sub_page == DetailPage && page.state != PageState::List) {
            for (std::size_t i = 1; i < page.widgets.size(); ++i) {
                if (page.widgets[i].placed) {
                    PlayWidget(page.widgets[i].game, phase);
                }
            }
        }
    }
    return result;
}

std::uint64_t OnMenuClose(void* menu, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                          std::uint64_t d, std::uint64_t e) {
    Page& page = ThePage();
    if (menu != nullptr && menu == page.menu) {
        for (Widget& w : page.widgets) {
            if (!w.loaded) {
                continue;
            }
            // Finished widgets are released before the game's own close runs at the end, while the
            // menu still exists.
            if (StateOf(w) == 2) {
                if (auto* release = Game<void(void*)>(ReleaseWidget)) {
                    release(w.game);
                }
                w.loaded = false;
                w.placed = false;
                w.fields = {};
                w.shown = {};
            } else {
                // The game still loads it: giving it back now would free what it writes to.
                page.failed = true;
            }
        }
        PageSliders::Close(menu);
        page.menu = nullptr;
        page.placed = false;
        page.state = PageState::List;
        // A default input is inactive, which tells the panel that the page is gone; no later frame
        // update would do so for this menu.
        UpdatePanel(PanelInput{}, std::chrono::steady_clock::now());
    }
    return Call{menu, {a, b, c, d, e}}.Run(MenuClose);
}

void OnElementUpdate(void* element, std::uint64_t value, ElementUpdate update) {
    Page& page = ThePage();
    void* menu = GameGlobal(CurrentMenu);
    if (page.failed || update == nullptr || menu == nullptr || menu != page.menu) {
        return;
    }
    const auto begin = Field::Get<std::uint64_t>(menu, 0xF0).value_or(0);
    void* first = begin != 0 ? Field::Pointer(reinterpret_cast<const void*>(begin), 0) : nullptr;
    // The handler is called for row elements in general, so the page hangs its drawing on the
    // menu's first row and draws once per pass. The null test keeps a missing element from
    // matching a row that cannot be read.
    if (element == nullptr || Field::Pointer(first, 0x10) != element) {
        return;
    }
    const std::int32_t sub_page = Field::Get<std::int32_t>(menu, 0x10C).value_or(-1);
    if (sub_page == DetailPage && page.state != PageState::List) {
        for (std::size_t i = 1; i < page.widgets.size(); ++i) {
            if (page.widgets[i].placed) {
                update(ElementOf(page.widgets[i]), value);
            }
        }
        // After the rows, so that the tip is drawn over them.
        DrawTip();
    } else if (sub_page == 0 && page.placed) {
        update(ElementOf(page.widgets[0]), value);
    }
    PageSliders::ForEachRow(menu, value, update);
}

PageView ViewForTests() {
    const Page& page = ThePage();
    // `working` points into the live page, so a test sees later edits through it, while the other
    // members are copies.
    return {page.state, page.failed, page.menu, page.wait, page.selection, &page.working};
}

Widget& WidgetForTests(int index) {
    // An index outside 0 to 5 throws std::out_of_range.
    return ThePage().widgets.at(static_cast<std::size_t>(index));
}

// The three settings records and the aspect factor keep their values; a test that depends on them
// has to set them itself.
void ResetPageForTests() {
    Page& page = ThePage();
    page.widgets = {};
    page.failed = false;
    page.menu = nullptr;
    page.wait = 0;
    page.placed = false;
    page.state = PageState::List;
    page.close_all = false;
    page.selection = {};
    page.trampolines = {};
}

} // namespace Orvane::GraphicsMenu
