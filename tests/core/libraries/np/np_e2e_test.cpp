// Guest code using the NP manager and NP common libraries: a converted executable whose
// functions call the served exports through imports bound by NID, while the host logs users in
// and out at the project's vosNet test server on 127.0.0.1 as the rest of the program would,
// with the users read from a users.json in a temporary user folder. The same source is built
// with an old and a new SDK version; the user id -1 answers follow it.
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_types.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/system/userservice.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/user_settings.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "vosnet_server/server.h"

namespace {

using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;
using Reports = std::vector<std::uint64_t>;

constexpr auto Code = [](std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
};
constexpr std::uint64_t Minus(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}
constexpr std::uint32_t BuiltSdkVersion = ORVANE_NP_EXE_SDK;
constexpr std::uint64_t SignedIn = 2;
constexpr std::uint64_t SignedOut = 1;
enum Tag : std::uint64_t { State = 1, Slot = 2, Toolkit = 3, Reachability = 4 };

// The groups the callbacks report for one delivered state event, reachability left out.
Reports EventGroups(std::int64_t user, std::uint64_t state) {
    Reports groups = {State, Minus(user), state};
    for (std::uint64_t slot = 1; slot <= 8; ++slot) {
        groups.insert(groups.end(), {Slot, slot, state});
    }
    groups.insert(groups.end(), {Toolkit, Minus(user), state});
    return groups;
}

Reports Concat(Reports a, const Reports& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// users.json as the player's user folder holds it, owner-only.
void WriteUsersFile() {
    const nlohmann::json users = {{"Users",
                                   {{"user",
                                     {{{"user_id", 1000},
                                       {"user_name", "Orvane"},
                                       {"user_color", 1},
                                       {"player_index", 1},
                                       {"vosnet_enabled", true},
                                       {"vosnet_npid", "alice"},
                                       {"vosnet_password", "pw-SECRET-alice"},
                                       {"np_country", "gb"}},
                                      {{"user_id", 1001},
                                       {"user_name", "Kestr"},
                                       {"user_color", 2},
                                       {"player_index", 2},
                                       {"vosnet_enabled", true},
                                       {"vosnet_npid", "bob"},
                                       {"vosnet_password", "pw-SECRET-bob"}}}}}}};
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "users.json";
    ASSERT_TRUE(::Test::WriteFile(path, users.dump(2)));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
}

class GuestNp : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        for (const auto& [npid, id] : {std::pair{"alice", 0xA11CEu}, std::pair{"bob", 0xB0Bu}}) {
            VosNetTest::Account account;
            account.npid = npid;
            account.password = std::string("pw-SECRET-") + npid;
            account.account_id = id;
            server->AddAccount(account);
        }
        ASSERT_TRUE(server->Start());
        // As the start-up does: settings and users first, then the identity, then every
        // served library (the NP manager's registration probes the server).
        settings = NpTest::InstallOnlineSettings(server->Port()).get();
        WriteUsersFile();
        ASSERT_TRUE(NpTest::InstallUsers()->Load());
        ASSERT_NE(Manager().GetUserByID(1001), nullptr);
        auto& info = Common::ElfInfo::Instance();
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(ORVANE_NP_EXE);
        ASSERT_EQ(info.compiled_sdk_version, BuiltSdkVersion);
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        // The NP manager's registration started the handler, which probed the server; nobody
        // was logged in to a player slot yet.
        ASSERT_EQ(server->ConnectionCount(), 1u);
        ASSERT_TRUE(NpHandler::Instance().GetSignedInUserIds().empty());
        // The pads then logged the first player in; every test starts with nobody logged in.
        for (User* user : {Manager().GetUserByID(1000), Manager().GetUserByID(1001)}) {
            Manager().LogoutUser(user);
        }
        while (Libraries::UserService::TakeUserServiceEvent()) {
        }
        handle = linker.LoadHostModule(ORVANE_NP_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }
    static void TearDownTestSuite() {
        NpHandler::Instance().Shutdown();
        server->Stop();
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
        server->SetAnswering(true);
        Libraries::Np::NpManager::SetOnlineFlagForTest(true);
        settings->vosnet_disabled_this_run = false;
    }
    void TearDown() override {
        Guest<void()>("UnregisterCallbacks")();
        for (User* user : {Manager().GetUserByID(1000), Manager().GetUserByID(1001)}) {
            Manager().LogoutUser(user);
        }
        Guest<int()>("TakeUserEvents")();
        Libraries::Np::NpManager::TakeStateEvents();
        Libraries::Np::NpManager::SetOnlineFlagForTest(true);
        // Whatever the test did, no password or bearer token reached the log.
        const std::string log = Logged();
        EXPECT_EQ(log.find("SECRET"), std::string::npos);
        for (const char* npid : {"alice", "bob"}) {
            const std::string token = server->BearerTokenOf(npid);
            EXPECT_TRUE(token.empty() || log.find(token) == std::string::npos) << npid;
        }
        LoggedTest::TearDown();
    }

    // The guest functions run on the test's thread, so their locals (where the online client's
    // reader writes the replies they wait for) are on its stack.
    ::Test::GuestGivenStack given_stack;

    static UserManager& Manager() {
        return UserSettingsImpl::GetInstance()->GetUserManager();
    }
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }
    // The callbacks' registration reports the eight A slot ids; those are not wanted here.
    static void RegisterCallbacks() {
        ASSERT_EQ(Guest<int()>("RegisterCallbacks")(), 0);
        EXPECT_EQ(LoaderTest::Reported(), (Reports{1, 2, 3, 4, 5, 6, 7, 8}));
        LoaderTest::ResetTestLib();
    }
    // Runs a guest function on a guest thread, as the game's own threads are.
    static void OnGuestThread(void (*function)()) {
        using namespace Libraries::Kernel;
        PthreadT thread = nullptr;
        ASSERT_EQ(posix_pthread_create(
                      &thread, nullptr,
                      [](void* arg) -> void* {
                          reinterpret_cast<void (*)()>(arg)();
                          return nullptr;
                      },
                      reinterpret_cast<void*>(function)),
                  0);
        ASSERT_EQ(posix_pthread_join(thread, nullptr), 0);
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestNp, LoginAndLogoutReachEveryCallback) {
    RegisterCallbacks();
    // The host logs the user in; the guest takes the event, and the user signs in with it.
    Manager().LoginUser(Manager().GetUserByID(1000), 1);
    EXPECT_EQ(Guest<int()>("TakeUserEvents")(), 1);
    ASSERT_TRUE(NpHandler::Instance().IsSignedIn(1000));
    EXPECT_TRUE(LoaderTest::Reported().empty()) << "callbacks run only inside sceNpCheckCallback";
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    EXPECT_EQ(LoaderTest::Reported(), Concat(EventGroups(1000, SignedIn), {Reachability, 1000, 2}));
    const auto* seen = Guest<const OrbisNpId*()>("SeenNpId")();
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen->handle.data, "alice");

