// A converted module of the game calls the NP manager, web API, file-status and secure exports
// by NID. Under a release title the online layer answers: the player's name where the general
// call fails, the player's own id for one the online service does not know, web API requests on
// the community server (127.0.0.1), the kernel's stat. Under another title nothing of the layer
// is there and the general libraries (or the linker's stubs) answer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/devices/base_device.h"
#include "core/emulator_settings.h"
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_types.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/online_np_manager.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet_server/server.h"

namespace {

namespace fs = std::filesystem;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;
using Reports = std::vector<std::uint64_t>;

constexpr std::uint64_t NpAnswer(std::uint32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(code)));
}
constexpr std::uint64_t SignedOut = NpAnswer(0x80550006);
constexpr std::uint64_t BadArgument = NpAnswer(0x80550003);
constexpr const char* ProfilePath = "/npwebapi/userProfile/v1/users/carol/profile";
constexpr const char* FriendsPath = "/npwebapi/userProfile/v1/users/carol/friend list";
constexpr const char* ProfileJson = "{\"onlineId\":\"carol\"}"; // 20 bytes: read as 7 + 7 + 6

// What records() of the module hands out.
enum Record : int {
    OtherOnlineId,
    OtherNpId,
    OwnOnlineId,
    ParsedHandle,
    ParsedEmpty,
    ParsedNull,
    Profile,
    LinkStatus,
    TargetStatus,
    Secret,
    CarolFuture,
    PlayerFuture
};

// Where the toolkit's Future<string> keeps its status and string.
constexpr std::size_t FutureSize = 0x258;
constexpr std::size_t FutureStatusAt = 0x18;
constexpr std::size_t FutureDataAt = 0x238;
constexpr std::size_t FutureLengthAt = 0x248;
constexpr std::size_t FutureCapacityAt = 0x250;

template <typename T>
T FieldAt(const std::uint8_t* record, std::size_t offset) {
    T value{};
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

std::string HandleOf(const OrbisNpId& id) {
    return std::string(id.handle.data, strnlen(id.handle.data, sizeof(id.handle.data)));
}
std::string OptionOf(const OrbisNpId& id) {
    const auto* text = reinterpret_cast<const char*>(id.opt);
    return std::string(text, strnlen(text, sizeof(id.opt)));
}
bool AllBytes(const void* record, std::size_t size, std::uint8_t value) {
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != value) {
            return false;
        }
    }
    return true;
}

class QlnNpGuest : public Test::LoggedTest {
protected:
    void TearDown() override {
        NpHandler::Instance().Shutdown();
        Libraries::QlnOnline::ResetIdentityForTest();
        Libraries::QlnOnline::NpManager::SetToolkitBaseForTest(0);
        Core::FileSys::MntPoints::GetInstance()->Unmount("/app0");
        community.Stop();
        vosnet.Stop();
        LoggedTest::TearDown();
    }

    // The game's folder as /app0 with a param.sfo of `serial`, the player alice (user 1000)
    // signed in at the vosNet test server and bob (1001) not, the community server, and the
    // module loaded. False, with the reason in a failure, when any of it cannot be had.
    bool Prepare(const char* serial) {
        const fs::path game = tmp.path() / "game";
        fs::create_directories(game / "sce_sys");
        fs::create_directories(game / "dir");
        std::ofstream(game / "dir" / "target.bin", std::ios::binary) << std::string(1234, 'x');
        fs::create_symlink("target.bin", game / "dir" / "link.bin");
        PSF written;
        written.AddString("CATEGORY", "gd");
        written.AddString("TITLE_ID", serial);
        written.AddString("TITLE", "Quillon");
        written.AddString("APP_VER", "01.11");
        PSF read;
        if (!written.Encode(game / "sce_sys" / "param.sfo") ||
            !read.OpenFromFile(game / "sce_sys" / "param.sfo") || !read.GetString("TITLE_ID")) {
            ADD_FAILURE() << "param.sfo not written";
            return false;
        }
        Core::FileSys::MntPoints::GetInstance()->Mount(game, "/app0", true);
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = std::string(*read.GetString("TITLE_ID"));

        Libraries::QlnOnline::ResetIdentityForTest();
        vosnet.AddAccount(NpTest::MakeAccount("alice", 0xA11CE));
        vosnet.AddAccount(NpTest::MakeAccount("bob", 0xB0B));
        if (!vosnet.Start() || !community.Start()) {
            ADD_FAILURE() << "the test servers did not start";
            return false;
        }
        community.Script(ProfilePath, {200, ProfileJson, "application/json", {}, {}});
        community.Script(FriendsPath, {200, "[]", "application/json", {}, {}});
        Libraries::QlnOnline::SetServerConfigForTest({"127.0.0.1", community.Port()});
        settings = NpTest::InstallOnlineSettings(vosnet.Port());
        settings->network.connected_to_network.value = true;
        users = NpTest::InstallUsers();
        Users list;
        User alice = NpTest::MakeUser(1000, "alice");
        alice.player_index = 1;
        User bob = NpTest::MakeUser(1001, "bob");
        bob.player_index = 2;
        list.user = {alice, bob};
        users->GetUserManager().SetUsers(std::move(list));
        // As the start does for the first pad: whether the libraries registered in this test or
        // an earlier one, the player holds slot 1.
        users->GetUserManager().LoginUser(users->GetUserManager().GetUserByID(1000), 1);

        handle = KernelTest::LoadGuestModule(ORVANE_QLN_NP_EXE);
        if (handle < 0) {
            ADD_FAILURE() << "module not loaded";
            return false;
        }
        // The libraries may have been registered by an earlier test with other settings.
        NpHandler::Instance().Shutdown();
        NpHandler::Instance().Initialize();
        Libraries::Np::NpManager::SetOnlineFlagForTest(true);
        // The handler signs the player in as it starts; a second sign-in only answers false.
        NpHandler::Instance().SignInUser(1000);
        if (!Libraries::QlnOnline::IsPlayerSignedIn() || NpHandler::Instance().IsSignedIn(1001)) {
            ADD_FAILURE() << "alice not signed in, or bob too";
            return false;
        }
        return true;
    }

