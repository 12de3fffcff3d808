/*
 * Checks the Exit to Desktop rows against a synthetic game whose functions are recorders and whose
 * globals and objects are laid out by hand in memory. The fixture puts the recorders in place
 * first, then installs the hooks over nine of them. Tests call the hook entry points, mostly
 * directly, and compare the recorded calls with the bytes left in rows, pages and the pad. Dialog
 * answers are given by writing to the dialog object. The added rows are shared state that outlives
 * a test, so they are reset around each one.
 */
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/game_code.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace ExitRowsFile {

namespace {

using namespace Orvane;
using OrvaneTest::Arena;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

// Addresses of the game's globals. SetUp fills each one with a number or with a pointer to an
// object built by the fixture.
constexpr std::uint64_t ConfirmCell = 0x1C81B70;
constexpr std::uint64_t CancelCell = 0x1C81B74;
constexpr std::uint64_t DialogCell = 0x1EED678;
constexpr std::uint64_t InputCell = 0x1EEE178;
constexpr std::uint64_t RegistryCell = 0x1EE2C88;
constexpr std::uint64_t AllocatorCell = 0x1CDF970;
// Spots where the fixture puts recorders that cannot stand at the function's own address; short
// jumps lead to them.
constexpr std::uint64_t LockAway = 0x1D10000;
constexpr std::uint64_t InputRecorder = 0x1D11000;
// The cells hold bit numbers, not masks: SetUp writes 5 and 6 there, which match 1u << 5 and 1u <<
// 6 here.
constexpr std::uint32_t Confirm = 1u << 5;
constexpr std::uint32_t Cancel = 1u << 6;
// Each direction is a pair of bits in the pad's direction word, and the tests press both bits
// together.
constexpr std::uint32_t Up = 0x800400;
constexpr std::uint32_t Down = 0x1001000;

using OrvaneTest::Address;
using OrvaneTest::Put;
using OrvaneTest::Take;

// One of the game's rows: storage, element, widget and layout.
struct GameRow {
    // The four pointers form a chain: storage leads to the element, the element to the widget and
    // the widget to its layout.
    std::uint8_t* storage;
    std::uint8_t* element;
    std::uint8_t* widget;
    std::uint8_t* layout;
    // The tests use 2 for a row that is open and can be moved onto, and 5 for one that has closed.
    void SetState(std::int32_t state) {
        Put(storage, 0x18, state);
    }
    // The byte at 0x1C is the focus flag; the title menu's chosen flag is the byte after it.
    void SetFocus(bool on) {
        storage[0x1C] = on ? 1 : 0;
    }
};

class ExitRowsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        ExitRows::ResetForTests();
        GraphicsMenu::ResetTextsForTests();
        // Stops one short of the end, because the ninth place, the pad input, gets a hand-built
        // body below.
        for (std::size_t i = 0; i + 1 < ExitRows::kPlaces.size(); ++i) {
            game.GameFunction(ExitRows::kPlaces[i], &places[i]);
        }
        // The pad input's r14 prologue, undone, then a jump to its recorder.
        game.GameFunction(InputRecorder, &places[8]);
        // The hook moves the first bytes of the place elsewhere and runs them there, so they must
        // be the real prologue. What follows pops r14 and rbp again, so the recorder starts with
        // the stack as the caller left it.
        std::uint8_t* input_place = game.Bytes(ExitRows::kPlaces[8].address);
        std::memcpy(input_place, ExitRows::kPlaces[8].expected.data(), 6);
        const std::uint8_t undo[] = {0x41, 0x5E, 0x5D, 0xE9};
        std::memcpy(input_place + 6, undo, 4);
        // A jump counts from its own end. The six prologue bytes and four more put the
        // displacement at offset 10, and its four bytes end at 14, hence address + 14.
        Put<std::int32_t>(
            input_place, 10,
            static_cast<std::int32_t>(InputRecorder - (ExitRows::kPlaces[8].address + 14)));
        // Plays the game's text lookup: it notes the id asked for, answers null for the one in
        // missing, and otherwise hands out one lasting record per id.
        places[0].answer = [this](GameCall& call) -> std::uint64_t {
            const std::string id = reinterpret_cast<const char*>(call.registers[1]);
            asked.push_back(id);
            if (missing == id) {
                return 0;
            }
            // The lookup inserts the id before the size is read below, so the first record carries
            // 1 in byte 8, the second 2, and so on. Map entries do not move, so the addresses
            // handed to the hooks stay good while other ids are added.
            auto& record = records[id];
            if (record.empty()) {
                record.assign(32, 0);
                record[8] = static_cast<std::uint8_t>(records.size());
            }
            return Address(record.data());
        };
        // The game's add-row builds the row: an element with a widget and a track list, and an
        // entry in the row registry.
        places[1].answer = [this](GameCall& call) -> std::uint64_t {
            auto* storage = reinterpret_cast<std::uint8_t*>(call.registers[0]);
            added.push_back(
                {storage, reinterpret_cast<const char*>(call.registers[2]), call.Float(0)});
            // Every add is recorded, but only the two added rows get an element and a registry
            // entry; the page's own rows need neither here.
            if (storage == ExitRows::SaveLoadRow().storage ||
                storage == ExitRows::TitleRow().storage) {
                GameRow r = MakeRow();
                Put(storage, 0, Address(r.element));
                Put<std::uint32_t>(storage, 0x0C, 0x8CDE0001);
                // The registry keeps a pointer past its last row at 0x10: the new row is written
                // there and the pointer moves on by one entry.
                auto* end = reinterpret_cast<std::uint64_t*>(Take<std::uint64_t>(registry, 0x10));
                *end = Address(storage);
                Put(registry, 0x10, Address(end + 1));
            }
            return 0;
        };
        // Functions the hooks call, as against the places they redirect. Those without an answer
        // set below are only counted and have their arguments kept.
        for (auto [address, call] : {std::pair{0x150CBD0, &width},
                                     {0x1244920, &focus},
                                     {0x1244810, &open},
                                     {0x12F31E0, &choose},
                                     {0x14E0EA0, &cue},
                                     {0x11E09B0, &dialog},
                                     {0x13E0E20, &animate},
                                     {LockAway, &lock},
                                     {0x17F6010, &unlock},
                                     {0x1394ED0, &tear},
                                     {0x17F56B0, &free},
                                     {0x1395E30, &move},
                                     {0x13967A0, &find},
                                     {0x1390FB0, &text}}) {
            game.GameFunction(address, call);
        }
        // The registry's lock and unlock lie 16 bytes apart: the lock jumps to its recorder.
        std::uint8_t* jump = game.Bytes(0x17F6000);
        jump[0] = 0xE9;
        // Five bytes is the length of the jump itself: 0x1D10000 - 0x17F6005 gives a displacement
        // of 0x519FFB.
        Put<std::int32_t>(jump, 1, static_cast<std::int32_t>(LockAway - (0x17F6000 + 5)));
        // The measured width is returned through the pointer in the first argument. At 333 it is
        // wider than the 100 that SaveLoadAdd passes, so a raised width can be told from an
        // untouched one.
        width.answer = [](GameCall& call) {
            Put(reinterpret_cast<void*>(call.registers[0]), 0, 333.0f);
            return std::uint64_t{0};
        };
        cue.answer = [this](GameCall& call) {
            cues.push_back(static_cast<std::uint32_t>(call.registers[0]));
            return std::uint64_t{0};
        };
        // Does what the tests need of the game's focus call, writing the flag into the row;
        // otherwise a focus move would leave no trace in storage.
        focus.answer = [this](GameCall& call) {
            Put<std::uint8_t>(reinterpret_cast<void*>(call.registers[0]), 0x1C,
                              static_cast<std::uint8_t>(call.registers[1]));
            return std::uint64_t{0};
        };
        Put<std::int32_t>(game.Bytes(ConfirmCell), 0, 5);
        Put<std::int32_t>(game.Bytes(CancelCell), 0, 6);
        dialog_object = arena.Take(64);
        Put(game.Bytes(DialogCell), 0, Address(dialog_object));
        // The dialog's answer: -1 while it is still open, 0 for yes and 1 for no.
        Put<std::int32_t>(dialog_object, 16, -1);
        auto* input = arena.Take(0x100);
        pad = arena.Take(0x200);
        Put(input, 0xD0, Address(pad));
        Put(game.Bytes(InputCell), 0, Address(input));
        registry = arena.Take(0x40);
        // Sized once for the whole test, because the registry holds raw pointers into this buffer
        // and growing it would leave them dangling. Begin and end start out equal, which is an
        // empty list.
        registry_rows.assign(64, 0);
        given_rows = std::make_unique<::Test::GuestGiven>(registry_rows);
        Put(registry, 0x08, Address(registry_rows.data()));
        Put(registry, 0x10, Address(registry_rows.data()));
        Put(game.Bytes(RegistryCell), 0, Address(registry));
        // Only a recognisable value, which the tests look for as the first argument of the free
        // call.
        Put(game.Bytes(AllocatorCell), 0, std::uint64_t{0xA110C});
        // Has to follow the recorders: Install compares each place with its expected code and then
        // writes a jump over its start.
        ASSERT_TRUE(ExitRows::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
    }
    void TearDown() override {
        SDL_Quit();
        ExitRows::ResetForTests();
        // The synthetic game is destroyed with the fixture, so the menu text code must not keep
        // pointing at it.
        MenuText::SetGame(nullptr);
        LoggedTest::TearDown();
    }
    // Builds a row with the pointers and animation tracks that the hooks walk through. The memory
    // comes from the arena, so the row lasts as long as the fixture.
    GameRow MakeRow() {
        GameRow r{arena.Take(256), arena.Take(0x40), arena.Take(0x100), arena.Take(224)};
        Put(r.storage, 0, Address(r.element));
        Put(r.element, 0, Address(r.widget));
        Put(r.widget, 0xB0, Address(r.layout));
        // Four tracks of eight items.
        auto* tracks = arena.Take(4 * 48);
        auto* items = arena.Take<std::int32_t>(8 * 4);
        // Each track is 48 bytes: its number at 4, then the begin and end of its items at 16 and
        // 24. The four share one item list, so track t plays as 100 + t and item i as 10 + i;
        // track 1 with item 4 is recorded as 101 and 14.
        for (int t = 0; t < 4; ++t) {
            Put<std::uint32_t>(tracks, t * 48 + 4, 100 + t);
            Put(tracks, t * 48 + 16, Address(items));
            Put(tracks, t * 48 + 24, Address(items + 8));
        }
        for (int i = 0; i < 8; ++i) {
            items[i] = 10 + i;
        }
        Put(r.element, 0x18, Address(tracks));
        Put(r.element, 0x20, Address(tracks + 4 * 48));
        return r;
    }
    // Sets one frame of input: newly pressed buttons, directions, and the byte at 0x18C that marks
    // the input as present. Press(0, 0) releases the buttons but leaves that mark set.
    void Press(std::uint32_t pressed, std::uint32_t directions) {
        Put(pad, 0x08, pressed);
        Put(pad, 0x80, directions);
        pad[0x18C] = 1;
    }
    // Peeks without removing, so a quit event stays queued and is counted again by a later call.
    // It reports 16 at most.
    int QuitEvents() {
        SDL_PumpEvents();
        return SDL_PeepEvents(nullptr, 16, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT);
    }
    // Calls the hook as the page's build code would, with new storage for each row and a width
    // below the measured 333.
    void SaveLoadAdd(const char* id) {
        ExitRows::OnAddRow(arena.Take(256), parent, id, "second", 1, 1, 100.0f, 2.0f, 3.0f, 1);
    }

    // Must come before the arena, which is built from it.
    SyntheticGame game;
    Arena arena{game};
    std::array<GameCall, 9> places;
    GameCall width, focus, open, choose, cue, dialog, animate, lock, unlock, tear, free, move, find,
        text;
    std::map<std::string, std::vector<std::uint8_t>> records;
    std::vector<std::string> asked;
    std::string missing;
    struct Added {
        std::uint8_t* storage;
        std::string id;
        float width;
    };
    std::vector<Added> added;
    // Cue ids in the order played, so a test can check the latest or the whole list.
    std::vector<std::uint32_t> cues;
    std::vector<std::uint64_t> registry_rows;
    // The game's rows, written by the hooks.
    std::unique_ptr<::Test::GuestGiven> given_rows;
    std::uint8_t* registry = nullptr;
    std::uint8_t* dialog_object = nullptr;
    std::uint8_t* pad = nullptr;
    // The pad's pressed buttons as the game's own input handler found them, before the hook could
    // clear them.
    std::uint32_t seen = 0;
    // A made-up address: hooks may pass it on as the parent but cannot read through it.
    std::uint8_t* parent = reinterpret_cast<std::uint8_t*>(0x1234);
};

TEST_F(ExitRowsTest, InstallRedirectsTheNinePlacesAndStopsAtOneThatDiffers) {
    EXPECT_TRUE(LoggedContains("Orvane: the menus have an Exit to Desktop row"));
    for (const Hooks::Place& place : ExitRows::kPlaces) {
        EXPECT_EQ(game.Bytes(place.address)[0], 0xE9) << std::hex << place.address;
    }
    // The places back as they were, the fifth one other code: the first four go in again.
    for (const Hooks::Place& place : ExitRows::kPlaces) {
        std::memcpy(game.Bytes(place.address), place.expected.data(), place.length);
    }
    // One changed byte past the first is enough to make the fifth place differ, so the whole
    // expected stretch must be compared.
    game.Bytes(ExitRows::kPlaces[4].address)[5] = 0x56;
    EXPECT_FALSE(ExitRows::Install(game.Base(), game.Generator(), Hooks::StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: a menu function is not the expected code"));
    for (std::size_t i = 0; i < ExitRows::kPlaces.size(); ++i) {
        // The four places done before the mismatch keep their jumps, and the fifth and later ones
        // are left untouched.
        EXPECT_EQ(game.Bytes(ExitRows::kPlaces[i].address)[0] == 0xE9, i < 4) << i;
    }
}

TEST_F(ExitRowsTest, TextsAreRoutedByPrefixAndCached) {
    const void* ask = ExitRows::OnGameText(nullptr, "orvane_exit_ask");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"ui_menu_yesno_system_2"});
    // The finished record holds the text's length in the 16 bits at offset 2 and the text itself
    // from offset 28. The length is what bounds it, so the check does not lean on a terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(ask) + 28, Take<std::uint16_t>(ask, 2)),
              "Are you sure you want to quit to desktop?");
    EXPECT_EQ(ExitRows::OnGameText(nullptr, "orvane_exit_ask"), ask);
    EXPECT_EQ(asked.size(), 1u) << "the second lookup does not call the game";

    // The graphics page's ids, its null for ids it does not serve, and photo mode's fallback.
    asked.clear();
    EXPECT_NE(ExitRows::OnGameText(nullptr, "orvane_gfx_menu_1"), nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"ui_system_menu_1_1_6"});
    EXPECT_EQ(ExitRows::OnGameText(nullptr, "orvane_gfx_nothing"), nullptr);
    asked.clear();
    for (const char* id : {"orvane_exit_other", "orvane_photo_other", "ui_tt_menu_selects_07"}) {
        const void* answer = ExitRows::OnGameText(nullptr, id);
        // The game's own record comes back by address, not as a copy, even for an id that starts
        // with one of the prefixes served here.
        EXPECT_EQ(answer, records[id].data()) << id;
    }
    EXPECT_EQ(asked.size(), 3u);

    // A template the game lacks: null, tried again next time.
    missing = "ui_tt_menu_caption_02";
    // A failed lookup must not be cached, or the caption would stay null after the template turns
    // up.
    EXPECT_EQ(ExitRows::OnGameText(nullptr, "orvane_exit_caption"), nullptr);
    missing.clear();
    EXPECT_NE(ExitRows::OnGameText(nullptr, "orvane_exit_caption"), nullptr);

    // Ids the game itself must judge: null, unterminated within 4 KiB, not UTF-8.
    places[0].answer = [](GameCall&) { return std::uint64_t{7}; };
    // The new answer never reads the id. The usual one builds a string from it, which would fail
    // on null and run off the end of the unterminated buffer. Getting 7 back shows that the game's
    // answer was passed on unchanged.
    places[0].calls = 0;
    const auto* seven = reinterpret_cast<const void*>(7);
    EXPECT_EQ(ExitRows::OnGameText(nullptr, nullptr), seven);
    EXPECT_EQ(places[0].registers[1], 0u);
    const char bad[] = "orvane_exit_ask\xFF";
    EXPECT_EQ(ExitRows::OnGameText(nullptr, bad), seven);
    EXPECT_EQ(places[0].registers[1], Address(bad));
    std::vector<char> endless(5000, 'o');
    // Copies 15 characters without the terminator, so the id begins like a served one but goes on
    // for 5000 bytes with no end.
    std::memcpy(endless.data(), "orvane_exit_ask", 15);
    EXPECT_EQ(ExitRows::OnGameText(nullptr, endless.data()), seven);
    EXPECT_EQ(places[0].registers[1], Address(endless.data()));
    EXPECT_EQ(places[0].calls, 3u);
}

