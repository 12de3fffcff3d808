// The mouse library: opening slots, and the host mouse events it turns into records.

#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/mouse/mouse.h"
#include "core/user_settings.h"
#include "input/input_test_support.h"
#include "sdl_window/input_glue.h"

namespace {

using namespace Libraries::Mouse;
using testing::HasSubstr;

// Feeds made-up SDL mouse events through PushSDLEvent, the route host events take, and reads back
// the records the library queued. SetUp registers user 1000 and turns on the setting that hands
// host mice to the library. A test then opens slots, pushes events with Motion, Button, Wheel and
// Device, and drains a slot with Read. The pushing helpers return whether the event was taken,
// which tells a bound mouse from one that has no slot.
class MouseLibraryTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        // The library's calls work on state shared by the whole process, so slots left open by an
        // earlier test would make sceMouseOpen fail here.
        Libraries::Mouse::ResetForTests();
        Users users;
        User user;
        // The tests open slots for this id; an id that is not registered, such as 77, is refused.
        user.user_id = 1000;
        user.player_index = 1;
        users.user.push_back(user);
        UserSettingsImpl::GetInstance()->GetUserManager().SetUsers(users);
        settings = EmulatorSettingsImpl::GetInstance();
        settings->input.use_mice_as_mice.value = true;
    }
    void TearDown() override {
        // The settings object is a singleton that outlives the test, so the switch is put back for
        // whatever runs next.
        settings->input.use_mice_as_mice.value = false;
        InputTestBase::TearDown();
    }

    static bool Motion(std::uint32_t mouse, float x, float y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.which = mouse;
        // SDL's relative motion is a whole number here, and the cast cuts towards zero: 0.9
        // becomes 0 and -1.7 becomes -1.
        e.motion.xrel = static_cast<Sint32>(x);
        e.motion.yrel = static_cast<Sint32>(y);
        return PushSDLEvent(e);
    }
    static bool Button(std::uint32_t mouse, std::uint8_t button, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.which = mouse;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        return PushSDLEvent(e);
    }
    static bool Wheel(std::uint32_t mouse, float x, float y) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.which = mouse;
        // Only the precise fields are set; the whole-number x and y of the event stay 0, so the
        // amounts seen in the records come from these.
        e.wheel.preciseX = x;
        e.wheel.preciseY = y;
        return PushSDLEvent(e);
    }
    static bool Device(std::uint32_t type, std::uint32_t mouse) {
        SDL_Event e{};
        e.type = type;
        // The device events carry the mouse id in the place where a motion event has it, so sender
        // and receiver must use the same union member.
        e.motion.which = mouse;
        return PushSDLEvent(e);
    }
    // The default of 64 is the largest count sceMouseRead accepts; 65 is refused in OpeningSlots.
    std::vector<OrbisMouseData> Read(std::int32_t handle, std::int32_t count = 64) {
        std::vector<OrbisMouseData> data(static_cast<std::size_t>(count));
        const std::int32_t n = sceMouseRead(handle, data.data(), count);
        EXPECT_GE(n, 0);
        // Keeps just the records that were returned. After an error code, already reported by the
        // check above, the result is empty.
        data.resize(static_cast<std::size_t>(std::max(n, 0)));
        return data;
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
    InputTest::ManualTime time;
};

