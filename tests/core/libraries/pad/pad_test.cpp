// The pad library called directly: handles and their errors, the records it writes, and the
// light bar and information calls.

#include <cstring>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/pad/pad.h"
#include "core/user_settings.h"
#include "input/controller.h"
#include "input/input_test_support.h"
#include "input/neighbours.h"

namespace {

using namespace Libraries::Pad;
using Libraries::ORBIS_OK;
using testing::HasSubstr;

// Each test starts with an uninitialised pad library, no hooks installed and the same four users.
// The tests set up input through the controller slots, then check the handles, records and error
// codes that the sce calls return, so a result depends on both the slot's state and the users
// installed here.
class PadLibraryTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        // Puts back the "not initialised" state and restarts the handle numbers at 1.
        // OpeningHandles relies on both.
        Libraries::Pad::ResetForTests();
        // Users whose ids are not their player indices; one outside the five slots.
        Users users;
        // Pairs of user id and player index. The index counts from 1 and the slots from 0: index 1
        // is slot 0, index 2 is slot 1 and index 5 is slot 4. Index 7 names no slot and falls back
        // to slot 4, so users 1002 and 1003 end up reading the same one.
        const std::pair<int, int> ids[] = {{1000, 1}, {1001, 2}, {1002, 7}, {1003, 5}};
        for (const auto& [id, index] : ids) {
            User user;
            user.user_id = id;
            user.player_index = index;
            // Colour 2 gives the second player a valid light bar colour. The 9 lies outside the
            // accepted 1..4, so LightBarCalls can check the fallback.
            user.user_color = static_cast<std::uint32_t>(index == 2 ? 2 : 9);
            users.user.push_back(user);
        }
        UserSettingsImpl::GetInstance()->GetUserManager().SetUsers(users);
        Input::Neighbours::Set({});
    }
    void TearDown() override {
        // ReadingRecords installs a hook that refers to a vector local to the test. That vector is
        // gone once the test body returns, so the hooks must be dropped here before anything can
        // call them again.
        Input::Neighbours::Set({});
        InputTestBase::TearDown();
    }

    // Takes the slot number, which counts from 0, not the player index: player 1 is Slot(0).
    Input::GameController& Slot(std::size_t index) {
        return *(*Input::GameControllers::GetInstance())[index];
    }

    // The clock moves only when a test advances it, which lets ReadingRecords expect an exact
    // touch time.
    InputTest::ManualTime time;
};