TEST_F(ExitRowsTest, TheSaveLoadPageGetsOneWideAddedRowEvenWhenBuiltTwice) {
    // The second pass builds the page again without closing it first, which must replace the added
    // row and not add another.
    for (int build = 0; build < 2; ++build) {
        added.clear();
        SaveLoadAdd("ui_saveload_selects_1_1");
        SaveLoadAdd("ui_saveload_selects_1_2");
        SaveLoadAdd("ui_saveload_selects_1_3");
        SaveLoadAdd("ui_other_row");
        // Four adds by the page become five: the hook puts its row in right after the third one,
        // at index 3.
        ASSERT_EQ(added.size(), 5u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(added[i].width, 333.0f) << "raised to the added row's text";
        }
        EXPECT_EQ(added[3].storage, ExitRows::SaveLoadRow().storage);
        EXPECT_EQ(added[3].id, "orvane_exit_page_1");
        EXPECT_FLOAT_EQ(added[3].width, 333.0f);
        EXPECT_FLOAT_EQ(added[4].width, 100.0f) << "other rows keep their width";
        EXPECT_TRUE(ExitRows::SaveLoadRow().added);
    }
    // The first build's row was removed from the registry, torn down and freed.
    EXPECT_EQ(registry_rows[0], Address(ExitRows::SaveLoadRow().storage));
    // The end pointer is one entry past the start. Had the first build's row stayed, it would be
    // two past, with the same storage listed twice.
    EXPECT_EQ(Take<std::uint64_t>(registry, 0x10), Address(registry_rows.data() + 1));
    EXPECT_EQ(tear.calls, 1u);
    EXPECT_EQ(free.calls, 1u);
    EXPECT_EQ(free.registers[0], 0xA110Cu);
    EXPECT_EQ(lock.calls, 1u);
    EXPECT_EQ(unlock.calls, 1u);
    // The lock is taken on the registry's own lock object at 0x20, and just once, for the single
    // removal so far.
    EXPECT_EQ(lock.registers[0], Address(registry + 0x20));

    // Closing the page removes it too; without a registry only that step is skipped.
    Put<std::uint64_t>(game.Bytes(RegistryCell), 0, 0);
    ExitRows::OnSaveLoadClose(nullptr);
    EXPECT_FALSE(ExitRows::SaveLoadRow().added);
    EXPECT_EQ(tear.calls, 2u);
    // The game's close function still runs after the hook's clean-up.
    EXPECT_EQ(places[5].calls, 1u);
}