// The cases run in order and build on each other: slot 0 must be opened by one before the next can
// find it already open.
TEST_F(MouseLibraryTest, OpeningSlots) {
    struct Case {
        std::int32_t user, type, index;
        bool merged;
        // Either the error code or the handle, which equals the slot index.
        std::int32_t result;
        const char* message;
    };
    const Case cases[] = {
        {1000, 0, 2, false, ORBIS_MOUSE_ERROR_INVALID_ARG, "invalid argument"},
        {1000, 0, -1, false, ORBIS_MOUSE_ERROR_INVALID_ARG, "invalid argument"},
        {1000, 1, 0, false, ORBIS_MOUSE_ERROR_INVALID_ARG, "invalid argument"},
        {77, 0, 0, false, ORBIS_MOUSE_ERROR_INVALID_ARG, "invalid argument"},
        {1000, 0, 1, true, ORBIS_MOUSE_ERROR_ALREADY_OPENED,
         "Only one mouse can be opened in merged mode!"},
        {1000, 0, 0, false, 0, "out handle: 0"},
        {1000, 0, 0, false, ORBIS_MOUSE_ERROR_ALREADY_OPENED, "already opened"},
        {1000, 0, 1, false, 1, "out handle: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << "/" << c.type << "/" << c.index);
        const OrbisMouseOpenParam param{c.merged ? std::uint8_t{1} : std::uint8_t{0}, {}};
        EXPECT_EQ(sceMouseOpen(c.user, c.type, c.index, &param), c.result);
        EXPECT_TRUE(LoggedContains(c.message));
    }
    EXPECT_EQ(sceMouseClose(0), 0);
    EXPECT_EQ(sceMouseClose(0), ORBIS_MOUSE_ERROR_INVALID_HANDLE);
    // A closed slot can be opened again, and a null parameter is accepted as an unmerged open.
    EXPECT_EQ(sceMouseOpen(1000, 0, 0, nullptr), 0);
    std::vector<OrbisMouseData> data(2);
    EXPECT_EQ(sceMouseRead(5, data.data(), 1), ORBIS_MOUSE_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceMouseRead(0, data.data(), 0), ORBIS_MOUSE_ERROR_INVALID_ARG);
    // The vector has room for two records only, so a count of 65 has to be refused before anything
    // is written.
    EXPECT_EQ(sceMouseRead(0, data.data(), 65), ORBIS_MOUSE_ERROR_INVALID_ARG);
    EXPECT_EQ(sceMouseRead(0, nullptr, 1), ORBIS_MOUSE_ERROR_INVALID_ARG);
}

TEST_F(MouseLibraryTest, HostEventsBecomeRecords) {
    // Before the library is initialised nothing is taken.
    EXPECT_FALSE(Motion(0, 1, 1));
    ASSERT_EQ(sceMouseInit(), 0);
    EXPECT_THAT(LoggedLine("1 mice are currently connected"), HasSubstr("[Input] <Info>"));
    EXPECT_THAT(LoggedLine("0: System mouse id: 0"), HasSubstr("[Lib.Mouse] <Info>"));
    ASSERT_EQ(sceMouseOpen(1000, 0, 0, nullptr), 0);

    // A mouse that only clicks is not bound; its first motion binds it.
    EXPECT_FALSE(Button(0, 1, true));
    EXPECT_TRUE(Motion(0, 0.9f, -1.7f));
    EXPECT_THAT(LoggedLine("mouse 0 = sdl id 0"), HasSubstr("<Info>"));
    // Without this step the clock would stand still and the first two records could not have
    // different timestamps.
    time.Advance(5);
    EXPECT_TRUE(Button(0, 1, true));
    EXPECT_TRUE(Button(0, 2, true));
    EXPECT_TRUE(Button(0, 3, true));
    EXPECT_TRUE(Button(0, 2, false));
    EXPECT_TRUE(Wheel(0, 1, -2));
    EXPECT_TRUE(Motion(0, 4, 0));
    const std::vector<OrbisMouseData> records = Read(0);
    // One record per event taken: two motions, three presses, one release and one wheel turn. The
    // click before the mouse was bound left none.
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].x, 0);
    EXPECT_EQ(records[0].y, -1);
    EXPECT_EQ(records[0].connected, 1);
    EXPECT_LT(records[0].timestamp, records[1].timestamp);
    EXPECT_EQ(records[3].buttons, 0x07u);
    // Releasing SDL button 2, the middle one, clears 0x04; left (0x01) and right (0x02) are still
    // held.
    EXPECT_EQ(records[4].buttons, 0x03u);
    // Vertical scrolling goes to `wheel` and horizontal to `tilt`.
    EXPECT_EQ(records[5].wheel, -2);
    EXPECT_EQ(records[5].tilt, 1);
    EXPECT_EQ(records[5].x, 0);
    // Wheel, tilt and motion belong to one event and start from 0 in the next record, while the
    // button state is carried along.
    EXPECT_EQ(records[6].tilt, 0);
    EXPECT_EQ(records[6].wheel, 0);
    EXPECT_EQ(records[6].x, 4);
    EXPECT_TRUE(Read(0).empty());

    // 70 events between two reads: the newest 64, oldest first.
    for (int i = 1; i <= 70; ++i) {
        Motion(0, static_cast<float>(i), 0);
    }
    const std::vector<OrbisMouseData> burst = Read(0, 64);
    ASSERT_EQ(burst.size(), 64u);
    // The motions are numbered 1 to 70 by their x; with 64 kept, the six oldest are gone and 7 is
    // the first left.
    EXPECT_EQ(burst.front().x, 7);
    EXPECT_EQ(burst.back().x, 70);

    // Removal: one record with connected 0 and the buttons still held.
    EXPECT_TRUE(Device(Frontend::InputGlue::EventMouseRemoved, 0));
    std::vector<OrbisMouseData> removed = Read(0);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].connected, 0);
    EXPECT_EQ(removed[0].buttons, 0x03u);
    // Another mouse binds and reads connected again.
    EXPECT_TRUE(Motion(9, 1, 1));
    // The removal freed slot 0, so the first motion of mouse 9 binds it there.
    EXPECT_EQ(Read(0).at(0).connected, 1);
    // Mouse 42 was not bound to a slot, so its removal is not taken.
    EXPECT_FALSE(Device(Frontend::InputGlue::EventMouseRemoved, 42));

    // The setting off: reads are one empty record and events reach the rest of the loop.
    settings->input.use_mice_as_mice.value = false;
    EXPECT_FALSE(Motion(9, 1, 1));
    sceMouseInit();
    const std::vector<OrbisMouseData> off = Read(0, 4);
    // With the setting off a read still returns one record, marked as not connected, rather than
    // none.
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].connected, 0);
    EXPECT_EQ(off[0].x, 0);
}

