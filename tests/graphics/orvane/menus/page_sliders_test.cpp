/*
 * Drives the page sliders through a synthetic System Menu, with recorders standing where the
 * game's functions would be. SetUp builds the menu and its rows, installs the hooks, then makes
 * and arranges the sliders, in that order. A test then runs a page through its patched entry with
 * a chosen state and pad input, and looks at the rows' bytes, the cues and whether the game's page
 * still saw the input. PageSliders and the settings are shared state, so the fixture resets the
 * first around each test and sets the slider settings anew.
 */
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/fixes/low_energy_alert.h"
#include "graphics/orvane/fixes/special_cameras.h"
#include "graphics/orvane/game_code.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/page_sliders.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"

namespace PageSlidersFile {

namespace {

using namespace Orvane;
using OrvaneTest::Address;
using OrvaneTest::Arena;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::Put;
using OrvaneTest::SyntheticGame;
using OrvaneTest::Take;

// Recorders sit here in slots of 0x200 bytes. The ten functions reached by a jump end at 0x1400,
// well below the class functions that start at 0x4000.
constexpr std::uint64_t AwayCode = 0x1D28000;
// Two bits, 26 and 11. The four direction masks share no bit, so joining two of them holds both
// directions without touching a third.
constexpr std::uint32_t Increase = 0x4000800;
constexpr std::uint32_t Decrease = 0x2002000;
constexpr std::uint32_t Up = 0x800400;
constexpr std::uint32_t Down = 0x1001000;
// The rows' selected and shown bytes, as the synthetic class functions keep them.
constexpr std::uint64_t SelectedAt = 0x40;
constexpr std::uint64_t ShownAt = 0x41;

// The System Menu with the Camera Configuration page's seven rows and the Sound page's six,
// each row of a class whose show, select and is-selected functions keep bytes of the row.
class PageSlidersTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        PageSliders::ResetForTests();
        // The page functions must be in place before Install, which checks their bytes and then
        // patches them.
        for (std::size_t i = 0; i < PageSliders::kPlaces.size(); ++i) {
            game.GameFunction(PageSliders::kPlaces[i], &pages[i]);
        }
        int away = 0;
        for (auto [address, call] : {std::pair{std::uint64_t{0x17F56F0}, &take},
                                     {0x17F56B0, &free_block},
                                     {0x1394DF0, &create},
                                     {0x13DB4A0, &parameter},
                                     {0x13DB1A0, &parameter_value},
                                     {0x13E10F0, &link},
                                     {0x1313390, &loaded},
                                     {0x1313650, &give_back},
                                     {0x13DF9D0, &lay_out},
                                     {0x14E0EA0, &cue},
                                     {AwayCode + 0x4000, &update},
                                     {AwayCode + 0x4200, &show},
                                     {AwayCode + 0x4400, &select},
                                     {AwayCode + 0x4600, &selected}}) {
            // The class functions are reached through the class tables, so their recorders need no
            // jump from a game address.
            if (address >= AwayCode) {
                game.GameFunction(address, call);
                continue;
            }
            const std::uint64_t at = AwayCode + 0x200 * away++;
            game.GameFunction(at, call);
            std::uint8_t* jump = game.Bytes(address);
            jump[0] = 0xE9;
            // The distance counts from the end of the five-byte jump. For the first function it is
            // 0x1D28000 - (0x17F56F0 + 5) = 0x53290B.
            Put<std::int32_t>(jump, 1, static_cast<std::int32_t>(at - (address + 5)));
        }
        // The block is handed back through the pointer in the second argument, not as the return
        // value.
        take.answer = [this](GameCall& call) {
            Put(reinterpret_cast<void*>(call.registers[1]), 0, Address(arena.Take(32)));
            return std::uint64_t{0};
        };
        // Here the result goes through the first argument, and each call gives a new row list with
        // its own widget.
        create.answer = [this](GameCall& call) {
            Put(reinterpret_cast<void*>(call.registers[0]), 0, Address(MakeRowList()));
            return std::uint64_t{0};
        };
        // Marks the slider as loaded at once by writing 2 at 0x38, so that RowsReady can hold
        // straight after MakeRows.
        loaded.answer = [](GameCall& call) {
            Put<std::int32_t>(reinterpret_cast<void*>(call.registers[0]), 0x38, 2);
            return std::uint64_t{0};
        };
        show.answer = [](GameCall& call) {
            Put<std::uint8_t>(reinterpret_cast<void*>(call.registers[0]), ShownAt,
                              static_cast<std::uint8_t>(call.registers[1]));
            return std::uint64_t{0};
        };
        select.answer = [](GameCall& call) {
            Put<std::uint8_t>(reinterpret_cast<void*>(call.registers[0]), SelectedAt,
                              static_cast<std::uint8_t>(call.registers[1]));
            return std::uint64_t{0};
        };
        selected.answer = [](GameCall& call) {
            return std::uint64_t{
                Take<std::uint8_t>(reinterpret_cast<void*>(call.registers[0]), SelectedAt)};
        };
        cue.answer = [this](GameCall& call) {
            cues.push_back(static_cast<std::uint32_t>(call.registers[0]));
            return std::uint64_t{0};
        };
        // The class tables: the game rows' in the arena, the sliders' at the game's address.
        classes = arena.Take(0x40);
        // Both tables get the same four functions, so the tests can read the selected and shown
        // bytes of game rows and sliders alike.
        for (std::uint8_t* table : {classes, game.Bytes(0x1AE8370)}) {
            Put(table, 0x10, game.Running(AwayCode + 0x4000));
            Put(table, 0x28, game.Running(AwayCode + 0x4200));
            Put(table, 0x30, game.Running(AwayCode + 0x4400));
            Put(table, 0x38, game.Running(AwayCode + 0x4600));
        }
        Put(game.Bytes(0x1CDF970), 0, std::uint64_t{0xA110C});
        // Bits 5 and 6 for confirm and cancel lie in none of the direction masks, so a direction
        // never counts as either button.
        Put<std::int32_t>(game.Bytes(0x1C81B70), 0, 5);
        Put<std::int32_t>(game.Bytes(0x1C81B74), 0, 6);
        auto* input = arena.Take(0x100);
        pad = arena.Take(0x200);
        // The pad is found through two pointers, from the game cell to the input object and from
        // there to the pad.
        Put(input, 0xD0, Address(pad));
        Put(game.Bytes(0x1EEE178), 0, Address(input));
        page = arena.Take(0x20);