TEST_F(ExitRowsTest, ChoosingTheSaveLoadRowAsksOnceAllRowsClosed) {
    GameRow rows[3] = {MakeRow(), MakeRow(), MakeRow()};
    auto* page = arena.Take(0x40);
    for (int i = 0; i < 3; ++i) {
        // The page keeps its three rows' storage pointers from 0x18 on, and its phase at 0x08.
        Put(page, 0x18 + 8 * i, Address(rows[i].storage));
        rows[i].SetState(2);
    }
    // Adding the third row is what brings in the exit row, so one call is enough to build it.
    SaveLoadAdd("ui_saveload_selects_1_3");
    ExitRows::Row& row = ExitRows::SaveLoadRow();
    Put<std::int32_t>(row.storage, 0x18, 2);
    Put<std::int32_t>(page, 0x08, 2);

    // Down from the third row moves onto the added row; the game sees no input that frame.
    rows[2].SetFocus(true);
    Press(0, Down);
    places[4].answer = [this](GameCall&) { return std::uint64_t{pad[0x18C]} + 40; };
    EXPECT_EQ(ExitRows::OnSaveLoadUpdate(page), 40u);
    EXPECT_EQ(pad[0x18C], 1);
    EXPECT_EQ(row.storage[0x1C], 1);
    EXPECT_EQ(rows[2].storage[0x1C], 0);
    EXPECT_EQ(cues, std::vector<std::uint32_t>{0x33F3F50E});

    // Confirm: the page's choose action, phase 3, the row closes; no dialog yet.
    Press(Confirm, 0);
    ExitRows::OnSaveLoadUpdate(page);
    EXPECT_EQ(cues.back(), 0x8BED3AE5u);
    EXPECT_EQ(choose.calls, 1u);
    // State 4 is the row closing. The animation recorded with it, 100 and 12, is track 0 item 2.
    EXPECT_EQ(Take<std::int32_t>(row.storage, 0x18), 4);
    EXPECT_EQ(animate.registers[1], 100u);
    EXPECT_EQ(animate.registers[2], 12u);
    // Phase 3 makes the page close its own rows. The dialog has to wait until those three and the
    // added one have reached state 5.
    EXPECT_EQ(Take<std::int32_t>(page, 0x08), 3);
    EXPECT_EQ(dialog.calls, 0u);
    Press(0, 0);
    // Closes two of the page's rows and the added one, leaving the third at 2 to show that one
    // open row holds the dialog back.
    for (int i = 0; i < 2; ++i) {
        rows[i].SetState(5);
    }
    Put<std::int32_t>(row.storage, 0x18, 5);
    ExitRows::OnSaveLoadUpdate(page);
    EXPECT_EQ(dialog.calls, 0u) << "the third row is still open";
    rows[2].SetState(5);
    ExitRows::OnSaveLoadUpdate(page);
    ASSERT_EQ(dialog.calls, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(dialog.registers[0]), "orvane_exit_ask");
    EXPECT_EQ(static_cast<std::int32_t>(dialog.registers[2]), -1);
    EXPECT_EQ(Take<std::int32_t>(page, 0x08), 7);

    // Still open, then "no": back to idle.
    ExitRows::OnSaveLoadUpdate(page);
    // The answer is still -1, so the row keeps waiting in ask state 2.
    EXPECT_EQ(row.ask_state, 2);
    Put<std::int32_t>(dialog_object, 16, 1);
    ExitRows::OnSaveLoadUpdate(page);
    EXPECT_EQ(row.ask_state, 0);
    EXPECT_EQ(QuitEvents(), 0);

    // Again, and "yes": one quit event, and the page stays frozen.
    row.ask_state = 2;
    Put<std::int32_t>(dialog_object, 16, 0);
    const std::uint64_t ran = places[4].calls;
    EXPECT_EQ(ExitRows::OnSaveLoadUpdate(page), 0u);
    // A second update after "yes" must neither run the game's update nor queue another quit event;
    // both are checked below.
    EXPECT_EQ(ExitRows::OnSaveLoadUpdate(page), 0u);
    EXPECT_EQ(places[4].calls, ran);
    EXPECT_EQ(QuitEvents(), 1);
}

