// Guest code opening the invitation and profile dialogs: a converted executable whose functions
// call the served exports through imports bound by NID, older library names included.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/np/guest_np_game.h"
#include "support/logged_test.h"

namespace DialogsGuest {

using Reports = std::vector<std::uint64_t>;

// Guest code reports a 32-bit result sign-extended to 64 bits: 0x80B80005 arrives as
// 0xFFFFFFFF80B80005, and the expected value has to be widened the same way.
constexpr std::uint64_t DialogCode(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// The executable is loaded once for the suite and its handle shared by the tests.
class GuestDialogs : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, "NPWR07274_00", ORVANE_NP_DIALOGS_EXE);
    }
    static void TearDownTestSuite() {
        delete game;
    }
    void SetUp() override {
        // A failed load stops here, before any test calls into the guest.
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        // The tests look for log lines, so the level is opened up to Debug before each one.
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
    }

    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestDialogs, TheInvitationAndProfileDialogsRunTheirStatusModelByNid) {
    // The guest function reports a value at each step, and the whole list is compared, so an
    // extra, missing or reordered call fails.
    NpTest::GuestFunction<void(int)>(handle, "Invitation")(NpTest::GuestAlice);
    EXPECT_EQ(NpTest::TakeReports(),
              (Reports{0, 0, 0, 2, DialogCode(0x80B80005), 0, 0, 0, 0xABCD, 0}));
    EXPECT_TRUE(LoggedContains("OpenA(RECV) user=1000 pending=0"));
    NpTest::GuestFunction<void(int)>(handle, "Profile")(NpTest::GuestAlice);
    EXPECT_EQ(NpTest::TakeReports(), (Reports{0, 0, 2, 0, 0, 0, 77, 0}));
    EXPECT_TRUE(LoggedContains("dialog opened successfully for user 1000"));
}

} // namespace DialogsGuest