        menu = arena.Take(0x200);
        for (auto [field, count, rows] :
             {std::tuple{0x90, 7, &camera_rows}, std::tuple{0xB0, 6, &sound_rows}}) {
            auto* array = arena.Take<std::uint64_t>(8 * count);
            for (int i = 0; i < count; ++i) {
                auto* row = arena.Take(0x50);
                Put(row, 0, Address(classes));
                Put(row, 0x10, Address(MakeRowList()));
                // Each row's place, 0.5 apart downwards.
                auto* anchor = arena.Take(0x100);
                Put(anchor, 0xB0, -3.0f);
                // Row 0 is at 2.0 and row 6 at -1.0, so every place has its own height.
                Put(anchor, 0xB4, 2.0f - 0.5f * static_cast<float>(i));
                Put(anchor, 0xC8, 0.75f);
                // The anchor hangs on the widget of the row's list and not on the row. A row can
                // therefore change its place by having this pointer replaced, which is what
                // AnchorOf detects.
                Put(Take<void*>(Take<void*>(row, 0x10), 0), 0xB0, Address(anchor));
                array[i] = Address(row);
                rows->push_back(row);
            }
            Put(menu, static_cast<std::uint64_t>(field), Address(array));
        }
        Put(game.Bytes(0x1EEE210), 0, Address(menu));
        // Set before MakeRows, which takes the sliders' first values from the settings.
        Settings::Change([](Settings::Values& v) {
            v.special_attack_camera_sensitivity = 200;
            v.panther_camera_sensitivity = 100;
            v.low_energy_alert_volume = 50;
        });
        // A fatal failure in SetUp keeps the test body from running, so no test works with sliders
        // that were not made.
        ASSERT_TRUE(PageSliders::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
        PageSliders::MakeRows(menu);
        ASSERT_TRUE(PageSliders::RowsReady());
        PageSliders::Arrange(menu);
    }
    // Runs while the image still exists, as the views hold pointers to rows inside it.
    void TearDown() override {
        PageSliders::ResetForTests();
        MenuText::SetGame(nullptr);
        LoggedTest::TearDown();
    }
    // A row list whose first word is its widget.
    std::uint8_t* MakeRowList() {
        auto* list = arena.Take(0x40);
        Put(list, 0, Address(arena.Take(0x100)));
        return list;
    }
    // Takes the menu's page number, 3 or 4, while Call takes the index 0 or 1 of the hooked place.
    std::uint8_t* Slider(int page_number, std::size_t i) {
        return static_cast<std::uint8_t*>(PageSliders::ViewForTests(page_number, i).row);
    }
    void* AnchorOf(const void* row) {
        return Take<void*>(Take<void*>(Take<void*>(row, 0x10), 0), 0xB0);
    }
    // One call of the page's function in page state `state`; the game's page leaves `after`.
    void Call(int which, std::int32_t state, std::uint32_t pressed = 0, std::uint32_t held = 0,
              std::uint32_t repeat = 0, std::int32_t after = -1) {
        Put<std::int32_t>(menu, 0x10C, which == 0 ? 3 : 4);
        Put(page, 0x08, state);
        Put(pad, 0x08, pressed);
        Put(pad, 0x0C, held);
        Put(pad, 0x80, repeat);
        // Set to 1 before each call. A slider that uses the input clears it before the game's page
        // runs, so seen_input ends in 0 for a move taken over and in 1 for one left to the game.
        pad[0x18C] = 1;
        // Runs inside the hooked call, where the game's page would: it notes the input byte first
        // and then leaves the new state. The default of -1 keeps the state as it was.
        pages[which].answer = [this, after](GameCall&) {
            seen_input.push_back(pad[0x18C]);
            if (after >= 0) {
                Put(page, 0x08, after);
            }
            return std::uint64_t{0};
        };
        CallSetup setup{};
        // Enters at the patched address, so the hook runs first and the recorder is reached only
        // through it.
        setup.target = PageSliders::kPlaces[which].address;
        setup.arguments[0] = Address(page);
        game.Call(setup);
    }
    bool Selected(const void* row) {
        return Take<std::uint8_t>(row, SelectedAt) != 0;
    }
    std::uint32_t Value(int page_number, std::size_t i) {
        return Take<std::uint32_t>(Slider(page_number, i), 0x3C);
    }