    // Identity by NID: state, NpId, online id, account id, country, and the user found again.
    LoaderTest::ResetTestLib();
    Guest<void(int)>("Identity")(1000);
    EXPECT_EQ(LoaderTest::Reported(), (Reports{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Guest<long()>("StateOut")(), 2);
    EXPECT_STREQ(Guest<const OrbisNpId*()>("NpIdOut")()->handle.data, "alice");
    EXPECT_STREQ(Guest<const OrbisNpOnlineId*()>("OnlineIdOut")()->data, "alice");
    EXPECT_EQ(Guest<unsigned long()>("AccountIdOut")(), 0xA11CEu);
    EXPECT_EQ(std::memcmp(Guest<const char*()>("CountryOut")(), "gb\0", 4), 0);
    EXPECT_EQ(Guest<long()>("UserByOnlineIdOut")(), 1000);

    // The same state again: every callback but reachability, which only hears changes.
    LoaderTest::ResetTestLib();
    NpHandler::Instance().NotifyStateListeners(1000, 2);
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    EXPECT_EQ(LoaderTest::Reported(), EventGroups(1000, SignedIn));

    // A lookup the server leaves unanswered fails when the user logs out.
    server->SetAnswering(false);
    std::promise<std::int32_t> lookup;
    NpHandler::Instance().ResolveOnlineId(
        1000, "bob", [&lookup](std::int32_t result, std::uint64_t, const std::string&) {
            lookup.set_value(result);
        });
    LoaderTest::ResetTestLib();
    Manager().LogoutUser(Manager().GetUserByID(1000));
    EXPECT_EQ(Guest<int()>("TakeUserEvents")(), 1);
    EXPECT_FALSE(NpHandler::Instance().IsSignedIn(1000));
    auto failed = lookup.get_future();
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(static_cast<std::uint64_t>(static_cast<std::int64_t>(failed.get())),
              Code(0x80550006));
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    EXPECT_EQ(LoaderTest::Reported(),
              Concat(EventGroups(1000, SignedOut), {Reachability, 1000, 0}));
    EXPECT_EQ(Guest<const OrbisNpId*()>("SeenNpId")(), nullptr) << "no NpId when signed out";
    // Nothing queued: nothing called.
    LoaderTest::ResetTestLib();
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    EXPECT_TRUE(LoaderTest::Reported().empty());
}

TEST_F(GuestNp, WithOnlineOffEveryLoginAndLogoutIsSignedOut) {
    RegisterCallbacks();
    Libraries::Np::NpManager::SetOnlineFlagForTest(false);
    const std::size_t packets = server->Packets().size();
    Manager().LoginUser(Manager().GetUserByID(1001), 2);
    Manager().LogoutUser(Manager().GetUserByID(1001));
    EXPECT_EQ(Guest<int()>("TakeUserEvents")(), 2);
    EXPECT_FALSE(NpHandler::Instance().IsSignedIn(1001));
    EXPECT_EQ(server->Packets().size(), packets) << "nobody signed in at the server";
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    // Reachability once, after the events: the user is unreachable.
    EXPECT_EQ(LoaderTest::Reported(),
              Concat(Concat(EventGroups(1001, SignedOut), EventGroups(1001, SignedOut)),
                     {Reachability, 1001, 0}));
    EXPECT_EQ(Guest<const OrbisNpId*()>("SeenNpId")(), nullptr);
}

TEST_F(GuestNp, ProcessingTableRunsInNameOrder) {
    // Names of the test's own: the web API libraries hold the real ones, and a name keeps its
    // first callback.
    std::vector<std::string> ran;
    Libraries::Np::NpManager::RegisterNpCallback("npwebapi_push_test",
                                                 [&ran] { ran.push_back("npwebapi_push_test"); });
    Libraries::Np::NpManager::RegisterNpCallback("npwebapi2_push_test",
                                                 [&ran] { ran.push_back("npwebapi2_push_test"); });
    EXPECT_EQ(Guest<int()>("CheckCallback")(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"npwebapi2_push_test", "npwebapi_push_test"}));
    Libraries::Np::NpManager::DeregisterNpCallback("npwebapi_push_test");
    Libraries::Np::NpManager::DeregisterNpCallback("npwebapi2_push_test");
}

TEST_F(GuestNp, RequestObjects) {
    // Signed out: 32 live requests, the 33rd refused, a freed id reused; the check on a
    // synchronous request fails as signed out and polling it is refused.
    Guest<void(int)>("Requests")(1000);
    EXPECT_EQ(LoaderTest::Reported(), (Reports{32, 0x20000001, Code(0x80550013), 0x20000005,
                                               Code(0x80550006), Code(0x80550015), 1}));
    // Signed in, the same check succeeds.
    Manager().LoginUser(Manager().GetUserByID(1000), 1);
    EXPECT_EQ(Guest<int()>("TakeUserEvents")(), 1);
    ASSERT_TRUE(NpHandler::Instance().IsSignedIn(1000));
    LoaderTest::ResetTestLib();
    Guest<void(int)>("Requests")(1000);
    const Reports reported = LoaderTest::Reported();
    ASSERT_EQ(reported.size(), 7u);
    EXPECT_EQ(reported[0], 32u) << "every request of the first run was deleted";
    EXPECT_EQ(reported[4], 0u);
}

TEST_F(GuestNp, AuthorizationCodesThroughTheServer) {
    server->SetAuthCodeReply("guest-code");
    // Signed out: both requests end at once as signed out.
    Guest<void(int)>("AuthCodes")(1000);
    EXPECT_EQ(LoaderTest::Reported(), (Reports{0x10000001, Code(0x80550006), 0, 0, 0x10000001, 0,
                                               0, Code(0x80550006), 0}));
    Manager().LoginUser(Manager().GetUserByID(1000), 1);
    EXPECT_EQ(Guest<int()>("TakeUserEvents")(), 1);
    ASSERT_TRUE(NpHandler::Instance().IsSignedIn(1000));
    LoaderTest::ResetTestLib();
    Guest<void(int)>("AuthCodes")(1000);
    EXPECT_EQ(LoaderTest::Reported(),
              (Reports{0x10000001, 0, 256, 0, 0x10000001, 0, 0, 0, 0}));
    EXPECT_STREQ(Guest<const char*()>("AuthCode")(), "guest-code");
}

TEST_F(GuestNp, UserIdMinusOneFollowsTheSdkVersion) {
    Guest<void()>("MinusOne")();
    if (BuiltSdkVersion < 0x4000000) {
        // Old games: -1 is an ordinary user id that nobody has.
        EXPECT_EQ(LoaderTest::Reported(),
                  (Reports{Code(0x80550007), Code(0x80550007), 0, 0, Code(0x80550007)}));
        EXPECT_EQ(Guest<long()>("StateOut")(), 0) << "reachability: not signed in";
    } else {
        EXPECT_EQ(LoaderTest::Reported(),
                  (Reports{Code(0x80550003), Code(0x80550003), Code(0x80550003), Code(0x80550003),
                           Code(0x80550003)}));
    }
}

TEST_F(GuestNp, CommonCallsFromAGuestThread) {
    OnGuestThread(Guest<void()>("Common"));
    EXPECT_EQ(LoaderTest::Reported(), (Reports{0, Code(0x80550609), 1, 0, 0, 0, Code(0x8055800f), 0,
                                               0, 5, 0, Code(0x80550003)}));
    EXPECT_STREQ(Guest<const char*()>("SdkText")(), "14.00");
}

} // namespace