TEST_F(ExitRowsTest, TheTitleMenuMovesOntoTheAddedRowAndIgnoresThePadWhileAsking) {
    // The title menu's build code calls the add-row function.
    Xbyak::CodeGenerator stub(64, game.Bytes(0x13775E0));
    // On entry the stack is 8 bytes off a 16-byte boundary because of the return address; this
    // brings it back in line for the call.
    stub.sub(stub.rsp, 8);
    stub.mov(stub.rax, game.Running(0x1243CB0));
    // Goes through a register because the target is a full 64-bit address, and meets the jump at
    // the function's start, so the installed hook runs and not just its C++ entry point.
    stub.call(stub.rax);
    stub.add(stub.rsp, 8);
    stub.ret();
    CallSetup s{};
    s.target = 0x13775E0;
    s.arguments[0] = Address(arena.Take(256));
    s.arguments[2] = Address("ui_tt_menu_selects_07");
    game.Call(s);
    ExitRows::Row& row = ExitRows::TitleRow();
    ASSERT_TRUE(row.added);

    GameRow rows[4] = {MakeRow(), MakeRow(), MakeRow(), MakeRow()};
    auto* menu = arena.Take(0x200);
    // The title menu finds the pad through its own pointer at 0x90, not through the input object
    // the save/load page relies on.
    Put(menu, 0x90, Address(pad));
    for (int i = 0; i < 4; ++i) {
        Put(menu, 0xF8 + 8 * i, Address(rows[i].storage));
        // The fourth slot is closed, so the third row is the last one open and Down from it should
        // lead to the added row.
        rows[i].SetState(i < 3 ? 2 : 5);
    }
    Put<std::int32_t>(menu, 0x16C, 12);
    Put<std::int32_t>(row.storage, 0x18, 2);
    // The selected index. The game's slots are 0 to 3, so the added row is given 4, even though
    // slot 3 is not showing.
    Put<std::int32_t>(menu, 0x174, 2);
    rows[2].SetFocus(true);
    // The menu update runs the pad input inside it.
    places[6].answer = [&](GameCall&) { return ExitRows::OnTitleInput(pad); };

    Press(0, Down);
    ExitRows::OnTitleUpdate(menu);
    EXPECT_EQ(Take<std::int32_t>(menu, 0x174), 4);
    EXPECT_EQ(row.storage[0x1C], 1);
    EXPECT_EQ(rows[2].storage[0x1C], 0);
    EXPECT_EQ(cues, std::vector<std::uint32_t>{0x7AFE0797});
    EXPECT_EQ(Take<std::uint32_t>(pad, 0x80), 0u) << "the game does not see that input";

    // Confirm on it: its animations, chosen, and the dialog.
    Press(Confirm, 0);
    ExitRows::OnTitleUpdate(menu);
    EXPECT_EQ(cues.back(), 0xD8755A48u);
    EXPECT_EQ(row.storage[0x1D], 1);
    EXPECT_EQ(Take<std::int32_t>(row.storage, 0x18), 3);
    EXPECT_EQ(animate.registers[1], 101u) << "track 1 item 4 last";
    EXPECT_EQ(animate.registers[2], 14u);
    // Unlike the save/load page, the title menu asks in the same update as the confirm and does
    // not wait for rows to close.
    ASSERT_EQ(dialog.calls, 1u);
    EXPECT_EQ(static_cast<std::int32_t>(dialog.registers[2]), 1);
    EXPECT_EQ(row.ask_state, 2);

    // While it is open every pad input is cleared after the game's handler.
    Press(Cancel, Up);
    places[8].answer = [this](GameCall&) {
        // Taken inside the game's handler: Cancel is still there at this point and gone once the
        // update returns, which proves that the clearing comes after the handler.
        seen = Take<std::uint32_t>(pad, 0x08);
        return std::uint64_t{0};
    };
    ExitRows::OnTitleUpdate(menu);
    EXPECT_EQ(seen, Cancel);
    EXPECT_EQ(Take<std::uint32_t>(pad, 0x08), 0u);
    EXPECT_EQ(Take<std::uint32_t>(pad, 0x80), 0u);

    // "no" plays the row's way back and clears the chosen flag.
    Put<std::int32_t>(dialog_object, 16, 1);
    ExitRows::OnTitleUpdate(menu);
    EXPECT_EQ(row.ask_state, 0);
    EXPECT_EQ(row.storage[0x1D], 0);
    EXPECT_EQ(animate.registers[1], 101u);
    // Item 1 of track 1, recorded as 11, is the way back from item 4, which was played when the
    // row was chosen.
    EXPECT_EQ(animate.registers[2], 11u);
    // Outside the title menu's update the pad is left alone.
    Press(Cancel, Up);
    ExitRows::OnTitleInput(pad);
    EXPECT_EQ(Take<std::uint32_t>(pad, 0x08), Cancel);
}