    Reports Run(const char* name) {
        LoaderTest::ResetTestLib();
        const auto function =
            reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, name));
        if (function == nullptr) {
            ADD_FAILURE() << name << " not found";
            return {};
        }
        function();
        return LoaderTest::Reported();
    }

    template <typename T>
    const T& Read(Record which) {
        const auto records = reinterpret_cast<const void* (*)(int)>(
            Core::Linker::Instance().DlSym(handle, "records"));
        return *static_cast<const T*>(records(which));
    }

    VosNetTest::TestServer vosnet;
    QlnTest::CommunityServer community;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::int32_t handle = -1;
};

TEST_F(QlnNpGuest, UnderAReleaseTheLayerAnswersTheGamesCalls) {
    ASSERT_TRUE(Prepare("CUSA00003"));

    const Reports identity{SignedOut, SignedOut, 0, // bob has no session, alice has
                           0, 1000,                // carol is taken as alice
                           0, 0xA11CE};
    EXPECT_EQ(Run("run_identity"), identity) << Logged();
    // The general call failed for bob, yet the game gets the player's name.
    EXPECT_STREQ(Read<OrbisNpOnlineId>(OtherOnlineId).data, "alice");
    EXPECT_TRUE(AllBytes(Read<OrbisNpOnlineId>(OtherOnlineId).dummy, 3, 0));
    EXPECT_EQ(HandleOf(Read<OrbisNpId>(OtherNpId)), "alice");
    EXPECT_TRUE(AllBytes(Read<OrbisNpId>(OtherNpId).reserved, 8, 0));
    EXPECT_STREQ(Read<OrbisNpOnlineId>(OwnOnlineId).data, "alice");
    EXPECT_EQ(LoggedCount("Quillon: an Online ID unknown to vosNet is taken as 'alice'"), 2u);

    const Reports web{1, 0,                       // a context; the user context only answers
                      0, 0x4E500001, 0, 7, 7, 6, 0, // the profile read 7 bytes at a time
                      0, 0x4E500002, 0, 0,          // a JSON body
                      0, 0, BadArgument};           // NpId texts
    EXPECT_EQ(Run("run_web_api"), web) << Logged();
    EXPECT_EQ(std::string(&Read<char>(Profile)), ProfileJson);
    const auto profiles = community.RequestsTo(ProfilePath);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0].method, "GET");
    EXPECT_EQ(profiles[0].target, ProfilePath);
    EXPECT_FALSE(profiles[0].HasHeader("X-QLN-Player"));
    const auto friends = community.RequestsTo(FriendsPath);
    ASSERT_EQ(friends.size(), 1u);
    EXPECT_EQ(friends[0].method, "POST");
    EXPECT_EQ(friends[0].target, "/npwebapi/userProfile/v1/users/carol/friend%20list");
    EXPECT_EQ(friends[0].body, "{\"a\":1}");
    EXPECT_EQ(friends[0].content_type, "application/json");
    EXPECT_EQ(HandleOf(Read<OrbisNpId>(ParsedHandle)), "bob");
    EXPECT_EQ(OptionOf(Read<OrbisNpId>(ParsedHandle)), "abc");
    EXPECT_EQ(Read<OrbisNpId>(ParsedHandle).reserved[0], 1);
    // No handle: the last player whose profile the game asked for, without the option.
    EXPECT_EQ(HandleOf(Read<OrbisNpId>(ParsedEmpty)), "carol");
    EXPECT_EQ(OptionOf(Read<OrbisNpId>(ParsedEmpty)), "");
    EXPECT_TRUE(AllBytes(&Read<OrbisNpId>(ParsedNull), sizeof(OrbisNpId), 0));

    EXPECT_EQ(Run("run_files"), (Reports{1, 0, 0, 0, 0})) << Logged();
    EXPECT_EQ(Read<Core::Devices::GuestStat>(LinkStatus).st_size, 1234) << "the link is followed";
    EXPECT_EQ(Read<Core::Devices::GuestStat>(TargetStatus).st_size, 1234);
    EXPECT_TRUE(AllBytes(&Read<std::uint8_t>(Secret), 16, 0x5A)) << "the data is left alone";
    EXPECT_FALSE(LoggedContains("Stub: ")) << Logged();
}