TEST_F(PadLibraryTest, OpeningHandles) {
    EXPECT_EQ(scePadOpen(1000, 0, 0, nullptr), ORBIS_PAD_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(scePadGetHandle(1000, 0, 0), ORBIS_PAD_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(scePadInit(), ORBIS_OK);
    struct Case {
        std::int32_t user, type, index;
        std::int32_t result;
    };
    // The rows run in order and depend on each other. A positive result is the handle. Failed
    // opens use up no number: after handle 1 come three refusals, and the next success is still 2.
    // User, type and index together identify an open pad, so 1000 with type 2 succeeds while 1000
    // with type 0 is held. User 255 goes only with type 16, and user 1000 is refused that type.
    const Case cases[] = {
        {1000, 0, 0, 1},
        {1000, 0, 0, ORBIS_PAD_ERROR_ALREADY_OPENED},
        {-2, 0, 0, ORBIS_USER_SERVICE_ERROR_INVALID_USER},
        {255, 0, 0, ORBIS_USER_SERVICE_ERROR_INVALID_USER},
        {255, 16, 0, 2},
        {1000, 16, 0, ORBIS_PAD_ERROR_INVALID_ARG},
        {4242, 0, 0, ORBIS_USER_SERVICE_ERROR_NOT_LOGGED_IN},
        {1001, 0, 0, 3},
        {1000, 2, 0, 4},
        {1002, 0, 0, 5},
        {1003, 0, 0, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scePadOpen(c.user, c.type, c.index, nullptr), c.result)
            << c.user << "/" << c.type << "/" << c.index;
    }
    EXPECT_THAT(LoggedLine("Opened a TV remote device, out handle: 2"), HasSubstr("<Info>"));
    EXPECT_EQ(scePadGetHandle(1001, 0, 0), 3);
    EXPECT_EQ(scePadGetHandle(-1, 0, 0), ORBIS_PAD_ERROR_DEVICE_NO_HANDLE);
    // User and type match handle 3, but index 1 was never opened, so there is no handle to find.
    EXPECT_EQ(scePadGetHandle(1001, 0, 1), ORBIS_PAD_ERROR_DEVICE_NO_HANDLE);

    // Each handle reads its slot: the player's, or slot 4 for a pad type no player has, a TV
    // remote, and a player index that names no slot.
    const std::pair<std::int32_t, std::size_t> slots[] = {{1, 0}, {2, 4}, {3, 1}, {4, 4},
                                                          {5, 4}, {6, 4}};
    // The button bit is the slot's own number, so the value read tells which slot answered: handle
    // 3 must give 1 << 1 = 2, and handle 2 must give 1 << 4 = 16.
    for (const auto& [handle, slot] : slots) {
        Slot(slot).Button(1u << slot, true);
        OrbisPadData data{};
        // Connects the slot without a host gamepad. A disconnected slot would read as zero buttons
        // and hide the one pressed above.
        Slot(slot).SetGamepad(nullptr);
        EXPECT_EQ(scePadReadState(handle, &data), ORBIS_OK);
        EXPECT_EQ(data.buttons, 1u << slot) << handle;
        Slot(slot).Disconnect();
    }

    // Closed handles are gone and never handed out again.
    EXPECT_EQ(scePadClose(1), ORBIS_OK);
    EXPECT_EQ(scePadClose(1), ORBIS_PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(scePadGetHandle(1000, 0, 0), ORBIS_PAD_ERROR_DEVICE_NO_HANDLE);
    // Six handles have been given out, so the same pad opened again gets 7, not the freed 1. The
    // Ext call below draws from the same sequence, and its index 1 keeps it from clashing with
    // this pad.
    EXPECT_EQ(scePadOpen(1000, 0, 0, nullptr), 7);
    EXPECT_EQ(scePadOpenExt(1000, 0, 1, nullptr), 8);
}

TEST_F(PadLibraryTest, OpensAndClosesFromManyThreads) {
    scePadInit();
    constexpr int Threads = 8;
    constexpr int PerThread = 50;
    // Holds every thread until the eighth has arrived, so that the opens and closes really
    // overlap.
    std::latch start{Threads};
    // Sized before the threads start, and each thread appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<std::int32_t>> got(Threads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < PerThread; ++i) {
                // Every open has its own index, for example 100 to 149 for thread 2. With a shared
                // index, a thread could get the already-opened error while another held the pad.
                const std::int32_t handle = scePadOpen(1000, 0, t * PerThread + i, nullptr);
                got[t].push_back(handle);
                OrbisPadData data{};
                EXPECT_EQ(scePadReadState(handle, &data), ORBIS_OK);
                EXPECT_EQ(scePadClose(handle), ORBIS_OK);
            }
        });
    }
    // Destroying the jthreads joins them. This must come before the lists are read.
    threads.clear();
    std::set<std::int32_t> handles;
    for (const auto& list : got) {
        handles.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so 400 entries mean that no handle was given out twice. A negative
    // error code among them would sort first and fail the check below.
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(Threads * PerThread));
    EXPECT_EQ(*handles.begin(), 1);
}

