/*
 * Runs the Graphics Settings page of the System Menu inside a synthetic game, calling the patched
 * game addresses and checking what the page leaves in game memory. SetUp clears the page's static
 * state, puts recorders where the game's functions lie, builds a menu, layout, pad and controller
 * in the arena, and installs the hooks last. The tests then drive the page through two calls:
 * Place() until the rows exist and are placed, then Frame() once per game frame with the buttons
 * for that frame. Results are read from the recorders, from the widgets' memory and from
 * ViewForTests(). Rows must be placed before a frame can reach the page, which is why Open()
 * begins with Place().
 */
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/game_code.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/page_sliders.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using GraphicsMenu::PageState;
using OrvaneTest::Arena;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

// Addresses the page reads its objects through. SetUp stores pointers to the menu, the input
// object and the dialog in their cells, while the name cell holds text directly.
constexpr std::uint64_t CurrentMenuCell = 0x1EEE210;
constexpr std::uint64_t InputCell = 0x1EEE178;
constexpr std::uint64_t NameCell = 0x1C80890;
constexpr std::uint64_t ManagerCell = 0x1CDF970;
constexpr std::uint64_t DialogCell = 0x1EED678;
// Game memory no place and no record uses, between the harness's stack and the arena.
constexpr std::uint64_t AwayCode = 0x1D28000;
constexpr std::uint32_t Confirm = 1u << 5;
constexpr std::uint32_t Cancel = 1u << 6;
constexpr std::uint32_t Up = GraphicsMenu::ButtonUp;
constexpr std::uint32_t Down = GraphicsMenu::ButtonDown;
constexpr std::uint32_t Right = GraphicsMenu::ButtonRight;
constexpr std::uint32_t RowElement = 0xD3D074C0;
constexpr std::uint32_t CrowRowElement = 0xD4D07653;
constexpr std::uint32_t FirstAnchor = 0xD9D07E32;
constexpr std::uint32_t SecondAnchor = 0xD8D07C9F;
constexpr std::uint32_t HeaderElement = 0x75AAFD08;

using OrvaneTest::Address;
using OrvaneTest::Put;
using OrvaneTest::Take;