    SyntheticGame game;
    // Built from the game, so it must be declared after it.
    Arena arena{game};
    std::array<GameCall, 2> pages;
    GameCall take, free_block, create, parameter, parameter_value, link, loaded, give_back, lay_out,
        cue, update, show, select, selected;
    std::vector<std::uint8_t*> camera_rows;
    std::vector<std::uint8_t*> sound_rows;
    std::vector<std::uint32_t> cues;
    std::vector<std::uint8_t> seen_input;
    std::uint8_t* classes = nullptr;
    std::uint8_t* pad = nullptr;
    std::uint8_t* page = nullptr;
    std::uint8_t* menu = nullptr;
};

TEST_F(PageSlidersTest, SlidersAreMadeFromTheSettingsAndWaitInTheLastPlace) {
    EXPECT_EQ(Value(3, 0), 100u) << "200 in steps of 2";
    EXPECT_EQ(Value(3, 1), 50u);
    EXPECT_EQ(Value(4, 0), 50u);
    EXPECT_EQ(Take<std::uint32_t>(Slider(3, 0), 0x48), 100u);
    EXPECT_EQ(Take<std::uint64_t>(Slider(3, 0), 0), game.Running(0x1AE8370));
    // The recorder keeps the registers of its last call, so this is the label of the slider made
    // last.
    EXPECT_STREQ(reinterpret_cast<const char*>(parameter.registers[2]),
                 "orvane_gfx_slider_Low Energy Alert");
    // One block is given back for each of the three sliders.
    EXPECT_EQ(free_block.calls, 3u);
    // Camera Configuration's sliders wait in the place of game row 6, hidden.
    EXPECT_EQ(AnchorOf(Slider(3, 0)), AnchorOf(camera_rows[6]));
    EXPECT_EQ(Take<std::uint8_t>(Slider(3, 1), ShownAt), 0);
    // Sound's in the place of game row 5, its last list row.
    EXPECT_EQ(AnchorOf(Slider(4, 0)), AnchorOf(sound_rows[5]));
}

// The list is game rows 5 and 6 followed by the two sliders, four entries in two visible places.
// With the first slider selected, entries 1 and 2 show; with the second, entries 2 and 3. One more
// step down leaves the list for row 4.
TEST_F(PageSlidersTest, MovesAcrossTheCameraListScrollItAndLeaveIt) {
    Call(0, 0);
    // Selects the row by its byte, as the recorders do not move the selection themselves.
    camera_rows[6][SelectedAt] = 1;
    Call(0, 2, 0, Down, Down);
    EXPECT_TRUE(Selected(Slider(3, 0)));
    EXPECT_FALSE(Selected(camera_rows[6]));
    EXPECT_EQ(PageSliders::ViewForTests(3, 0).first_visible, 1) << "scrolled by one place";
    // Row 6 has moved up into the place of row 5, which is now hidden, and its own place is free
    // for the slider.
    EXPECT_EQ(AnchorOf(camera_rows[6]), AnchorOf(camera_rows[5]));
    EXPECT_EQ(Take<std::uint8_t>(camera_rows[5], ShownAt), 0);
    EXPECT_EQ(Take<std::uint8_t>(Slider(3, 0), ShownAt), 1);
    EXPECT_EQ(seen_input.back(), 0) << "the page did not see the move";
    EXPECT_EQ(cues.back(), 0x33F3F50Eu);
    Call(0, 2, 0, Down, Down);
    EXPECT_TRUE(Selected(Slider(3, 1)));
    EXPECT_EQ(PageSliders::ViewForTests(3, 0).first_visible, 2);
    Call(0, 2, 0, Down, Down);
    EXPECT_TRUE(Selected(camera_rows[4])) << "out of the list to the row below";
    EXPECT_FALSE(Selected(Slider(3, 1)));
    // From the rows above, back into the list at its top.
    camera_rows[4][SelectedAt] = 0;
    camera_rows[3][SelectedAt] = 1;
    Call(0, 2, 0, Down, Down);
    EXPECT_EQ(PageSliders::ViewForTests(3, 0).first_visible, 0);
    // The hook only scrolls the list back to its top here. It leaves the selection and the input
    // alone, so the game's page can make the move itself.
    EXPECT_TRUE(Selected(camera_rows[3])) << "game row 5 is the game's to select";
    EXPECT_EQ(seen_input.back(), 1);
}

TEST_F(PageSlidersTest, StepsWrapOnAPressAndDoubleWhenHeldLong) {
    Call(0, 0);
    camera_rows[6][SelectedAt] = 1;
    Call(0, 2, 0, Down, Down);
    ASSERT_TRUE(Selected(Slider(3, 0)));
    Put<std::uint32_t>(Slider(3, 0), 0x3C, 100);
    Call(0, 2, Increase, Increase, Increase);
    EXPECT_EQ(Value(3, 0), 0u) << "a first press at 100 wraps";
    // The factor is the slider's value divided by 50: 0 gives 0, 49 gives 0.98 and 50 gives 1.
    EXPECT_FLOAT_EQ(SpecialCamerasDetail::FactorA(), 0.0f) << "applied at once";
    Put<std::uint32_t>(Slider(3, 0), 0x3C, 99);
    // No press is passed, only the held and repeated direction: the first call goes from 99 to 100
    // and the other four must stay there instead of wrapping.
    for (int i = 0; i < 5; ++i) {
        Call(0, 2, 0, Increase, Increase);
    }
    EXPECT_EQ(Value(3, 0), 100u) << "held, it stops at the end";
    // Let go, then a fresh press at the end wraps again.
    Call(0, 2);
    Call(0, 2, Increase, Increase, Increase);
    EXPECT_EQ(Value(3, 0), 0u);

    Put<std::uint32_t>(Slider(3, 0), 0x3C, 60);
    // A call without input ends the earlier hold, so the nine calls below count from zero and take
    // 60 down to 51 in single steps.
    Call(0, 2);
    for (int i = 0; i < 9; ++i) {
        Call(0, 2, 0, Decrease, Decrease);
    }
    EXPECT_EQ(Value(3, 0), 51u);
    EXPECT_NE(Take<std::uint32_t>(pad, 0x84), 2u);
    Call(0, 2, 0, Decrease, Decrease);
    EXPECT_EQ(Value(3, 0), 49u) << "the tenth held call steps by 2";
    EXPECT_EQ(Take<std::uint32_t>(pad, 0x84), 2u);
    EXPECT_FLOAT_EQ(SpecialCamerasDetail::FactorA(), 0.98f);
    // Both directions held: nothing.
    Call(0, 2, 0, Increase | Decrease, Increase | Decrease);
    EXPECT_EQ(Value(3, 0), 49u);
}

TEST_F(PageSlidersTest, AResetSetsFiftyAndLeavingSavesOnce) {
    Call(0, 0);
    // The game's page leaves state 3, which the slider code takes as a reset: both values become
    // 50 whatever they were.
    Call(0, 2, 0, 0, 0, 3);
    EXPECT_EQ(Value(3, 0), 50u);
    EXPECT_EQ(Value(3, 1), 50u);
    EXPECT_FLOAT_EQ(SpecialCamerasDetail::FactorA(), 1.0f);
    Call(0, 2, 0, 0, 0, 4);
    // The save is logged from another thread, so the test polls for it, for about a second at
    // most.
    for (int i = 0; i < 200 && !LoggedContains("page's sliders are saved"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(
        LoggedCount("Orvane: the settings of the Camera Configuration page's sliders are saved"),
        1u);
    // The setting is twice the slider's value, so 50 is stored as 100.
    EXPECT_EQ(Settings::Get().special_attack_camera_sensitivity, 100u);
    // Opened again and left unchanged: no save.
    Call(0, 0);
    Call(0, 2, 0, 0, 0, 4);
    // Gives an unwanted second save time to reach the log before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(LoggedCount("page's sliders are saved"), 1u);
}

TEST_F(PageSlidersTest, OnlyTheNewestSaveWrites) {
    // An older job already started while the settings are busy; a newer save comes before it
    // gets the lock.
    std::thread job;
    // Starts as true, so the false expected later must come from RunSave.
    bool older_ran = true;
    Settings::Change([&](Settings::Values& v) {
        v.low_energy_alert_volume = 70;
        // The number is taken here and not in the thread, so it is certain to be older than the
        // next one. The thread copies it because this local ends with the lambda while the job
        // still runs.
        const std::uint64_t generation = PageSliders::NextSaveGeneration(4);
        job = std::thread([&, generation] {
            older_ran = PageSliders::RunSave(4, {20, 0}, generation);
        });
        // Gives the job time to start and wait for the settings, which stay locked until this
        // function returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PageSliders::NextSaveGeneration(4);
    });
    // The job must have ended before older_ran and the settings are read.
    job.join();
    EXPECT_FALSE(older_ran);
    // The volume is still the 70 set under the lock, so the older save's 20 was not written.
    EXPECT_EQ(Settings::Get().low_energy_alert_volume, 70u);
    const std::uint64_t newest = PageSliders::NextSaveGeneration(4);
    EXPECT_TRUE(PageSliders::RunSave(4, {30, 0}, newest));
    EXPECT_EQ(Settings::Get().low_energy_alert_volume, 30u);
}

TEST_F(PageSlidersTest, UpFromTheSoundSliderLeavesToTheRowAbove) {
    Call(1, 0);
    PageSliders::EnterPage(menu, 0);
    EXPECT_TRUE(Selected(Slider(4, 0))) << "a page whose list begins with a slider selects it";
    // A step reaches the alert's volume at once.
    Call(1, 2, Increase, Increase, Increase);
    EXPECT_EQ(Value(4, 0), 51u);
    EXPECT_FLOAT_EQ(LowEnergyAlertDetail::Volume(), 51.0f / 50.0f);
    Call(1, 2, 0, Up, Up);
    // Rows 3 to 5 are passed over, since they belong to the list whose first entry is the slider.
    EXPECT_TRUE(Selected(sound_rows[2]));
    EXPECT_FALSE(Selected(Slider(4, 0)));
    EXPECT_EQ(cues.back(), 0xDA16C583u);
}

TEST_F(PageSlidersTest, ClosingGivesLoadedSlidersBackAndKeepsLoadingOnes) {
    // Sets the Sound slider back from 2, loaded, to 1, still loading. Close must then give back
    // only the two Camera Configuration sliders and keep this one.
    Put<std::int32_t>(Slider(4, 0), 0x38, 1);
    PageSliders::Close(menu);
    EXPECT_EQ(give_back.calls, 2u);
    EXPECT_FALSE(PageSliders::ViewForTests(3, 0).made);
    EXPECT_TRUE(PageSliders::ViewForTests(4, 0).made);
    // Turned off: nothing is made for the next menu, and the pages run as the game's.
    PageSliders::MakeRows(menu);
    // Still the three calls from SetUp, so MakeRows made nothing new.
    EXPECT_EQ(create.calls, 3u);
    Call(0, 2, 0, Down, Down);
    EXPECT_EQ(seen_input.back(), 1);
}

TEST_F(PageSlidersTest, APageThatDiffersRunsUnchanged) {
    PageSliders::ResetForTests();
    // The first Install has patched these bytes, so the expected code is put back before Install
    // can compare it again.
    for (const Hooks::Place& place : PageSliders::kPlaces) {
        std::memcpy(game.Bytes(place.address), place.expected.data(), place.length);
    }
    // Changes the sixth byte, just beyond the length of a five-byte jump, so the comparison has to
    // cover more than the bytes a jump would replace.
    game.Bytes(PageSliders::kPlaces[1].address)[5] = 0x56;
    EXPECT_FALSE(PageSliders::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the Sound page is not the expected code"));
    // Install reports failure for the Sound page but still hooks the Camera Configuration page, so
    // each page stands on its own and only the hooked one gets sliders.
    EXPECT_EQ(game.Bytes(PageSliders::kPlaces[0].address)[0], 0xE9);
    PageSliders::MakeRows(menu);
    EXPECT_TRUE(PageSliders::ViewForTests(3, 0).made);
    EXPECT_FALSE(PageSliders::ViewForTests(4, 0).made);
}

} // namespace

} // namespace PageSlidersFile