TEST_F(PadLibraryTest, ReadingRecords) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    // The firmware version decides whether reserve1 carries the touch time: it does with this one,
    // and stays 0 with 0x3500000 further down.
    info.SetFirmwareVersion(0x4508101);
    scePadInit();
    const std::int32_t handle = scePadOpen(1000, 0, 0, nullptr);
    OrbisPadData data[8]{};
    // Not connected: one zero record with the identity orientation, whatever was asked.
    Slot(0).Disconnect();
    // The read below hides this press because the slot is disconnected, but the button stays held
    // and appears as 0x4000 once the slot is connected.
    Slot(0).Button(0x4000, true);
    EXPECT_EQ(scePadRead(handle, data, 8), 1);
    EXPECT_EQ(data[0].buttons, 0u);
    EXPECT_FALSE(data[0].connected);
    EXPECT_EQ(data[0].orientation.w, 1.0f);
    EXPECT_EQ(data[0].acceleration.y, 0.0f);

    // The count must lie in 1..64. The array holds only 8 records, so the call has to refuse 65
    // before it writes anything.
    EXPECT_EQ(scePadRead(handle, data, 65), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadRead(handle, data, 0), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadRead(handle, nullptr, 1), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadReadState(99, data), ORBIS_PAD_ERROR_INVALID_HANDLE);

    Slot(0).SetGamepad(nullptr);
    // 0x1FF does not fit in a stick's byte; the record must show 0xFF.
    Slot(0).Axis(0, 0x1FF, false);
    // Axis 4 is the left trigger. Its value goes to analog_buttons.l2 and also sets the ButtonL2
    // bit, though no button call was made for it.
    Slot(0).Axis(4, 200, false);
    // Only the second finger down: it is the first entry, and one finger counts.
    Slot(0).SetTouchpadState(1, true, 0.5f, 0.5f);
    time.Advance(7);
    Slot(0).UpdateState();
    // Fewer records are waiting than the 8 asked for, so the result is the number written. They
    // run from oldest to newest, which makes index 4 the slot's last state.
    ASSERT_EQ(scePadRead(handle, data, 8), 5);
    const OrbisPadData& last = data[4];
    EXPECT_EQ(last.buttons, 0x4000u | Input::ButtonL2);
    EXPECT_EQ(last.left_stick.x, 0xFF);
    EXPECT_EQ(last.analog_buttons.l2, 200);
    EXPECT_EQ(last.touch_data.touch_num, 1);
    // Half of the touch pad's width of 1920. The finger moves up to the first entry but keeps its
    // own id, 1.
    EXPECT_EQ(last.touch_data.touch[0].x, 960);
    EXPECT_EQ(last.touch_data.touch[0].id, 1);
    EXPECT_EQ(last.touch_data.touch[1].x, 0);
    // The 7 by which the clock was advanced, times 1000.
    EXPECT_EQ(last.touch_data.reserve1, 7000u);
    EXPECT_FLOAT_EQ(last.acceleration.y, static_cast<float>(9.81f * 0.098));
    EXPECT_TRUE(last.connected);
    EXPECT_EQ(last.connected_count, Slot(0).GetLastState().connected_count);
    EXPECT_EQ(last.timestamp, Slot(0).GetLastState().time);
    // Right after, nothing new.
    EXPECT_EQ(scePadRead(handle, data, 8), 0);
    // Reading the state does not need a new record: it still answers after scePadRead has found
    // nothing.
    EXPECT_EQ(scePadReadState(handle, data), ORBIS_OK);

    // Older firmware: no touch time.
    info.SetFirmwareVersion(0x3500000);
    EXPECT_EQ(scePadReadState(handle, data), ORBIS_OK);
    EXPECT_EQ(data[0].touch_data.reserve1, 0u);

    // Held by an overlay: the game sees the intercept bit and centred sticks; the crash catcher
    // hears of every record.
    std::vector<std::uint32_t> noted;
    Input::Neighbours::Hooks hooks;
    hooks.gamepad_input_captured = [] { return true; };
    Input::Neighbours::Set(hooks);
    EXPECT_EQ(scePadReadState(handle, data), ORBIS_OK);
    EXPECT_EQ(data[0].buttons, ButtonIntercepted);
    EXPECT_EQ(data[0].left_stick.x, 128);
    EXPECT_EQ(data[0].analog_buttons.l2, 0);
    EXPECT_TRUE(data[0].connected);
    // Drops the capture hook as well, so the held buttons come through again and are what the
    // catcher is told.
    hooks = {};
    hooks.catcher_on = [] { return true; };
    hooks.note_pad_buttons = [&](int, std::uint32_t buttons) { noted.push_back(buttons); };
    Input::Neighbours::Set(hooks);
    EXPECT_EQ(scePadReadState(handle, data), ORBIS_OK);
    EXPECT_EQ(noted, (std::vector<std::uint32_t>{0x4000u | Input::ButtonL2}));

    // A special pad type reads slot 4, which is never connected.
    const std::int32_t special = scePadOpen(1000, 2, 0, nullptr);
    EXPECT_EQ(scePadRead(special, data, 8), 1);
    EXPECT_FALSE(data[0].connected);
}