// The System Menu, its layout with the elements the page looks for, three game rows, the
// controller and the pad, and the game functions the page calls, recording what they get.
class GraphicsMenuHooks : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        GraphicsMenu::ResetPageForTests();
        GraphicsMenu::ResetTextsForTests();
        ExitRows::ResetForTests();
        PageSliders::ResetForTests();
        // These recorders take the place of the game's own functions under the four replacements,
        // so places[i].calls tells whether a replacement passed a call on: 0 is the menu's set-up,
        // 1 its frame, 2 the loss of focus and 3 the closing.
        for (std::size_t i = 0; i < GraphicsMenu::kPlaces.size(); ++i) {
            game.GameFunction(GraphicsMenu::kPlaces[i], &places[i]);
        }
        for (std::size_t i = 0; i < PageSliders::kPlaces.size(); ++i) {
            game.GameFunction(PageSliders::kPlaces[i], &slider_pages[i]);
        }
        for (auto [address, call] : {std::pair{0x1307790, &play},
                                     {0x1307C20, &highlight},
                                     {0x1307660, &release},
                                     {0x1307BC0, &show},
                                     {0x13DF9D0, &lay_out},
                                     {0x13967A0, &child},
                                     {0x1390FB0, &text_id},
                                     {0x1395160, &update},
                                     {0x1310BD0, &transition},
                                     {0x13110E0, &sub_page},
                                     {0x12FCB30, &close_input},
                                     {0x130DDB0, &close_menu},
                                     {0x17F56F0, &take},
                                     {0x17F56B0, &free_request},
                                     {0x1394DF0, &create},
                                     {0x13DB4A0, &parameter},
                                     {0x13DB1A0, &parameter_value},
                                     {0x13E10F0, &link},
                                     {0x1716410, &animation},
                                     {0x1306FD0, &complete},
                                     {0x14E0EA0, &cue},
                                     {0x11E09B0, &dialog},
                                     {0x150BF70, &format},
                                     {0x1313390, &slider_loaded},
                                     {0x1313650, &give_back}}) {
            // Some of these lie closer together than a recorder is long: each place jumps to
            // its recorder away from the others.
            const std::uint64_t away = AwayCode + 0x200 * recorders++;
            // With 25 recorders 0x200 apart, the last one starts at AwayCode + 0x3000.
            game.GameFunction(away, call);
            std::uint8_t* jump = game.Bytes(address);
            jump[0] = 0xE9;
            // The distance counts from the end of the five-byte jump. For play that is 0x1D28000 -
            // (0x1307790 + 5) = 0xA2086B.
            Put<std::int32_t>(jump, 1, static_cast<std::int32_t>(away - (address + 5)));
        }
        // Byte 0x3D of a row is its highlight, which the page reads back to learn where the
        // selection is. The recorder has to write it, or moving the selection would have no
        // effect.
        highlight.answer = [](GameCall& call) {
            Put<std::uint8_t>(reinterpret_cast<void*>(call.registers[0]), 0x3D,
                              static_cast<std::uint8_t>(call.registers[1]));
            return std::uint64_t{0};
        };
        // The request comes back through the pointer in the second argument, with a new one for
        // each call.
        take.answer = [this](GameCall& call) {
            Put(reinterpret_cast<void*>(call.registers[1]), 0, Address(arena.Take(32)));
            return std::uint64_t{0};
        };
        // The element with its movie object; the movie lists its value and label children.
        create.answer = [this](GameCall& call) {
            auto* element = arena.Take(0x40);
            auto* movie = arena.Take(0x100);
            Put(element, 0, Address(movie));
            // These are the numbers of the value element (3) and the label element (4). The tests
            // look their text fields up under the same numbers.
            Put<std::uint32_t>(movie, 0xC0, 3);
            Put<std::uint32_t>(movie, 0xC4, 4);
            Put(reinterpret_cast<void*>(call.registers[0]), 0, Address(element));
            return std::uint64_t{0};
        };
        // The game keeps a reference while it loads, unless it has it at hand.
        link.answer = [this](GameCall& call) {
            // The count at offset 0 is the request's references. Raised here, it does not reach
            // zero when the page lets go, so complete is not run and the row stays in loading.
            // Left alone, the page's own release is the last one and completes the row within the
            // same call.
            if (hold_loading) {
                auto* request = reinterpret_cast<std::uint8_t*>(call.registers[0]);
                Put<std::uint32_t>(request, 0, Take<std::uint32_t>(request, 0) + 1);
            }
            return std::uint64_t{0};
        };
        // A 2 at offset 0x38 marks a row as loaded, for sliders as for the page's rows below. With
        // hold_sliders set the mark is left out and a test can write it itself.
        slider_loaded.answer = [this](GameCall& call) {
            if (!hold_sliders) {
                Put<std::int32_t>(reinterpret_cast<void*>(call.registers[0]), 0x38, 2);
            }
            return std::uint64_t{0};
        };
        complete.answer = [](GameCall& call) {
            Put<std::int32_t>(reinterpret_cast<void*>(call.registers[0]), 0x38, 2);
            return std::uint64_t{0};
        };
        child.answer = [this](GameCall& call) {
            // The key packs element and child number into one value, so child 1 of element 3 is 3
            // * 16 + 1 = 49. This stays unique while child numbers are below 16. The same key
            // gives the same object again, which lets a test find the field the page was handed.
            auto& found = children[{call.registers[0], call.registers[1] * 16 + call.registers[2]}];
            if (found == nullptr) {
                found = arena.Take(0x40);
            }
            return Address(found);
        };
        text_id.answer = [this](GameCall& call) {
            // A later id for the same field replaces the earlier one, so the map holds what the
            // field shows now.
            given[call.registers[0]] = reinterpret_cast<const char*>(call.registers[1]);
            return std::uint64_t{0};
        };
        // Each element update puts the row's text fields where the game would.
        update.answer = [](GameCall&) { return std::uint64_t{0}; };
        transition.answer = [this](GameCall&) {
            // Answers 1 as many times as transitions says and 0 from then on. With transitions at
            // 2, two calls report a running transition and the third its end.
            return std::uint64_t{transitions > 0 ? (--transitions, 1u) : 0u};
        };
        sub_page.answer = [this](GameCall& call) {
            Put<std::int32_t>(menu, 0x10C, static_cast<std::int32_t>(call.registers[1]));
            return std::uint64_t{0};
        };
        cue.answer = [this](GameCall& call) {
            cues.push_back(static_cast<std::uint32_t>(call.registers[0]));
            return std::uint64_t{0};
        };
        // Nothing laid out: the tip waits for a later frame.
        format.answer = [](GameCall& call) { return call.registers[2]; };
        // The game's set-up answers 1. A 0 from Place() therefore comes from the replacement,
        // which asks the menu to call again.
        places[0].answer = [](GameCall&) { return std::uint64_t{1}; };
        places[1].answer = [this](GameCall&) {
            // Notes the pad's valid byte as the game's frame finds it. Frame() sets it to 1
            // beforehand, so a 0 here means the page hid the input from the menu.
            valid_seen.push_back(pad[0x18C]);
            return std::uint64_t{0};
        };

        // Two different values, so that they can be told apart: the tests expect 6 at the menu's
        // 0x10C once the page is open and 5 at the controller's 0x08 after everything is closed.
        Put<std::int32_t>(game.Bytes(0x1C81B70), 0, 5);
        Put<std::int32_t>(game.Bytes(0x1C81B74), 0, 6);
        Put(game.Bytes(ManagerCell), 0, std::uint64_t{0xA110C});
        dialog_object = arena.Take(64);
        Put(game.Bytes(DialogCell), 0, Address(dialog_object));
        // -1 stands for a dialog without an answer. The notice test writes 0 to end it.
        Put<std::int32_t>(dialog_object, 16, -1);
        auto* input = arena.Take(0x100);
        pad = arena.Take(0x200);
        Put(input, 0xD0, Address(pad));
        Put(game.Bytes(InputCell), 0, Address(input));
        controller = arena.Take(0x40);
        // Starts at 2, which is neither the 0 expected after returning to the list nor the 5
        // expected after closing, so both checks prove a write.
        Put<std::int32_t>(controller, 0x08, 2);
        controller[0x31] = 1;

        // The layout: the elements the page looks for, with 224-byte entries.
        layout = arena.Take(0x110);
        // The order matters, as the tests address entries and children by index: 1 and 2 are the
        // two row elements, 3 and 4 the anchors, 5 the header. The id in front keeps the wanted
        // elements off index 0, where a search that finds nothing useful could pass for a hit.
        const std::uint32_t ids[] = {0x1111,      RowElement,   CrowRowElement,
                                     FirstAnchor, SecondAnchor, HeaderElement};
        auto* elements = arena.Take<std::uint64_t>(8 * std::size(ids));
        for (std::size_t i = 0; i < std::size(ids); ++i) {
            auto* element = arena.Take(0x20);
            Put(element, 0x14, ids[i]);
            elements[i] = Address(element);
        }
        Put<std::uint32_t>(layout, 0xC8, std::size(ids));
        Put(layout, 0xF0, Address(elements));
        entries = arena.Take(224 * std::size(ids));
        Put(layout, 0x100, Address(entries));
        const float a[3] = {-2.0f, 1.0f, 0.0f};
        const float b[3] = {-2.0f, 0.79f, 0.0f};
        // The position of an entry is three floats at offset 176. The anchors share x = -2 and lie
        // 0.21 apart in y, the distance the page rows' spacing is worked out from.
        std::memcpy(entries + 3 * 224 + 176, a, 12);
        std::memcpy(entries + 4 * 224 + 176, b, 12);
        Put(entries + 3 * 224, 200, 1.0f);

        menu = arena.Take(0x200);
        Put(menu, 0, Address(layout));
        Put<std::int32_t>(menu, 0x130, 2);
        rows = arena.Take<std::uint64_t>(8 * 8);
        for (int i = 0; i < 7; ++i) {
            auto* row = arena.Take(0x48);
            // The y of a game row is at offset 0x44: 0.25 for the first, 0.5 for the second and so
            // on.
            Put(row, 0x44, 0.25f * static_cast<float>(i + 1));
            Put(row, 0x10, Address(arena.Take(0x40)));
            // A null pointer among the rows is passed over.
            rows[i == 2 ? 7 : i] = Address(row);
        }
        // Begin and end of the row list, the end one past the last slot. Eight slots hold seven
        // rows, with slot 2 empty and the row made for it in slot 7.
        Put(menu, 0xF0, Address(rows));
        Put(menu, 0xF8, Address(rows + 8));
        Put(game.Bytes(CurrentMenuCell), 0, Address(menu));

        // Comes last because Install compares the code at its places before patching, and that
        // code is written above. A failure here also keeps the test body from running.
        ASSERT_TRUE(GraphicsMenu::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    }
    // The page, the sliders and the menu texts keep pointers in static state that outlives the
    // fixture. They are dropped before the game and the arena are destroyed.
    void TearDown() override {
        GraphicsMenu::ResetPageForTests();
        PageSliders::ResetForTests();
        MenuText::SetGame(nullptr);
        LoggedTest::TearDown();
    }

    // Calls the game's address rather than the replacement, so the installed jump is exercised
    // too. Returns 1 once the menu may go on and 0 while rows are still loading.
    std::uint64_t Place() {
        CallSetup setup{};
        setup.target = GraphicsMenu::kPlaces[0].address;
        setup.arguments[0] = Address(menu);
        return game.Call(setup).rax;
    }
    // One game frame. Confirm and cancel are taken from pressed, moving through rows and values
    // from repeat, while held tells a button kept down from a fresh press.
    void Frame(std::uint32_t pressed = 0, std::uint32_t held = 0, std::uint32_t repeat = 0) {
        Put(pad, 0x08, pressed);
        Put(pad, 0x0C, held);
        Put(pad, 0x80, repeat);
        // Set anew each frame, since the replacement may have cleared it in the one before.
        pad[0x18C] = 1;
        CallSetup setup{};
        setup.target = GraphicsMenu::kPlaces[1].address;
        setup.arguments[0] = Address(controller);
        game.Call(setup);
    }
    // Takes a slot, not a row number: slot 2 is null, so the third row of the menu is GameRow(3).
    void* GameRow(int i) {
        return reinterpret_cast<void*>(rows[i]);
    }
    void* ElementOf(int widget) {
        return Take<void*>(GraphicsMenu::WidgetForTests(widget).game, 0x10);
    }
    // Follows the widget's game object to its element at 0x10 and from there to the movie at
    // offset 0. Both exist only after Place() has made the widget.
    std::uint8_t* Movie(int widget) {
        auto* element = Take<std::uint8_t*>(GraphicsMenu::WidgetForTests(widget).game, 0x10);
        return Take<std::uint8_t*>(element, 0);
    }
    PageState State() {
        return GraphicsMenu::ViewForTests().state;
    }
    // Confirm on the Graphics Settings row, through the transitions, to the open page.
    void Open() {
        ASSERT_EQ(Place(), 1u);
        // Highlights the row directly instead of walking down the list to it.
        GraphicsMenu::WidgetForTests(0).game[0x3D] = 1;
        Frame(Confirm);
        ASSERT_EQ(State(), PageState::Opening);
        transitions = 2;
        // Five frames are enough with two transition answers: one into Entering, two while the
        // transition runs, one into Settling and one into Active. The limit keeps a page that is
        // stuck from hanging the test.
        for (int i = 0; i < 6 && State() != PageState::Active; ++i) {
            Frame();
        }
        ASSERT_EQ(State(), PageState::Active);
    }

    // Declared ahead of the arena, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    SyntheticGame game;
    Arena arena{game};
    std::array<GameCall, 4> places;
    GameCall play, highlight, release, show, lay_out, child, text_id, update, transition, sub_page,
        close_input, close_menu, take, free_request, create, parameter, parameter_value, link,
        animation, complete, cue, dialog, format, slider_loaded, give_back;
    std::array<GameCall, 2> slider_pages;
    bool hold_sliders = false;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint8_t*> children;
    std::map<std::uint64_t, std::string> given;
    std::vector<std::uint32_t> cues;
    std::vector<std::uint8_t> valid_seen;
    bool hold_loading = false;
    int recorders = 0;
    int transitions = 0;
    std::uint8_t* dialog_object = nullptr;
    std::uint8_t* pad = nullptr;
    std::uint8_t* controller = nullptr;
    std::uint8_t* layout = nullptr;
    std::uint8_t* entries = nullptr;
    std::uint8_t* menu = nullptr;
    std::uint64_t* rows = nullptr;
};

