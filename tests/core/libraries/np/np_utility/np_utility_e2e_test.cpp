// Guest code using the utility, party and social-network libraries: a converted executable whose
// functions call the served exports through imports bound by NID (the lookup through the
// utility library's older name), against the project's vosNet test server on 127.0.0.1.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/np/guest_np_game.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_types.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "support/logged_test.h"
#include "vosnet_server/server.h"

namespace UtilityGuest {

using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Reports = std::vector<std::uint64_t>;

// Reports are 64-bit, so a 32-bit code is sign-extended the way a signed return value would be:
// 0x80550006 becomes 0xFFFFFFFF80550006, while 0 stays 0.
constexpr std::uint64_t Status(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Server, game directory and module handle are static and shared by the suite, so the library's
// ids carry over from one test to the next. Tests that compare exact ids call ResetForTest first.
class GuestUtility : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        NpTest::AddAliceAndBob(*server);
        ASSERT_TRUE(server->Start());
        NpTest::InstallAliceAndBob(server->Port());
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, "NPWR07273_00", ORVANE_NP_UTILITY_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(NpHandler::Instance().SignInUser(NpTest::GuestAlice));
    }
    static void TearDownTestSuite() {
        // The library's state and the handler's sessions go before the server they are connected
        // to is stopped and deleted.
        Libraries::Np::NpUtility::ResetForTest();
        NpHandler::Instance().Shutdown();
        server->Stop();
        delete server;
        delete game;
    }
    void SetUp() override {
        // A failed ASSERT in SetUpTestSuite only leaves that function, so handle may still be -1
        // here; this stops the test before it calls into an executable that was not loaded.
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
    }
    // Fn must match the signature of the guest function called name, because nothing here checks
    // it.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        return NpTest::GuestFunction<Fn>(handle, name);
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestUtility, LookupsThroughTheOlderNameReachTheServer) {
    Libraries::Np::NpUtility::ResetForTest();
    Guest<void(int, const char*, int)>("Lookup")(NpTest::GuestAlice, "bob", 0);
    // The first two values are a title context id and a request id. Each has its own counter,
    // which starts at 1 after the reset and goes on to 2 and 3 below.
    EXPECT_EQ(NpTest::TakeReports(), (Reports{1, 1, 0, 0}));
    const auto* found = Guest<const OrbisNpId*()>("Found")();
    EXPECT_STREQ(found->handle.data, "bob");
    EXPECT_EQ(found->opt[0], 0) << "the record cleared around the id";

    Guest<void(int, const char*, int)>("Lookup")(NpTest::GuestAlice, "nobody-here", 1);
    // With 1 as the last argument the lookup call itself answers 0, and the refusal follows as a
    // separate result, the fifth value.
    EXPECT_EQ(NpTest::TakeReports(), (Reports{2, 2, 0, 0, Status(0x8055081b), 0}));
    EXPECT_EQ(static_cast<unsigned char>(found->handle.data[0]), 0xEE) << "left as it was";

    // Bob has no session here.
    Guest<void(int, const char*, int)>("Lookup")(NpTest::GuestBob, "alice", 0);
    // The context and request are still created, as the ids 3 and 3 show; only the lookup is
    // refused.
    EXPECT_EQ(NpTest::TakeReports(), (Reports{3, 3, Status(0x80550006), 0}));

    Guest<void(const char*)>("LookupByNpId")("alice");
    EXPECT_EQ(NpTest::TakeReports(), (Reports{4}));
    // A context made from the name alone is matched to the signed-in user 1000.
    EXPECT_TRUE(LoggedContains("id=4 userId=1000 onlineId='alice'"));
}

TEST_F(GuestUtility, CommentsComeBackUnchangedAndTheStubsAnswerZero) {
    Libraries::Np::NpUtility::ResetForTest();
    Guest<void(int, const char*)>("Sanitize")(NpTest::GuestAlice, "gg, well played");
    // The word filter counts from higher bases than the lookups: 16'777'217 is 0x1000001 and
    // 33'554'433 is 0x2000001.
    EXPECT_EQ(NpTest::TakeReports(), (Reports{16'777'217, 33'554'433, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(Guest<const char*()>("Sanitized")(), "gg, well played");

    Guest<void()>("UtilityStubs")();
    EXPECT_EQ(NpTest::TakeReports(), (Reports{0, 0, 0, 0}));
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 4u);
}

TEST_F(GuestUtility, ThePartyHasNoMembersAndReportsItsFixedState) {
    Guest<void()>("Party")();
    EXPECT_EQ(NpTest::TakeReports(),
              (Reports{0, 0, 0, 0, 2, 0, Status(0x80552506), Status(0x80552506), 0, 0}));
    const auto* members = Guest<const unsigned char*()>("Members")();
    // The member buffer keeps its 0xAA fill in all 64 bytes, so the party calls wrote no member
    // into it.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(members[i], 0xAA) << "byte " << i;
    }
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 9u) << "each call logged once";
}

} // namespace UtilityGuest