TEST_F(MouseLibraryTest, SlotsOfSeveralMice) {
    sceMouseInit();
    ASSERT_EQ(sceMouseOpen(1000, 0, 0, nullptr), 0);
    ASSERT_EQ(sceMouseOpen(1000, 0, 1, nullptr), 1);
    // An added event binds the mouse at once, without waiting for motion: mouse 5 gets slot 0, and
    // mouse 6 takes slot 1 with its first motion.
    EXPECT_TRUE(Device(Frontend::InputGlue::EventMouseAdded, 5));
    EXPECT_TRUE(Motion(6, 2, 0));
    // A third mouse finds no slot; touch-made motion (id all ones) is no bound mouse either.
    EXPECT_FALSE(Motion(7, 3, 0));
    // Adding mouse 5 made no record, and the motion of mouse 7 did not end up in this slot.
    EXPECT_EQ(Read(0).size(), 0u);
    EXPECT_TRUE(Motion(5, 1, 0));
    EXPECT_EQ(Read(0).size(), 1u);
    // This is the motion of mouse 6 from before; reading slot 0 did not disturb it.
    EXPECT_EQ(Read(1).size(), 1u);
    EXPECT_FALSE(Button(0xFFFFFFFF, 1, true));

    // Merged mode: every mouse lands in slot 0, and removals change nothing.
    ASSERT_EQ(sceMouseClose(0), 0);
    const OrbisMouseOpenParam merged{1, {}};
    ASSERT_EQ(sceMouseOpen(1000, 0, 0, &merged), 0);
    EXPECT_TRUE(Motion(7, 3, 0));
    EXPECT_TRUE(Motion(6, 4, 0));
    EXPECT_TRUE(Device(Frontend::InputGlue::EventMouseRemoved, 6));
    const std::vector<OrbisMouseData> records = Read(0);
    // Just the two motions, in the order they came. The removal is taken but adds no record with
    // connected 0, as it does outside merged mode.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].x, 3);
    EXPECT_EQ(records[1].x, 4);
}

} // namespace
