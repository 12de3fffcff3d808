/*
 * Drives the photo mode hooks through game memory and small pieces of machine code placed at the
 * game's addresses. The fixture writes that code first and then lets PhotoUi install its camera,
 * control list and item routing hooks over it. Tests open photo mode by writing one byte, call the
 * hooked addresses and look at what PhotoUi, the game's memory and the draw records hold
 * afterwards. The hidden flag, the photo object and the gesture ranges of the buffers are shared
 * state inside PhotoUi, so the order of calls within a test matters.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/pad/pad.h"
#include "core/user_settings.h"
#include "graphics/orvane/interface/ui_game.h"
#include "graphics/orvane/menus/menu_text.h"
#include "input/neighbours.h"
#include "support/guest_given.h"

namespace PhotoUiFile {

namespace {

using namespace UiTest;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;

constexpr std::uint64_t PhotoOpen = 0x1EE3105;
constexpr std::uint64_t PhotoFrame = 0x11AA4A0;
constexpr std::uint64_t ControlList = 0x11BA250;
constexpr std::uint64_t ControlLayout = 0x11BAD80;
constexpr std::uint64_t GestureDrawing = 0x171AA10;
// A piece of the draw thread around its call of an item's draw operation: the item in rbx,
// its virtual table in rax.
constexpr std::uint64_t DrawLoop = 0x84D1F0;
// Twelve bytes into DrawLoop. The code the fixture copies there has to keep the call at this
// distance, since RouteItems checks the bytes here.
constexpr std::uint64_t ItemCall = 0x84D1FC;
// Stored through Game() at the start of an item, where the draw loop finds its virtual table.
constexpr std::uint64_t QuadKind = 0x1AEDEE0;

class PhotoUiTest : public UiGameTest {
protected:
    // Code first, hooks second: the installs compare the bytes at their places and give up with a
    // logged line when these differ.
    void InstallPlaces() override {
        UiGameTest::InstallPlaces();
        game.RecordingFunction(Hooks::Prologue(PhotoFrame), &hooked);
        game.RecordingFunction(Hooks::Prologue(ControlList), &hooked);
        const std::uint8_t layout[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56, 0x48,
                                       0x89, 0xF8, 0x41, 0x5E, 0x5D, 0xC3};
        std::memcpy(game.Bytes(ControlLayout), layout, sizeof(layout));
        // The game's gesture window drawing writes `gesture_bytes` of draw items.
        gesture.answer = [this](GameCall&) {
            const auto buffer = Get<std::uint32_t>(G::CurrentSlot);
            // The used-byte counters are four bytes apart, one for each of three buffers, and a
            // larger slot number must not write past them. Buffer 1 with 0x40 bytes adds 0x40 at
            // ArenaUsed + 4.
            if (buffer < 3) {
                const std::uint64_t used = G::ArenaUsed + 4 * buffer;
                Put<std::uint32_t>(used, Get<std::uint32_t>(used) + gesture_bytes);
            }
            // A value Gesture can recognise, to see that the redirect hands back the game's own
            // answer.
            return std::uint64_t{0x6E57};
        };
        game.GameFunction(Hooks::Prologue(GestureDrawing), &gesture);
        const std::uint8_t loop[] = {0x53, 0x48, 0x89, 0xFB, 0x48, 0x8B, 0x07, 0x90, 0x90, 0x90,
                                     0x90, 0x90, 0x48, 0x89, 0xDF, 0xFF, 0x50, 0x10, 0x5B, 0xC3};
        std::memcpy(game.Bytes(DrawLoop), loop, sizeof(loop));
        draw.answer = [](GameCall&) { return std::uint64_t{0xD4A7}; };
        Input::Neighbours::Set({});
        PhotoUi::SetGame(game.Base());
        auto& g = game.Generator();
        watched = PhotoUi::WatchCamera(game.Base(), g, Hooks::StubCapacity);
        rows = PhotoUi::AddRow(game.Base(), g, Hooks::StubCapacity);
        routed = PhotoUi::RouteItems(game.Base(), g, Hooks::StubCapacity);
    }
    void TearDown() override {
        // Emptied before the base fixture ends, so that the input code keeps no functions that
        // read this game's memory.
        Input::Neighbours::Set({});
        UiGameTest::TearDown();
    }
    void SetPhotoMode(bool open) {
        Put<std::uint8_t>(PhotoOpen, open ? 1 : 0);
    }
    // The draw thread runs the item; the record it makes carries the photo mark.
    std::uint8_t Mark(std::uint64_t item) {
        // Earlier records are dropped so that the last one can only come from this call.
        UiItems::Reset();
        CallSetup s{};
        s.target = DrawLoop;
        s.arguments[0] = item;
        game.Call(s);
        const auto records = Records();
        // 0xFF means that no record was made, which differs from the marks 0 and 1 that the tests
        // compare.
        return records.empty() ? 0xFF : records.back().photo_mark;
    }
    // Runs the hooked gesture drawing for one buffer. The first and sixth integer arguments and
    // the first float (the bits of 1.0f) are set to known values, so that a redirect losing a
    // register is seen.
    void Gesture(std::uint32_t buffer, std::uint32_t bytes) {
        Put<std::uint32_t>(G::CurrentSlot, buffer);
        gesture_bytes = bytes;
        CallSetup s{};
        s.target = GestureDrawing;
        s.arguments[0] = 0x11;
        s.arguments[5] = 0x66;
        s.xmm0 = 0x3F800000;
        EXPECT_EQ(game.Call(s).rax, 0x6E57u);
    }
    GameCall gesture;
    std::uint32_t gesture_bytes = 0;
    bool watched = false, rows = false, routed = false;
};

// Hiding can be switched on only while photo mode is open, and a reset takes effect only once it
// is closed. The pad read can therefore ask for a reset each time without undoing the player's
// choice too early.
TEST_F(PhotoUiTest, ThePhotoModeAndItsFlags) {
    EXPECT_TRUE(watched && rows && routed) << Logged();
    EXPECT_FALSE(LoggedContains("not the expected code"));
    EXPECT_FALSE(PhotoUi::InPhotoMode());
    EXPECT_FALSE(Input::Neighbours::InPhotoMode());
    PhotoUi::ToggleHidden();
    EXPECT_FALSE(PhotoUi::Hidden()) << "outside photo mode";
    SetPhotoMode(true);
    EXPECT_TRUE(Input::Neighbours::InPhotoMode());
    Input::Neighbours::TogglePhotoUiHidden();
    EXPECT_TRUE(PhotoUi::Hidden());
    Input::Neighbours::ResetPhotoUiHidden();
    EXPECT_TRUE(PhotoUi::Hidden()) << "kept while photo mode is open";
    Input::Neighbours::SetPhotoMouseHeld(true);
    EXPECT_TRUE(PhotoUi::MouseHeldInPhotoMode());
    // This write does not clear the held flag; the query combines the flag with the open byte and
    // so answers false.
    SetPhotoMode(false);
    EXPECT_FALSE(PhotoUi::MouseHeldInPhotoMode());
    Input::Neighbours::ResetPhotoUiHidden();
    EXPECT_FALSE(PhotoUi::Hidden());
    SetPhotoMode(true);
    EXPECT_FALSE(PhotoUi::Hidden()) << "shown again after leaving and coming back";
    Input::Neighbours::TogglePhotoUiHidden();
    Input::Neighbours::TogglePhotoUiHidden();
    EXPECT_FALSE(PhotoUi::Hidden());
}

// The pad library's read clears the hidden interface once photo mode has closed.
TEST_F(PhotoUiTest, ThePadReadShowsTheInterfaceAgain) {
    using namespace Libraries::Pad;
    ResetForTests();
    Users users;
    User user;
    user.user_id = 1000;
    user.player_index = 1;
    users.user.push_back(user);
    // The user has to be known before scePadOpen, which is called with its id 1000.
    UserSettingsImpl::GetInstance()->GetUserManager().SetUsers(users);
    scePadInit();
    const std::int32_t handle = scePadOpen(1000, 0, 0, nullptr);
    ASSERT_GT(handle, 0);
    OrbisPadData data{};
    SetPhotoMode(true);
    PhotoUi::ToggleHidden();
    // Photo mode is still open, so this read must leave the interface hidden; the read after
    // closing shows it again.
    scePadRead(handle, &data, 1);
    EXPECT_TRUE(PhotoUi::Hidden());
    SetPhotoMode(false);
    scePadRead(handle, &data, 1);
    EXPECT_FALSE(PhotoUi::Hidden());
    scePadClose(handle);
    ResetForTests();
}

// FilterIndex answers 5 when no photo object has been seen, when photo mode is closed, and for the
// stored numbers 5, 6 and 0xFFFFFFFF.
TEST_F(PhotoUiTest, TheFilterIsKnownOnlyInPhotoMode) {
    std::vector<std::uint8_t> photo(0x3700, 0);
    PutAt<std::uint32_t>(Address(photo.data()) + 0x3628, 3);
    EXPECT_EQ(PhotoUi::FilterIndex(), 5u) << "no game frame yet";
    CallSetup s{};
    s.target = PhotoFrame;
    s.arguments[0] = Address(photo.data());
    // The watched frame function is how PhotoUi learns the object's address, from the first
    // argument.
    game.Call(s);
    EXPECT_EQ(PhotoUi::PhotoObject(), Address(photo.data()));
    EXPECT_EQ(PhotoUi::FilterIndex(), 5u) << "outside photo mode";
    SetPhotoMode(true);
    EXPECT_EQ(PhotoUi::FilterIndex(), 3u);
    // The last value is -1 when read as signed, so a signed comparison against the limit would let
    // it through.
    for (const std::uint32_t value : {5u, 6u, 0xFFFFFFFFu}) {
        PutAt<std::uint32_t>(Address(photo.data()) + 0x3628, value);
        EXPECT_EQ(PhotoUi::FilterIndex(), 5u) << value;
    }
}

// The hook fills the slots at 0xE0 and 0xD0 when the group at 0xD8 has state 0 and the slots are
// free. It clears them again when the state changes, but only if they hold the port's own rows.
TEST_F(PhotoUiTest, TheControlListGainsAndLosesThePortsRows) {
    const auto hide = Address(PhotoUi::HideRow());
    const auto rotate = Address(PhotoUi::RotateRow());
    EXPECT_EQ(PhotoUi::HideRow()->kind, 8u);
    EXPECT_EQ(PhotoUi::HideRow()->b, -1);
    EXPECT_STREQ(PhotoUi::HideRow()->text_id, "orvane_photo_hide");
    EXPECT_STREQ(PhotoUi::RotateRow()->glyph_pressed, "photomode_key_23");
    ::Test::GuestBytes list(0x100, 0), group(0x10, 0);
    const std::uint64_t l = Address(list.data());
    const auto call = [&] {
        CallSetup s{};
        s.target = ControlList;
        s.arguments[0] = l;
        game.Call(s);
    };
    PutAt<std::uint64_t>(l + 0xD8, Address(group.data()));
    call();
    EXPECT_EQ(At<std::uint64_t>(l + 0xE0), hide);
    EXPECT_EQ(At<std::uint64_t>(l + 0xD0), rotate);
    // The group's state is not 0: the port's rows go.
    PutAt<std::uint32_t>(Address(group.data()) + 0xC, 2);
    call();
    EXPECT_EQ(At<std::uint64_t>(l + 0xE0), 0u);
    EXPECT_EQ(At<std::uint64_t>(l + 0xD0), 0u);
    // The game's own rows are never touched, with or without a group.
    PutAt<std::uint64_t>(l + 0xE0, 0x1111);
    // Values that match neither port row. They must survive state 2, state 0 and a missing group.
    PutAt<std::uint64_t>(l + 0xD0, 0x2222);
    call();
    PutAt<std::uint32_t>(Address(group.data()) + 0xC, 0);
    call();
    PutAt<std::uint64_t>(l + 0xD8, 0);
    call();
    EXPECT_EQ(At<std::uint64_t>(l + 0xE0), 0x1111u);
    EXPECT_EQ(At<std::uint64_t>(l + 0xD0), 0x2222u);
    // One call puts the rows in, one takes them out and three meet foreign rows; the game's
    // function ran behind the hook in all five.
    EXPECT_EQ(hooked.calls, 5u);
}

// The row pitch comes from the hide row and the row before it: 340 - 300 = 40. The rotate row goes
// to 340 + 40 = 380, with half of that, 190, beside it, and the first float of 100 stays.
TEST_F(PhotoUiTest, TheRotateRowIsLaidOutOneRowBeyondTheHideRow) {
    struct Entry {
        ::Test::GuestBytes entry{0x30, 0};
        ::Test::GuestBytes element{0xC0, 0};
        ::Test::GuestBytes layout{224, 0};
        // Links the entry to its element and the element to its layout, the chain the hook has to
        // follow. The state is at 0xC and the row at 0x28.
        void Set(std::uint32_t state, std::uint64_t row, float y) {
            const std::uint64_t e = Address(entry.data());
            PutAt<std::uint32_t>(e + 0xC, state);
            PutAt<std::uint64_t>(e + 0x20, Address(element.data()));
            PutAt<std::uint64_t>(e + 0x28, row);
            PutAt<std::uint64_t>(Address(element.data()) + 0xB0, Address(layout.data()));
            // Over 224 bytes no value repeats, so a copy that is shifted or cut short differs from
            // the expected one.
            for (std::size_t i = 0; i < layout.size(); ++i) {
                layout[i] = static_cast<std::uint8_t>(i);
            }
            const float place[] = {100.0f, y, y / 2};
            std::memcpy(layout.data() + 0xB0, place, sizeof(place));
        }
    } a, b, c;
    a.Set(3, Address(PhotoUi::RotateRow()), 0);
    b.Set(4, 0x4444, 300);
    c.Set(3, Address(PhotoUi::HideRow()), 340);
    ::Test::GuestBytes block(0x68, 0), object(0x148, 0);
    PutAt<std::uint64_t>(Address(block.data()) + 0x50, Address(a.entry.data()));
    PutAt<std::uint64_t>(Address(block.data()) + 0x58, Address(b.entry.data()));
    PutAt<std::uint64_t>(Address(block.data()) + 0x60, Address(c.entry.data()));
    PutAt<std::uint64_t>(Address(object.data()) + 0x140, Address(block.data()));
    const auto call = [&] {
        CallSetup s{};
        s.target = ControlLayout;
        s.arguments[0] = Address(object.data());
        game.Call(s);
    };
    // The row before the hide row not yet laid out: nothing changes.
    PutAt<std::uint32_t>(Address(b.entry.data()) + 0xC, 2);
    call();
    EXPECT_EQ(At<std::uint64_t>(Address(a.element.data()) + 0xB0), Address(a.layout.data()));
    PutAt<std::uint32_t>(Address(b.entry.data()) + 0xC, 3);
    call();
    const std::uint8_t* copy = PhotoUi::RotateLayout();
    // The element now points at the port's own copy instead of the game's block.
    EXPECT_EQ(At<std::uint64_t>(Address(a.element.data()) + 0xB0), Address(copy));
    std::vector<std::uint8_t> expected = c.layout;
    const float moved[] = {100.0f, 380.0f, 190.0f};
    std::memcpy(expected.data() + 0xB0, moved, sizeof(moved));
    EXPECT_EQ(std::vector<std::uint8_t>(copy, copy + 224), expected);
}

TEST_F(PhotoUiTest, TheRowTextsComeFromTheGamesTemplate) {
    // Static since the lookup has to convert to a plain function pointer and so cannot capture.
    // The values outlive the test, hence the resets below.
    static std::vector<std::uint8_t> entry(64, 0);
    static int lookups = 0;
    static bool have_template = false;
    lookups = 0;
    have_template = false;
    std::fill(entry.begin(), entry.end(), 0);
    const PhotoUi::Lookup lookup = [](const void* table, const char* id) -> const void* {
        ++lookups;
        if (std::string_view{id} == "ui_camera_guide_06") {
            return have_template ? entry.data() : nullptr;
        }
        return table;
    };
    const int table = 0;
    EXPECT_EQ(PhotoUi::Text(&table, "orvane_photo_other", lookup), &table) << "the game's own";
    // This null must not be kept, or the call after the template appears would still get it.
    EXPECT_EQ(PhotoUi::Text(&table, "orvane_photo_hide", lookup), nullptr) << "no template yet";
    have_template = true;
    // The texts are in the game's language.
    static const char mx[] = "MX";
    // The game holds a pointer to the language name, so the address is stored and not the letters.
    const std::uint64_t language = reinterpret_cast<std::uint64_t>(mx);
    Put<std::uint64_t>(0x1CDF800, language);
    MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
    const auto* hide =
        static_cast<const std::uint8_t*>(PhotoUi::Text(&table, "orvane_photo_hide", lookup));
    ASSERT_NE(hide, nullptr);
    const std::string text = MenuText::Text("Hide UI");
    // The entry carries its text from byte 28 on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hide) + 28, text.size()), text);
    EXPECT_EQ(PhotoUi::Text(&table, "orvane_photo_hide", lookup), hide) << "kept";
    // Taken once the hide text is kept, so the one lookup expected below is for the rotate row's
    // template.
    const int before = lookups;
    const auto* rotate =
        static_cast<const std::uint8_t*>(PhotoUi::Text(&table, "orvane_photo_rotate", lookup));
    const std::string turned = MenuText::Text("Rotate Camera");
    EXPECT_EQ(turned, "Girar cámara") << "Mexican Spanish through its base";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rotate) + 28, turned.size()), turned);
    EXPECT_EQ(lookups, before + 1);
    // MenuText would otherwise go on reading the language from a game that ends with this test.
    MenuText::SetGame(nullptr);
}

TEST_F(PhotoUiTest, TheGestureWindowsItemsAreMarkedWhileHidden) {
    // Buffer 1 has 0x100 bytes in use beforehand and the gesture adds 0x40, so the range runs from
    // 0x100 up to, but not including, 0x140.
    Put<std::uint32_t>(G::ArenaUsed + 4, 0x100);
    Gesture(1, 0x40);
    EXPECT_EQ(gesture.calls, 1u);
    EXPECT_EQ(gesture.registers[0], 0x11u) << "the arguments pass through";
    EXPECT_EQ(gesture.registers[5], 0x66u);
    EXPECT_EQ(gesture.Float(0), 1.0f);
    const std::uint64_t start = Address(arenas[1].data());
    EXPECT_EQ(PhotoUi::RangeOf(1).begin, start + 0x100);
    EXPECT_EQ(PhotoUi::RangeOf(1).end, start + 0x140);

    const std::uint64_t inside = start + 0x100;
    PutAt<std::uint64_t>(inside, Game(QuadKind));
    const std::uint64_t at_end = start + 0x140;
    // The first item after the range; an inclusive end would mark it wrongly.
    PutAt<std::uint64_t>(at_end, Game(QuadKind));
    const std::uint64_t outside = MakeItem(QuadKind, 0);
    SetDrawSlot(0);
    EXPECT_EQ(Mark(inside), 0) << "not hidden";
    EXPECT_EQ(draw.calls, 1u) << "the game's draw still ran";
    SetPhotoMode(true);
    PhotoUi::ToggleHidden();
    EXPECT_EQ(Mark(inside), 1);
    EXPECT_EQ(Mark(at_end), 0);
    EXPECT_EQ(Mark(outside), 0);
    // The capture forgets the range of a buffer; numbers past the three change nothing.
    PhotoUi::ClearRange(7);
    EXPECT_EQ(Mark(inside), 1);
    PhotoUi::ClearRange(1);
    EXPECT_EQ(Mark(inside), 0);
    // A buffer number the game does not have records no range, and still draws.
    Gesture(4, 0x40);
    EXPECT_EQ(gesture.calls, 2u);
    // Range 1 was cleared above and the other two were not recorded here, so an end above zero
    // could only come from slot 4.
    for (std::uint32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(PhotoUi::RangeOf(b).end, 0u) << b;
    }
}

// The routing hands the draw operation the float registers and the game its answer.
TEST_F(PhotoUiTest, TheRoutedDrawKeepsItsArgumentsAndAnswer) {
    const std::uint64_t item = MakeItem(0x1AEB548);
    CallSetup s{};
    s.target = DrawLoop;
    s.arguments[0] = item;
    s.xmm0 = 0x40490FDB; // pi
    EXPECT_EQ(game.Call(s).rax, 0xD4A7u);
    EXPECT_EQ(draw.registers[0], item);
    EXPECT_FLOAT_EQ(draw.Float(0), 3.14159265f);
}

TEST_F(PhotoUiTest, PlacesThatAreNotTheExpectedCode) {
    // The game's code as another build has it, where the hooks went in before.
    PhotoUi::ResetForTests();
    // Writing the functions again takes the earlier hooks' jumps away; the installs would chain
    // those instead of meeting foreign code.
    game.RecordingFunction(Hooks::Prologue(PhotoFrame), &hooked);
    game.RecordingFunction(Hooks::Prologue(ControlList), &hooked);
    game.Bytes(PhotoFrame)[1] = 0;
    game.Bytes(ControlList)[1] = 0;
    game.Bytes(ItemCall)[0] = 0x90;
    auto& g = game.Generator();
    EXPECT_FALSE(PhotoUi::WatchCamera(game.Base(), g, Hooks::StubCapacity));
    EXPECT_FALSE(PhotoUi::AddRow(game.Base(), g, Hooks::StubCapacity));
    EXPECT_FALSE(PhotoUi::RouteItems(game.Base(), g, Hooks::StubCapacity));
    for (const char* line : {"Orvane: the photo mode's frame is not the expected code",
                             "Orvane: the photo mode's control list is not the expected code",
                             "Orvane: the draw thread's item call is not the expected code"}) {
        EXPECT_TRUE(LoggedContains(line)) << line;
    }
}

TEST_F(PhotoUiTest, AChangedGestureWindowLeavesTheRowsIn) {
    // The hooks went in already: a second install finds jumps and chains them, but the
    // gesture window is a redirect and needs the game's own bytes.
    EXPECT_FALSE(PhotoUi::AddRow(game.Base(), game.Generator(), Hooks::StubCapacity));
    // AddRow answers for the gesture window as well as the list, so one refused part makes it
    // return false though the list was accepted.
    EXPECT_TRUE(LoggedContains("Orvane: the gesture window's drawing is not the expected code"));
    EXPECT_FALSE(LoggedContains("control list is not"));
}

// The photo flags are set by the input and pad threads while the draw thread routes items and
// the capture reads them.
TEST_F(PhotoUiTest, StressFlagsAcrossThreads) {
    // Photo mode has to be open, or ToggleHidden would do nothing and the threads would not
    // contend for the flag.
    SetPhotoMode(true);
    SetDrawSlot(0);
    Put<std::uint32_t>(G::ArenaUsed + 4, 0x100);
    Gesture(1, 0x40);
    const std::uint64_t inside = Address(arenas[1].data()) + 0x100;
    PutAt<std::uint64_t>(inside, Game(0x1AEB548));
    std::atomic<bool> done{false};
    std::thread input([&] {
        for (int i = 0; i < 20000; ++i) {
            PhotoUi::ToggleHidden();
            PhotoUi::SetMouseHeld((i & 1) != 0);
        }
    });
    std::thread pad([&] {
        while (!done) {
            PhotoUi::ResetHidden();
            PhotoUi::MouseHeldInPhotoMode();
        }
    });
    std::thread camera([&] {
        while (!done) {
            // The address lies in the fixture's arena, which outlives the threads, since
            // FilterIndex reads through it at the same time.
            PhotoUi::OnPhotoFrame(Address(arenas[2].data()));
            PhotoUi::ClearRange(2);
        }
    });
    std::size_t marked = 0;
    for (int i = 0; i < 2000; ++i) {
        UiItems::RunItem(inside, 0);
        CallSetup s{};
        s.target = DrawLoop;
        s.arguments[0] = inside;
        game.Call(s);
        marked += PhotoUi::Hidden() ? 1 : 0;
        PhotoUi::FilterIndex();
        UiItems::Reset();
    }
    // `done` is set after the input thread has ended, which keeps the other two busy for its whole
    // run.
    input.join();
    done = true;
    pad.join();
    camera.join();
    // The flag changes in no fixed order against this loop, so the count has just its upper bound
    // of one per pass.
    EXPECT_LE(marked, 2000u);
    // Clearing range 2 over and over must not disturb range 1.
    EXPECT_EQ(PhotoUi::RangeOf(1).begin, inside);
}

} // namespace

} // namespace PhotoUiFile