TEST_F(PadLibraryTest, LightBarCalls) {
    // As the host gamepads' opening leaves them.
    Slot(0).user_id = 1000;
    Slot(1).user_id = 1001;
    scePadInit();
    const std::int32_t first = scePadOpen(1000, 0, 0, nullptr);
    const std::int32_t second = scePadOpen(1001, 0, 0, nullptr);
    // A colour value outside 1..4 falls back to blue; the second user's colour is red, found by
    // its user id (1001), not by a player index.
    EXPECT_EQ(Slot(0).GetLightBarColor(), Input::ColorBlue);
    EXPECT_THAT(LoggedLine("Invalid user colour value 9 for controller 1, falling back to blue"),
                HasSubstr("<Error>"));
    EXPECT_EQ(Slot(1).GetLightBarColor(), Input::PackColor(255, 0, 0));

    struct Case {
        std::int32_t handle;
        OrbisPadLightBarParam param;
        bool null;
        std::int32_t result;
    };
    // At least one channel must reach 13: 12, 12, 12 is refused as too dim, while 13, 0, 0 passes.
    // The refused rows must leave the slot's colour alone, which is checked after the loop.
    const Case cases[] = {
        {first, {12, 12, 12, {}}, false, ORBIS_PAD_ERROR_INVALID_LIGHTBAR_SETTING},
        {first, {13, 0, 0, {}}, false, ORBIS_OK},
        {first, {}, true, ORBIS_PAD_ERROR_INVALID_ARG},
        {77, {50, 50, 50, {}}, false, ORBIS_PAD_ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scePadSetLightBar(c.handle, c.null ? nullptr : &c.param), c.result);
    }
    EXPECT_EQ(Slot(0).GetLightBarColor(), Input::PackColor(13, 0, 0));
    const OrbisPadLightBarParam dim{1, 2, 3, {}};
    // The tracker call has no such lower limit: 1, 2, 3 is accepted and set.
    EXPECT_EQ(scePadSetLightBarForTracker(second, &dim), ORBIS_OK);
    EXPECT_EQ(Slot(1).GetLightBarColor(), Input::PackColor(1, 2, 3));
    EXPECT_EQ(scePadSetLightBarForTracker(second, nullptr), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadResetLightBar(second), ORBIS_OK);
    EXPECT_EQ(Slot(1).GetLightBarColor(), Input::PackColor(255, 0, 0));
    EXPECT_EQ(scePadResetLightBar(77), ORBIS_PAD_ERROR_INVALID_HANDLE);

    OrbisPadInformation information{};
    EXPECT_EQ(scePadGetInfo(nullptr), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadGetInfo(&information), ORBIS_OK);
    EXPECT_EQ(information.reserved0, 1u);
    EXPECT_EQ(information.reserved2, 1u);
    // The first slot's colour with red in the lowest byte: 13, 0, 0 becomes 0x00000D.
    EXPECT_EQ(information.light_bar_color, 0x00000Du);

    const OrbisPadVibrationParam vibration{1, 2};
    EXPECT_EQ(scePadSetVibration(first, &vibration), ORBIS_OK);
    EXPECT_EQ(scePadSetVibration(first, nullptr), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadSetVibration(77, &vibration), ORBIS_PAD_ERROR_INVALID_HANDLE);
}

TEST_F(PadLibraryTest, InformationRecords) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    scePadInit();
    const std::int32_t handle = scePadOpen(1000, 0, 0, nullptr);
    Slot(0).Disconnect();
    Slot(0).SetGamepad(nullptr);
    OrbisPadControllerInformation info{};
    EXPECT_EQ(scePadGetControllerInformation(handle, &info), ORBIS_OK);
    EXPECT_EQ(info.touch_pad_info.width, 1920);
    EXPECT_EQ(info.touch_pad_info.height, 942);
    EXPECT_EQ(info.stick_info.dead_zone_left, 1);
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.device_class, 0);
    // The setting is read at each call, so the class changes from 0 to 5 on a handle that is
    // already open.
    settings->input.use_special_pad.value = true;
    settings->input.special_pad_class.value = 5;
    EXPECT_EQ(scePadGetControllerInformation(handle, &info), ORBIS_OK);
    EXPECT_EQ(info.device_class, 5);
    OrbisPadDeviceClassExtendedInformation device{};
    EXPECT_EQ(scePadDeviceClassGetExtendedInformation(handle, &device), ORBIS_OK);
    EXPECT_EQ(device.device_class, 5);
    // The settings object is shared through GetInstance, so the switch is put back for whatever
    // runs next.
    settings->input.use_special_pad.value = false;

    EXPECT_EQ(scePadGetControllerInformation(handle, nullptr), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadGetExtControllerInformation(handle, nullptr), ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadDeviceClassGetExtendedInformation(handle, nullptr),
              ORBIS_PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadGetControllerInformation(77, &info), ORBIS_PAD_ERROR_INVALID_HANDLE);

    OrbisPadExtendedControllerInformation extended;
    // Filled with a nonzero pattern so that the zeros checked below can only come from the call
    // itself.
    std::memset(&extended, 0xAB, sizeof(extended));
    // The record is zeroed even for an unknown handle.
    EXPECT_EQ(scePadGetExtControllerInformation(77, &extended), ORBIS_PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(extended.reserve[15], 0);
    EXPECT_EQ(extended.base.connected_count, 0);
}

} // namespace