TEST_F(GraphicsMenuHooks, InstallNeedsRoomAndTheExpectedCode) {
    EXPECT_TRUE(LoggedContains("Orvane: the System Menu has a Graphics Settings row"));
    for (const Hooks::Place& place : GraphicsMenu::kPlaces) {
        EXPECT_EQ(game.Bytes(place.address)[0], 0xE9) << std::hex << place.address;
    }
    for (const Hooks::Place& place : PageSliders::kPlaces) {
        EXPECT_EQ(game.Bytes(place.address)[0], 0xE9) << "the page sliders go in after the page";
    }
    // Puts the expected code back over the jumps, so that the next Install fails for the reason
    // under test and not because it meets its own patch.
    for (const Hooks::Place& place : GraphicsMenu::kPlaces) {
        std::memcpy(game.Bytes(place.address), place.expected.data(), place.length);
    }
    // Less than 768 bytes left: nothing goes in.
    const std::uint64_t used = game.Generator().getSize();
    // The last argument is the size of the whole buffer, not what is left of it, so used + 767
    // leaves one byte too few.
    EXPECT_FALSE(GraphicsMenu::Install(game.Base(), game.Generator(), used + 767));
    EXPECT_EQ(game.Bytes(GraphicsMenu::kPlaces[0].address)[0], 0x55);
    // The third place other code: none goes in, as all are checked first.
    game.Bytes(GraphicsMenu::kPlaces[2].address)[5] = 0x56;
    EXPECT_FALSE(GraphicsMenu::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    // Counted over both refused calls.
    EXPECT_EQ(LoggedCount("Orvane: the System Menu is not the expected code"), 2u);
    for (const Hooks::Place& place : GraphicsMenu::kPlaces) {
        EXPECT_EQ(game.Bytes(place.address)[0], 0x55) << std::hex << place.address;
    }
}

TEST_F(GraphicsMenuHooks, RowsAreMadePlacedAndLaidOnTheLineOfTheAnchors) {
    EXPECT_EQ(Place(), 1u);
    EXPECT_EQ(places[0].calls, 1u);
    // Six rows: the Graphics Settings row in the list and the five rows of the page.
    EXPECT_EQ(complete.calls, 6u) << "the last reference ran the callback at once";
    // One request for each of the six rows and the three sliders, none left unfreed.
    EXPECT_EQ(free_request.calls, 6u + 3u);
    const auto& first = GraphicsMenu::WidgetForTests(0);
    EXPECT_EQ(first.ids[0], "orvane_gfx_menu_1");
    EXPECT_FLOAT_EQ(Take<float>(first.game, 0x44), 0.25f) << "at the first game row";
    // The row in the list borrows the game's own layout entry, at index 1 for this menu. The
    // page's rows point to a layout of their own, checked below.
    EXPECT_EQ(Take<std::uint64_t>(Movie(0), 0xB0), Address(entries + 1 * 224));
    EXPECT_EQ(show.calls, 6u);
    EXPECT_EQ(lay_out.calls, 6u);
    EXPECT_EQ(lay_out.registers[3], 1920u);
    EXPECT_EQ(lay_out.registers[4], 1080u);
    // Three sliders made with the page's rows.
    EXPECT_EQ(create.calls, 6u + 3u);
    for (const auto& [page, slider] : {std::pair{3, 0}, {3, 1}, {4, 0}}) {
        EXPECT_TRUE(PageSliders::ViewForTests(page, slider).made) << page << " " << slider;
    }
    for (int i = 1; i <= 5; ++i) {
        const auto& w = GraphicsMenu::WidgetForTests(i);
        EXPECT_TRUE(w.placed) << i;
        EXPECT_EQ(w.ids[2], "orvane_gfx_blank_3");
        EXPECT_EQ(Take<std::uint64_t>(Movie(i), 0xB0), Address(w.layout));
        EXPECT_NE(w.fields[0], nullptr);
        // Children 0 and 1 of the value element, child 0 of the label element.
        const auto field = [&](std::uint64_t element, std::uint64_t number) {
            // A text field lies 8 bytes into its child object.
            return children.at({Address(Movie(i)), element * 16 + number}) + 8;
        };
        EXPECT_EQ(w.fields[0], field(3, 0));
        EXPECT_EQ(w.fields[1], field(3, 1));
        EXPECT_EQ(w.fields[2], field(4, 0));
        EXPECT_NE(w.fields[2], nullptr);
        // x stays, y steps by 40/21 of the anchors' distance from -1.13 of it.
        EXPECT_FLOAT_EQ(Take<float>(w.layout, 176), -2.0f);
        const float steps[] = {-1.1309525f, 0.7738095f, 2.6785715f, 4.5833335f, 6.4880953f};
        // One step is 0.21 * 40/21 = 0.4, so the five rows come to y = 1.2375, 0.8375, 0.4375,
        // 0.0375 and -0.3625.
        EXPECT_NEAR(Take<float>(w.layout, 180), 1.0f - 0.21f * steps[i - 1], 1e-5f) << i;
    }
    // Placing again finds everything placed.
    EXPECT_EQ(Place(), 1u);
    EXPECT_EQ(show.calls, 6u);
}

TEST_F(GraphicsMenuHooks, RowsThatDoNotLoadWithin600CallsTurnThePageOff) {
    hold_loading = true;
    // Calls 1 to 599 ask the menu to wait. The 600th, below, gives up and hands over to the game's
    // set-up, so the menu opens without the page.
    for (int i = 1; i < 600; ++i) {
        ASSERT_EQ(Place(), 0u) << i;
    }
    EXPECT_EQ(places[0].calls, 0u) << "the menu retries while the rows load";
    EXPECT_FALSE(LoggedContains("did not load"));
    EXPECT_EQ(Place(), 1u);
    EXPECT_EQ(LoggedCount("Orvane: the Graphics Settings rows did not load"), 1u);
    EXPECT_TRUE(GraphicsMenu::ViewForTests().failed);
    EXPECT_EQ(show.calls, 0u);
    // From now on every replacement passes through.
    Frame(Confirm);
    EXPECT_EQ(places[1].calls, 1u);
    EXPECT_EQ(State(), PageState::List);
    EXPECT_EQ(Place(), 1u);
    // Once when the page gave up and once just now.
    EXPECT_EQ(places[0].calls, 2u);
}

TEST_F(GraphicsMenuHooks, SliderRowsStillLoadingKeepThePageWaiting) {
    hold_sliders = true;
    EXPECT_EQ(Place(), 0u);
    EXPECT_EQ(Place(), 0u);
    EXPECT_EQ(GraphicsMenu::ViewForTests().wait, 2u);
    // Finishes the sliders by hand with the mark slider_loaded would have written. The page's own
    // rows are loaded by now, so the sliders alone held the menu back.
    for (const auto& [page, slider] : {std::pair{3, 0}, {3, 1}, {4, 0}}) {
        Put<std::int32_t>(PageSliders::ViewForTests(page, slider).row, 0x38, 2);
    }
    EXPECT_EQ(Place(), 1u);
    EXPECT_TRUE(GraphicsMenu::WidgetForTests(3).placed);
}

TEST_F(GraphicsMenuHooks, TheCrowMenuHasFiveRowsAndTheOtherElement) {
    std::memcpy(game.Bytes(NameCell), "crow", 5);
    // The list has seven rows that are not null. The count is cut to five for this menu and to six
    // for the other.
    EXPECT_EQ(GraphicsMenu::MenuRows(menu).size(), 5u);
    EXPECT_EQ(Place(), 1u);
    EXPECT_EQ(Take<std::uint64_t>(Movie(0), 0xB0), Address(entries + 2 * 224));
    // The beginning of the name is not enough: the whole word has to match.
    std::memcpy(game.Bytes(NameCell), "cro", 4);
    EXPECT_EQ(GraphicsMenu::MenuRows(menu).size(), 6u);
    EXPECT_EQ(GraphicsMenu::MenuRows(menu)[2], GameRow(3)) << "the null row is passed over";
}

TEST_F(GraphicsMenuHooks, TheListMovesOntoTheRowAndConfirmOpensThePageThroughEveryState) {
    ASSERT_EQ(Place(), 1u);
    void* ours = GraphicsMenu::WidgetForTests(0).game;
    // Down on the last game row (the sixth non-null one) moves onto ours.
    Put<std::uint8_t>(GameRow(6), 0x3D, 1);
    Frame(0, 0, Down);
    EXPECT_EQ(GraphicsMenu::WidgetForTests(0).game[0x3D], 1);
    EXPECT_EQ(Take<std::uint8_t>(GameRow(6), 0x3D), 0);
    EXPECT_EQ(cues.back(), 0x33F3F50Eu);
    EXPECT_EQ(valid_seen.back(), 0) << "the menu did not see the press";
    // Down on ours goes to the first game row; up from there comes back.
    Frame(0, 0, Down);
    EXPECT_EQ(Take<std::uint8_t>(GameRow(0), 0x3D), 1);
    // Up repeats while down is held, so the two cancel out: the selection stays and the press goes
    // through to the menu, whose frame sees the valid byte still set.
    Frame(0, Down, Up);
    EXPECT_EQ(Take<std::uint8_t>(GameRow(0), 0x3D), 1) << "not while down is held";
    EXPECT_EQ(valid_seen.back(), 1);
    Frame(0, 0, Up);
    EXPECT_EQ(Take<std::uint8_t>(ours, 0x3D), 1);
    EXPECT_EQ(cues.back(), 0xDA16C583u);

    // Confirm: the choose animation, then the page once it stops playing.
    Frame(Confirm);
    EXPECT_EQ(State(), PageState::Opening);
    EXPECT_EQ(play.registers[1], 3u);
    EXPECT_EQ(cues.back(), 0x8BED3AE5u);
    // Track 0's item 6 still plays (frames left), then track 4's item 0, then neither.
    auto* element = Take<std::uint8_t*>(ours, 0x10);
    auto* tracks = arena.Take(5 * 48);
    auto* items = arena.Take<std::int32_t>(8 * 4);
    for (int t = 0; t < 5; ++t) {
        // A track is 48 bytes: its current item at 0, the frames left at 8, and begin and end of
        // its items at 16 and 24.
        Put(tracks, t * 48 + 16, Address(items));
        Put(tracks, t * 48 + 24, Address(items + 8));
    }
    Put(element, 0x18, Address(tracks));
    Put(element, 0x20, Address(tracks + 5 * 48));
    Put<std::int32_t>(tracks, 0, 6);
    Put<std::int32_t>(tracks, 8, 2);
    Frame();
    EXPECT_EQ(State(), PageState::Opening);
    Put<std::int32_t>(tracks, 8, 0);
    Put<std::int32_t>(tracks, 4 * 48 + 8, 1);
    Frame();
    EXPECT_EQ(State(), PageState::Opening);
    // Track 4 still has a frame left, but it is now at item 1. Only its item 0 holds the page
    // back, so the next frame may go on.
    Put<std::int32_t>(tracks, 4 * 48, 1);
    // Set before the frame that leaves Opening, which does not use one up. The next two frames
    // take the two answers, and the one after finds the transition over.
    transitions = 2;
    Frame();
    EXPECT_EQ(State(), PageState::Entering);
    EXPECT_EQ(places[2].calls, 1u) << "the menu lost its focus";
    Frame();
    Frame();
    EXPECT_EQ(State(), PageState::Entering) << "while the transition runs";
    Frame();
    EXPECT_EQ(State(), PageState::Settling);
    EXPECT_EQ(Take<std::int32_t>(menu, 0x10C), 6);
    // The header is element 5 of the layout, and its text is child 0.
    void* header = children.at({Address(layout), 5 * 16}) + 8;
    EXPECT_EQ(given.at(Address(header)), "orvane_gfx_header");
    const auto& row1 = GraphicsMenu::WidgetForTests(1);
    EXPECT_EQ(given.at(Address(row1.fields[2])),
              std::string("orvane_gfx_l_") + GraphicsMenu::RowName(0));
    EXPECT_EQ(row1.game[0x3D], 1) << "row 0 is selected";
    Frame();
    EXPECT_EQ(State(), PageState::Active);
    EXPECT_EQ(valid_seen.back(), 0);

    // Cancel without a change: back to the list with no save and no notice.
    Frame(Cancel);
    EXPECT_EQ(State(), PageState::Returning);
    EXPECT_EQ(dialog.calls, 0u);
    // One frame while the way back runs, one to arrive in the list.
    transitions = 1;
    Frame();
    Frame();
    EXPECT_EQ(State(), PageState::List);
    EXPECT_EQ(Take<std::int32_t>(controller, 0x08), 0);
    // The save is logged some time after the frame that asks for it, as the waiting loops in the
    // tests below allow for. Without this pause a needless save could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(LoggedContains("the graphics settings are saved"));
}

TEST_F(GraphicsMenuHooks, TheOpenPageWrapsTheSelectionAndChangesValues) {
    Open();
    // After the game's frame the value fields sit 56 higher; the highlighted row shows its
    // first value field, the others their second.
    const auto& row1 = GraphicsMenu::WidgetForTests(1);
    const auto& row2 = GraphicsMenu::WidgetForTests(2);
    for (const auto* w : {&row1, &row2}) {
        for (void* field : w->fields) {
            Put(field, 0x10, 1000.0f);
            Put(field, 0x14, 700.0f);
            Put<std::uint8_t>(field, 0x20, 1);
        }
    }
    Frame();
    // 700 - 56 = 644. Only the value fields move; the label, field 2, keeps its place.
    EXPECT_FLOAT_EQ(Take<float>(row1.fields[0], 0x14), 644.0f);
    EXPECT_FLOAT_EQ(Take<float>(row1.fields[2], 0x14), 700.0f);
    EXPECT_FLOAT_EQ(Take<float>(row1.fields[2], 0x10), 1000.0f);
    EXPECT_EQ(Take<std::uint8_t>(row1.fields[0], 0x20), 1);
    EXPECT_EQ(Take<std::uint8_t>(row1.fields[1], 0x20), 0);
    EXPECT_EQ(Take<std::uint8_t>(row2.fields[0], 0x20), 0);
    EXPECT_EQ(Take<std::uint8_t>(row2.fields[1], 0x20), 1);
    // Up from row 0: row 36 selected, rows 32 to 36 shown.
    Frame(0, 0, Up);
    auto view = GraphicsMenu::ViewForTests();
    // Going up from the first row wraps to the last of 37. Five rows fit, so the top becomes 36 -
    // 4 = 32 and row 36 lands on widget 5.
    EXPECT_EQ(view.selection.selected, 36);
    EXPECT_EQ(view.selection.top, 32);
    const auto& row5 = GraphicsMenu::WidgetForTests(5);
    EXPECT_EQ(given.at(Address(row5.fields[2])),
              std::string("orvane_gfx_l_") + GraphicsMenu::RowName(36));
    EXPECT_EQ(row5.game[0x3D], 1);
    EXPECT_EQ(GraphicsMenu::WidgetForTests(1).game[0x3D], 0);
    Frame(0, 0, Down);
    view = GraphicsMenu::ViewForTests();
    EXPECT_EQ(view.selection.selected, 0);
    EXPECT_EQ(view.selection.top, 0);
    // Both held: nothing.
    Frame(0, Up | Down, Up | Down);
    EXPECT_EQ(GraphicsMenu::ViewForTests().selection.selected, 0);

    // Held right on a row stops at its last value; a fresh press wraps.
    const int row = GraphicsMenu::FindRow("Anisotropic Filtering").value();
    for (int i = 0; i < row; ++i) {
        Frame(0, 0, Down);
    }
    ASSERT_EQ(GraphicsMenu::ViewForTests().selection.selected, row);
    const int n = GraphicsMenu::RowChoiceCount(row, *view.working);
    // Two presses more than there are values, so the end is reached and pushed against whatever
    // value the row started from.
    for (int i = 0; i < n + 2; ++i) {
        Frame(0, Right, Right);
    }
    // The view was taken before these presses, yet the new value shows, because working points to
    // the settings being edited and is not a copy of them.
    EXPECT_EQ(GraphicsMenu::RowIndex(row, *view.working), n - 1);
    Frame(Right, Right, Right);
    EXPECT_EQ(GraphicsMenu::RowIndex(row, *view.working), 0);
    // The shown value follows.
    const auto labels = GraphicsMenu::RowLabels(row, *view.working);
    const int top = GraphicsMenu::ViewForTests().selection.top;
    // Widget 0 is the row in the list, so the page's rows start at 1: a row shows on widget 1 +
    // row - top.
    const auto& shown = GraphicsMenu::WidgetForTests(1 + row - top);
    EXPECT_EQ(given.at(Address(shown.fields[0])), "orvane_gfx_v1_" + labels[0]);
}

TEST_F(GraphicsMenuHooks, LeavingWithARestartChangeShowsTheNoticeThenCloses) {
    Open();
    // The fog's quality takes effect only at the next start.
    const int row = GraphicsMenu::FindRow("Volumetric Fog").value_or(-1);
    ASSERT_GE(row, 0);
    for (int i = 0; i < row; ++i) {
        Frame(0, 0, Down);
    }
    // Confirm moves the row to its next value, which is what makes the notice necessary.
    Frame(Confirm);
    Frame(GraphicsMenu::ButtonCloseAll);
    EXPECT_EQ(State(), PageState::Notice);
    EXPECT_EQ(dialog.calls, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(dialog.registers[0]), "orvane_gfx_restart");
    Frame();
    EXPECT_EQ(State(), PageState::Notice) << "while the dialog is open";
    // Answers the dialog. The page sees it on its next frame and closes then.
    Put<std::int32_t>(dialog_object, 16, 0);
    Frame();
    EXPECT_EQ(State(), PageState::Closed);
    EXPECT_EQ(close_menu.calls, 1u);
    EXPECT_EQ(static_cast<std::int32_t>(close_input.registers[1]), -1);
    EXPECT_EQ(Take<std::int32_t>(controller, 0x08), 5);
    EXPECT_EQ(controller[0x30], 0);
    EXPECT_EQ(menu[0x108], 1);
    // Waits up to one second (100 times 10 ms) for the save and stops as soon as it is logged.
    for (int i = 0; i < 100 && !LoggedContains("the graphics settings are saved"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(LoggedContains("Orvane: the graphics settings are saved"));
}

TEST_F(GraphicsMenuHooks, ALiveChangeIsSavedWithoutANotice) {
    Open();
    const int row = GraphicsMenu::FindRow("Bloom").value_or(-1);
    ASSERT_GE(row, 0);
    for (int i = 0; i < row; ++i) {
        Frame(0, 0, Down);
    }
    // Read as a plain value before the change. The settings carry over from whatever ran before,
    // so the test compares with this and not with a fixed default.
    const bool before = GraphicsMenu::ViewForTests().working->bloom;
    Frame(Confirm);
    Frame(Cancel);
    EXPECT_EQ(State(), PageState::Returning);
    EXPECT_EQ(dialog.calls, 0u);
    for (int i = 0; i < 100 && !LoggedContains("the graphics settings are saved"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Settings::Get().bloom, !before);
}

TEST_F(GraphicsMenuHooks, ARestartChangeUndoneShowsNoNotice) {
    Open();
    const int row = GraphicsMenu::FindRow("Volumetric Fog").value_or(-1);
    ASSERT_GE(row, 0);
    for (int i = 0; i < row; ++i) {
        Frame(0, 0, Down);
    }
    const int n = GraphicsMenu::RowChoiceCount(row, *GraphicsMenu::ViewForTests().working);
    // As many presses as there are values lead once around, back to the starting one: with three
    // values, three presses. The notice therefore depends on the values at leaving and not on
    // whether a button was pressed.
    for (int i = 0; i < n; ++i) {
        Frame(Confirm);
    }
    Frame(Cancel);
    EXPECT_EQ(State(), PageState::Returning);
    EXPECT_EQ(dialog.calls, 0u);
}

TEST_F(GraphicsMenuHooks, ClosingGivesTheRowsBackAndTheElementUpdateReachesThem) {
    Open();
    // The exit rows' element update, given the element of the menu's first row, runs the page
    // rows' elements on the detail page.
    std::array<GameCall, 9> exit_places;
    // Stops one short: the last place is written by hand below, its six expected bytes followed
    // directly by the four in back.
    for (std::size_t i = 0; i + 1 < ExitRows::kPlaces.size(); ++i) {
        game.GameFunction(ExitRows::kPlaces[i], &exit_places[i]);
    }
    std::uint8_t* last = game.Bytes(ExitRows::kPlaces[8].address);
    std::memcpy(last, ExitRows::kPlaces[8].expected.data(), 6);
    const std::uint8_t back[] = {0x41, 0x5E, 0x5D, 0xC3};
    std::memcpy(last + 6, back, sizeof(back));
    ASSERT_TRUE(ExitRows::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    const auto element_update = [&](void* element) {
        CallSetup setup{};
        setup.target = ExitRows::kPlaces[3].address;
        setup.arguments[0] = Address(element);
        setup.arguments[1] = 7;
        game.Call(setup);
    };
    element_update(arena.Take(0x10));
    EXPECT_EQ(exit_places[3].calls, 1u) << "another element: the game's update alone";
    element_update(Take<void*>(GameRow(0), 0x10));
    // One call from before, the game's update of the menu row itself and one for each of the
    // page's five rows: 1 + 1 + 5 = 7. The page's rows come after the game's own, the fifth last,
    // and get the same second argument.
    EXPECT_EQ(exit_places[3].calls, 7u);
    EXPECT_EQ(exit_places[3].registers[0], Address(ElementOf(5)));
    EXPECT_EQ(exit_places[3].registers[1], 7u);
    // Done here because TearDown does not reset the exit rows, and exit_places goes away with this
    // test.
    ExitRows::ResetForTests();

    // One row still loading when the menu closes: kept, and the page stays off.
    Put<std::int32_t>(GraphicsMenu::WidgetForTests(4).game, 0x38, 1);
    CallSetup setup{};
    setup.target = GraphicsMenu::kPlaces[3].address;
    setup.arguments[0] = Address(menu);
    game.Call(setup);
    EXPECT_EQ(places[3].calls, 1u);
    // Five of six: widget 4 is held back. Its memory is still in use, so the page is marked failed
    // and makes no new rows over it.
    EXPECT_EQ(release.calls, 5u);
    EXPECT_TRUE(GraphicsMenu::WidgetForTests(4).loaded);
    EXPECT_FALSE(GraphicsMenu::WidgetForTests(1).loaded);
    const auto view = GraphicsMenu::ViewForTests();
    EXPECT_TRUE(view.failed);
    EXPECT_EQ(view.menu, nullptr);
    EXPECT_EQ(view.state, PageState::List);
    EXPECT_EQ(give_back.calls, 3u) << "the sliders are given back too";
    EXPECT_FALSE(PageSliders::ViewForTests(3, 0).made);
}

TEST_F(GraphicsMenuHooks, MenusWithoutTheirObjectsAreSkipped) {
    // No layout: the rows are made but not placed, and the page stays out of the frame.
    Put<std::uint64_t>(menu, 0, 0);
    // End equal to begin is an empty list, so there is no first game row to take y from.
    Put<std::uint64_t>(menu, 0xF8, Address(rows));
    EXPECT_EQ(Place(), 1u);
    EXPECT_FLOAT_EQ(Take<float>(GraphicsMenu::WidgetForTests(0).game, 0x44), 0.0f)
        << "no rows: at y 0";
    EXPECT_EQ(Take<std::uint64_t>(Movie(0), 0xB0), 0u);
    GraphicsMenu::WidgetForTests(0).game[0x3D] = 1;
    // The row is highlighted and confirm is pressed, yet the state stays List because the row was
    // never placed.
    Frame(Confirm);
    EXPECT_EQ(State(), PageState::List);
    // Rows whose end lies before their begin.
    Put<std::uint64_t>(menu, 0xF8, Address(rows) - 8);
    EXPECT_TRUE(GraphicsMenu::MenuRows(menu).empty());
    // The layout back: placed on the next call. Then no pad state: no input, the game's frame.
    Put<std::uint64_t>(menu, 0, Address(layout));
    // Rows made earlier are kept and only the placing is made up for, even though the row list is
    // still malformed here.
    EXPECT_EQ(Place(), 1u);
    EXPECT_NE(Take<std::uint64_t>(Movie(0), 0xB0), 0u);
    Put(game.Bytes(InputCell), 0, std::uint64_t{0});
    const auto before = places[1].calls;
    Frame(Confirm);
    EXPECT_EQ(State(), PageState::List);
    EXPECT_EQ(places[1].calls, before + 1);
    // A layout claiming more elements than it has: looked through within its bound.
    Put<std::uint32_t>(layout, 0xC8, 0x8CDE0001);
    // The id is not in the layout, so the search runs to its own limit and not to the claimed
    // count.
    EXPECT_EQ(MenuText::FindElement(layout, 0x12345678), MenuText::NoRow);
    EXPECT_EQ(MenuText::FindElement(nullptr, RowElement), MenuText::NoRow);
}

} // namespace