TEST_F(ExitRowsTest, MissingTracksAndLayoutsSkipOnlyTheirStep) {
    GameRow r = MakeRow();
    // Out of range track or item, a null element, a track list that ends before it begins.
    MenuText::PlayRowAnimation(r.element, 4, 0);
    MenuText::PlayRowAnimation(r.element, 0, 8);
    MenuText::PlayRowAnimation(nullptr, 0, 0);
    Put(r.element, 0x20, Address(r.element));
    MenuText::PlayRowAnimation(r.element, 0, 0);
    EXPECT_EQ(animate.calls, 0u);

    // The title menu in phase 13 without layout indices: the added row is not placed.
    ExitRows::Row& row = ExitRows::TitleRow();
    // Set by hand, with no add-row call behind it, so there is no registry entry or built element.
    // The flag is cleared again at the end, so that the row does not count as added after the
    // test.
    row.added = true;
    auto* menu = arena.Take(0x200);
    GameRow shown = MakeRow();
    shown.SetState(2);
    Put(menu, 0xF8, Address(shown.storage));
    Put<std::int32_t>(menu, 0x16C, 13);
    Put<std::uint32_t>(menu, 0x13C, 0x8CDE0001);
    // The added row starts closed, so an open call shows that it was placed.
    Put<std::int32_t>(row.storage, 0x18, 5);
    Put(menu, 0xA0, Address(arena.Take(0x200)));
    ExitRows::OnTitleUpdate(menu);
    EXPECT_EQ(open.calls, 0u);
    // With indices far outside the layout set's blocks, only the step references stay unset.
    Put<std::uint32_t>(menu, 0x13C, 1);
    Put<std::uint32_t>(menu, 0x140, 0xFFFF);
    ExitRows::OnTitleUpdate(menu);
    // The bad indices do not stop the row from opening: it takes its layout from the shown row,
    // and the caption counts as set though there is no element to write it to.
    EXPECT_EQ(open.calls, 1u);
    EXPECT_EQ(row.template_layout, shown.layout);
    EXPECT_TRUE(row.caption_set);
    EXPECT_EQ(text.calls, 0u) << "no caption element";
    row.added = false;
}

} // namespace

} // namespace ExitRowsFile
