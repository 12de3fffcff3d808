// Guest code using the matchmaking library: a converted executable whose functions call the
// served exports through imports bound by NID, signed in to the project's vosNet test server on
// 127.0.0.1, with the game's callbacks run on the library's own thread.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/guest_np_game.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "vosnet_server/server.h"

namespace {

using Libraries::Np::NpHandler;
using Reports = std::vector<std::uint64_t>;

constexpr std::uint64_t Code(std::int64_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
constexpr std::uint64_t Ok = 0;
constexpr std::int32_t Alice = NpTest::GuestAlice;

class GuestMatching2 : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        NpTest::AddAliceAndBob(*server);
        ASSERT_TRUE(server->Start());
        settings = NpTest::InstallAliceAndBob(server->Port());
        settings->network.connected_to_network.value = true;
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, "NPWR07171_00", ORVANE_NP_MATCHING2_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Alice));
    }
    static void TearDownTestSuite() {
        NpHandler::Instance().Shutdown();
        server->Stop();
        delete game;
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Info");
        LoaderTest::ResetTestLib();
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        return NpTest::GuestFunction<Fn>(handle, name);
    }
    // The reports once there are `count` of them (callbacks report from their own thread); the
    // 10 s bound is a hang guard.
    static Reports Take(std::size_t count = 0) {
        for (int i = 0; i < 5000 && LoaderTest::Reported().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return NpTest::TakeReports();
    }
    // A request's status and id, then its answer: id, event, error and the value read.
    static Reports Request(const char* name, int ctx) {
        Guest<void(int)>(name)(ctx);
        return Take(6);
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestMatching2, EveryExportResolvesAndTheLoggingOnesAnswerBeforeInitialising) {
    const char* const names[] = {
        "sceNpMatching2Initialize",       "sceNpMatching2Terminate",
        "sceNpMatching2CreateContext",    "sceNpMatching2CreateContextA",
        "sceNpMatching2SearchRoom",       "sceNpMatching2SignalingGetPeerNetInfoResult",
        "sceNpMatching2GetUserInfoListA", "sceNpMatching2SignalingGetConnectionInfoA"};
    const auto& symbols = Core::Linker::Instance().GetHLESymbols();
    for (const char* name : names) {
        EXPECT_NE(symbols.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpMatching2",
                                     "libSceNpMatching2"),
                  nullptr)
            << name;
    }
    Guest<void()>("Early")();
    EXPECT_EQ(Take(), (Reports{Ok, Ok, Code(0x80550C03)}));
}

TEST_F(GuestMatching2, OneUserCreatesSearchesAndLeavesARoomThenStartsAgainFromRequestOne) {
    const auto init = Guest<long(unsigned long)>("Init");
    EXPECT_EQ(init(44), static_cast<long>(static_cast<std::int32_t>(0x80550C0A)));
    ASSERT_EQ(init(40), 0);
    const long ctx = Guest<long(int)>("Context")(0);
    ASSERT_GT(ctx, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));

    ASSERT_EQ(Guest<long(int)>("Start")(static_cast<int>(ctx)), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F02, 11, Ok}));

    const int c = static_cast<int>(ctx);
    Reports created = Request("CreateRoom", c);
    ASSERT_EQ(created.size(), 6u);
    EXPECT_EQ(Reports(created.begin(), created.begin() + 5), (Reports{Ok, 1, 1, 0x0101, Ok}));
    const std::uint64_t room = created[5];
    EXPECT_NE(room, 0u);
    EXPECT_EQ(Request("Search", c), (Reports{Ok, 2, 2, 0x0106, Ok, 1}));
    EXPECT_EQ(Request("SetUserInfo", c), (Reports{Ok, 3, 3, 0x0007, Ok, 0}));
    EXPECT_EQ(Request("Worlds", c), (Reports{Ok, 4, 4, 0x0002, Ok, 1}));
    EXPECT_EQ(Request("RoomData", c), (Reports{Ok, 5, 5, 0x010A, Ok, room}));
    Guest<void(int, int)>("Status")(c, 1);
    EXPECT_EQ(Take(2), (Reports{Ok, 1}));
    Guest<void(int, int)>("Status")(c, 9);
    EXPECT_EQ(Take(2), (Reports{Ok, 0}));
    EXPECT_EQ(Request("Leave", c), (Reports{Ok, 6, 6, 0x0103, Ok, 0}));

    ASSERT_EQ(Guest<long(int)>("Stop")(c), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F03, 11, Ok}));
    EXPECT_EQ(Guest<long(int)>("Destroy")(c), 0);
    EXPECT_EQ(Guest<long()>("Term")(), 0);

    ASSERT_EQ(init(48), 0);
    const long again = Guest<long(int)>("Context")(Alice);
    ASSERT_GT(again, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));
    EXPECT_EQ(Request("SetUserInfo", static_cast<int>(again)), (Reports{Ok, 1, 1, 0x0007, Ok, 0}));
    // An A context searches under its own event; the room left above is gone.
    EXPECT_EQ(Request("Search", static_cast<int>(again)), (Reports{Ok, 2, 2, 0x7106, Ok, 0}));
    EXPECT_EQ(Guest<long()>("Term")(), 0);
}

// With matchmaking switched off on the server, the world list still answers one world and
// every other request its event with 0x80550C28; a context still starts and stops there.
TEST_F(GuestMatching2, MatchmakingOffAnswersOneWorldAndRefusesTheRest) {
    NpHandler& handler = NpHandler::Instance();
    handler.SignOutUser(Alice);
    server->SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, false);
    ASSERT_TRUE(handler.SignInUser(Alice));
    ASSERT_EQ(Guest<long(unsigned long)>("Init")(40), 0);
    const int ctx = static_cast<int>(Guest<long(int)>("Context")(0));
    ASSERT_GT(ctx, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));
    ASSERT_EQ(Guest<long(int)>("Start")(ctx), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F02, 11, Ok}));
    EXPECT_EQ(Request("Worlds", ctx), (Reports{Ok, 1, 1, 0x0002, Ok, 1}));
    EXPECT_EQ(Request("SetUserInfo", ctx), (Reports{Ok, 2, 2, 0x0007, Code(0x80550C28), 0}));
    EXPECT_EQ(Request("Search", ctx), (Reports{Ok, 3, 3, 0x0106, Code(0x80550C28), 0}));
    ASSERT_EQ(Guest<long(int)>("Stop")(ctx), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F03, 11, Ok}));
    EXPECT_EQ(Guest<long()>("Term")(), 0);
    handler.SignOutUser(Alice);
    server->SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, true);
    ASSERT_TRUE(handler.SignInUser(Alice));
}

} // namespace