// The toolkit's avatar URL lands in a string of the toolkit's own allocator, which the layer
// finds at its place in the game's toolkit module; while that place is empty the game gets an
// error and its Futures stay as they were.
TEST_F(QlnNpGuest, TheAvatarUrlIsMadeWithTheToolkitsAllocator) {
    ASSERT_TRUE(Prepare("CUSA00003"));
    Core::Linker& linker = Core::Linker::Instance();
    const std::int32_t toolkit = KernelTest::LoadGuestModule(ORVANE_NP_TOOLKIT_LIB);
    ASSERT_GE(toolkit, 0);
    const auto guest_call = [&](const char* name) {
        const auto function =
            reinterpret_cast<std::uint64_t (*)()>(linker.DlSym(toolkit, name));
        EXPECT_NE(function, nullptr) << name;
        return function != nullptr ? function() : 0;
    };

    EXPECT_EQ(Run("run_avatar"), (Reports{BadArgument, BadArgument})) << Logged();
    EXPECT_TRUE(AllBytes(&Read<std::uint8_t>(CarolFuture), 2 * FutureSize, 0xEE));
    EXPECT_EQ(LoggedCount("No toolkit allocator, avatar of carol stays empty"), 1u) << Logged();
    EXPECT_EQ(guest_call("allocations"), 0u);

    const auto start = reinterpret_cast<int (*)(std::uint64_t, const void*)>(
        linker.DlSym(toolkit, "module_start"));
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start(0, nullptr), 0) << "the allocator's place lies outside the toolkit's data";

    EXPECT_EQ(Run("run_avatar"), (Reports{0, 0})) << Logged();
    const std::string base = "http://avatars.quillon.invalid:8443/avatar.png?u=";
    const auto pool = guest_call("pool_start");
    const struct {
        Record future;
        std::string url;
        std::uint64_t at;
    } cases[] = {{CarolFuture, base + "carol", pool}, {PlayerFuture, base + "alice", pool + 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto* future = &Read<std::uint8_t>(c.future);
        EXPECT_EQ(FieldAt<std::uint32_t>(future, FutureStatusAt), 0u);
        const auto data = FieldAt<std::uint64_t>(future, FutureDataAt);
        EXPECT_EQ(data, c.at) << "the string is the toolkit's";
        EXPECT_EQ(FieldAt<std::uint64_t>(future, FutureLengthAt), c.url.size());
        EXPECT_EQ(FieldAt<std::uint64_t>(future, FutureCapacityAt), c.url.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data)), c.url);
    }
    EXPECT_EQ(guest_call("allocations"), 2u);
    EXPECT_EQ(guest_call("last_size"), base.size() + 6) << "the URL with its terminator";
}

// The libraries register once per process, so the other title runs in a process of its own.
TEST_F(QlnNpGuest, UnderAnotherTitleTheGeneralLibrariesAnswer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ostringstream wrong;
            const auto check = [&wrong](bool good, const char* what) {
                if (!good) {
                    wrong << what << "; ";
                }
            };
            check(Prepare("CUSA09999"), "prepared");
            const Reports identity = Run("run_identity");
            check(identity.size() == 7 && identity[0] == SignedOut && identity[1] == SignedOut &&
                      identity[2] == 0,
                  "identity answers");
            check(AllBytes(&Read<OrbisNpOnlineId>(OtherOnlineId), sizeof(OrbisNpOnlineId), 0x55),
                  "online id left as it was");
            check(AllBytes(&Read<OrbisNpId>(OtherNpId), sizeof(OrbisNpId), 0x55),
                  "NpId left as it was");
            check(identity.size() == 7 && identity[3] != 0 && identity[5] != 0 && identity[6] == 0,
                  "carol unknown");
            check(!LoggedContains("unknown to vosNet"), "no replaced id");

            Run("run_web_api");
            check(community.Requests().empty(), "nothing on the community server");
            check(HandleOf(Read<OrbisNpId>(ParsedEmpty)).empty() &&
                      OptionOf(Read<OrbisNpId>(ParsedEmpty)) == "opt",
                  "empty handle kept");

            Run("run_files");
            check(AllBytes(&Read<std::uint8_t>(LinkStatus), 2 * sizeof(Core::Devices::GuestStat),
                           0xEE),
                  "status records untouched");
            for (const char* nid : {"DRGXpDDh8Ng", "t6haf4s-eE0", "aEoi0u2FOiQ", "hMYgMP-Vuno"}) {
                check(LoggedContains(std::string("(nid: ") + nid + ") called"), nid);
            }
            std::fprintf(stderr, "%s\n", wrong.str().empty() ? "GENERAL" : wrong.str().c_str());
            std::fflush(stderr);
            std::_Exit(wrong.str().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "GENERAL");
}

} // namespace
