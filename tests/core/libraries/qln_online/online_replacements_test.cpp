// The online layer's replacements for the game's releases: the NP manager answers with the
// player's name and identity, the toolkit callbacks and avatar URL, the placeholder
// authorization code, the web API forwarded to a loopback community server, the NpId texts, and
// the file-status and secure exports. Sign-ins go to the project's vosNet test server.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/devices/base_device.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/file_system_internal.h"
#include "core/libraries/np/np_auth/np_auth.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/online_np_auth.h"
#include "core/libraries/qln_online/online_np_manager.h"
#include "core/libraries/qln_online/online_np_web_api.h"
#include "core/libraries/qln_online/online_stat.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/loader/symbols_resolver.h"
#include "core/user_settings.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace OnlineReplacementsFile {

namespace {

using namespace std::chrono_literals;
namespace Qln = Libraries::QlnOnline;
namespace Manager = Libraries::QlnOnline::NpManager;
namespace WebApi = Libraries::QlnOnline::NpWebApi;
namespace Auth = Libraries::Np::NpAuth;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;

using NpTest::Code;

// Copies at most sizeof(id.data) bytes and zero-fills what is left, so a text that fills the field
// exactly leaves no terminator inside data. The braces have already zeroed term and the other
// fields.
OrbisNpOnlineId OnlineIdOf(const char* text) {
    OrbisNpOnlineId id{};
    std::strncpy(id.data, text, sizeof(id.data));
    return id;
}

// One delivered callback, its fields in the order of the callback's parameters so that the two
// recorders below can fill it with a plain braced list.
struct CallbackSeen {
    std::int32_t user;
    std::int32_t state;
    void* userdata;
};
// The callbacks are plain function pointers and can carry no test object, so their records are
// globals. SetUp empties both, which lets a test read size() as the number of deliveries so far.
std::vector<CallbackSeen> g_toolkit_seen;
std::vector<CallbackSeen> g_reach_seen;
void ToolkitCb(std::int32_t user, std::int32_t state, void* userdata) {
    g_toolkit_seen.push_back({user, state, userdata});
}
void ReachCb(std::int32_t user, std::int32_t state, void* userdata) {
    g_reach_seen.push_back({user, state, userdata});
}

// Gives each test its own pair of loopback servers, two accounts and two local users. User 1000 is
// the player the layer speaks for; user 1001 (bob) is there to show what happens for somebody
// else. Neither is signed in until a test does it.
class QlnReplacementTest : public Test::LoggedTest {
protected:
    // The test's locals stand for the game's records, which the online client's reader fills.
    ::Test::GuestGivenStack given_stack;
    void SetUp() override {
        LoggedTest::SetUp();
        // Many assertions here look for logged lines, so the log has to let everything from Debug
        // upwards through.
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00002";
        // The identity outlives a single test, so it is dropped before the users below are
        // installed and again in TearDown. Otherwise a name from an earlier test could turn up in
        // this one.
        Qln::ResetIdentityForTest();
        server.AddAccount(NpTest::MakeAccount("alice", 0xA11CE));
        server.AddAccount(NpTest::MakeAccount("bob", 0xB0B));
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(community.Start());
        // Both ports are read only after their server's Start has succeeded; the settings and the
        // layer's configuration must name the server that is really listening.
        Qln::SetServerConfigForTest({"127.0.0.1", community.Port()});
        settings = NpTest::InstallOnlineSettings(server.Port());
        settings->network.connected_to_network.value = true;
        users = NpTest::InstallUsers();
        Users list;
        User player = NpTest::MakeUser(1000, "alice");
        // The name is picked for its two awkward characters. The tab is dropped when the name is
        // put into a record, giving "Q&APlayer", and the ampersand must be escaped in a URL,
        // giving "Q%26APlayer".
        player.user_name = "Q&A\tPlayer";
        player.player_index = 1;
        User bob = NpTest::MakeUser(1001, "bob");
        bob.player_index = 2;
        list.user = {player, bob};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
        Libraries::Np::NpManager::SetOnlineFlagForTest(true);
        // This symbol table is discarded when SetUp returns. The tests call the functions directly
        // and do not look them up here.
        Core::Loader::SymbolsResolver auth_sym;
        Auth::RegisterLib(&auth_sym);
        g_toolkit_seen.clear();
        g_reach_seen.clear();
    }
    // Undoes what tests leave in process-wide state, while the handler and the servers still
    // exist. Most tests register no callback, so the unregister calls may well answer with an
    // error, which is ignored.
    void TearDown() override {
        Manager::sceNpUnregisterStateCallbackForToolkit();
        Manager::sceNpUnregisterNpReachabilityStateCallback();
        // Tests point the base at a vector local to the test body, which is already destroyed by
        // now; zero keeps the stale address from being used.
        Manager::SetToolkitBaseForTest(0);
        NpHandler::Instance().Shutdown();
        Qln::ResetIdentityForTest();
        community.Stop();
        server.Stop();
        LoggedTest::TearDown();
    }
    // An ASSERT in a helper leaves only the helper. If the sign-in fails the test is marked as
    // failed but its body still runs on, so later failures in the same test may just be
    // consequences.
    void SignInPlayer() {
        ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
        ASSERT_TRUE(Qln::IsPlayerSignedIn());
    }

    VosNetTest::TestServer server;
    QlnTest::CommunityServer community;
    // Kept as members because tests change them midway: the web API test turns the network setting
    // off and on again, and the name test renames user 1000.
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

// The ids are compared as absolute values, so no request may have drawn on the counter ahead of
// the first call here. Other tests of the fixture create requests as well, but compare no absolute
// id.
TEST_F(QlnReplacementTest, TheFirstWebApiRequestIdsCountFromTheBase) {
    std::int64_t first = 0;
    std::int64_t second = 0;
    EXPECT_EQ(WebApi::sceNpWebApiCreateRequest(1, "group", "/a", 0, nullptr, &first), 0);
    EXPECT_EQ(WebApi::sceNpWebApiCreateRequest(1, nullptr, nullptr, 0, nullptr, &second), 0);
    EXPECT_EQ(first, 0x4E500001);
    EXPECT_EQ(second, 0x4E500002);
    // Having no place to store the id is not an error. The test can then only reckon the id from
    // the sequence, 0x4E500003, and deletes that one below with the other two.
    EXPECT_EQ(WebApi::sceNpWebApiCreateRequest(1, "g", "/b", 0, nullptr, nullptr), 0);
    WebApi::sceNpWebApiDeleteRequest(first);
    WebApi::sceNpWebApiDeleteRequest(second);
    WebApi::sceNpWebApiDeleteRequest(0x4E500003);
    WebApi::sceNpWebApiDeleteRequest(0x12345) /* unknown: ignored */;
}

// The sizes are exact totals, 112, 19 and 7 rows, so adding or dropping a registration must be
// matched here. The look-ups then sample single rows by NID, library and module, since a right
// total does not show that a row sits under the right library.
TEST_F(QlnReplacementTest, RegistrationRows) {
    Core::Loader::SymbolsResolver sym;
    Qln::RegisterNpWebApi(&sym);
    EXPECT_EQ(sym.Size(), 6u + 5u + 5u + 89u + 7u);
    EXPECT_NE(sym.FindSymbol("or0e885BlXo", "libSceNpWebApi", "libSceNpWebApi"), nullptr);
    EXPECT_NE(sym.FindSymbol("kJQJE0uKm5w", "libSceNpWebApiCompat", "libSceNpWebApi"), nullptr);
    // Here the NID is computed from the function's name, which checks the row without spelling out
    // the NID.
    EXPECT_NE(sym.FindSymbol(Core::AeroLib::NidFromName("sceNpWebApiTerminate"), "libSceNpWebApi",
                             "libSceNpWebApi"),
              nullptr);
    EXPECT_NE(sym.FindSymbol("+aMuhoVidDY", "libSceNpWebApi", "libSceNpWebApi"), nullptr);
    EXPECT_NE(sym.FindSymbol("2edrkr0c-wg", "libSceNpWebApiCompat", "libSceNpWebApi"), nullptr);

    Core::Loader::SymbolsResolver np;
    Qln::RegisterNpManager(&np);
    Qln::RegisterNpAuth(&np);
    EXPECT_EQ(np.Size(), 15u + 4u);
    EXPECT_NE(np.FindSymbol("3jeBu0QFXWU", "libSceNpToolkit", "libSceNpToolkit"), nullptr);
    EXPECT_NE(np.FindSymbol("a8R9-75u4iM", "libSceNpManagerCompat", "libSceNpManager"), nullptr);
    EXPECT_NE(np.FindSymbol("YIvqqvJyjEc", "libSceNpManagerForToolkit", "libSceNpManager"),
              nullptr);
    EXPECT_NE(np.FindSymbol("KxGkOrQJTqY", "libSceNpAuthCompat", "libSceNpAuth"), nullptr);

    Core::Loader::SymbolsResolver secure;
    Qln::RegisterSecure(&secure);
    Qln::RegisterStat(&secure);
    EXPECT_EQ(secure.Size(), 2u + 5u);
    EXPECT_NE(secure.FindSymbol("t6haf4s-eE0", "libScePosix", "libkernel"), nullptr);
    EXPECT_NE(secure.FindSymbol("hMYgMP-Vuno", "libSceSecure", "libSceSecure"), nullptr);
}

TEST_F(QlnReplacementTest, NamesFillTheRecordsWhenTheGeneralCallFails) {
    // Bob has no session: the general call fails and the player's name is left.
    OrbisNpOnlineId online_id;
    // The fill makes every byte non-zero beforehand, so the zeros expected below can only have
    // been written by the call.
    std::memset(&online_id, 0x55, sizeof(online_id));
    EXPECT_EQ(Manager::sceNpGetOnlineId(1001, &online_id), Code(0x80550006));
    EXPECT_STREQ(online_id.data, "Q&APlayer");
    EXPECT_EQ(online_id.dummy[2], 0);
    OrbisNpId np_id;
    std::memset(&np_id, 0x55, sizeof(np_id));
    EXPECT_EQ(Manager::sceNpGetNpId(1001, &np_id), Code(0x80550006));
    EXPECT_STREQ(np_id.handle.data, "Q&APlayer");
    EXPECT_EQ(np_id.reserved[7], 0);
    EXPECT_NE(Manager::sceNpGetNpId(1001, nullptr), 0);

    // A long name is cut after 16 bytes, with no terminator inside the field.
    users->GetUserManager().GetUserByID(1000)->user_name = "abcdefghijklmnopqrstu";
    // The new name is only sure to be read once the identity has been reset after the renaming.
    Qln::ResetIdentityForTest();
    EXPECT_NE(Manager::sceNpGetOnlineId(1001, &online_id), 0);
    // The text must be read with an explicit length, as all 16 bytes are in use: 'a' to 'p' stay
    // and "qrstu" is lost. Only the term field after it ends the string.
    EXPECT_EQ(std::string(online_id.data, 16), "abcdefghijklmnop");
    EXPECT_EQ(online_id.term, 0);

    SignInPlayer();
    // With a session the general call succeeds, and its Online ID stands in the record instead of
    // the local user name.
    EXPECT_EQ(Manager::sceNpGetOnlineId(1000, &online_id), 0);
    EXPECT_STREQ(online_id.data, "alice");
}

// The server knows alice and bob only, so carol is the unknown id. Each call made with carol is
// expected to give what alice would get.
TEST_F(QlnReplacementTest, OnlineIdsTheServiceDoesNotKnowBecomeThePlayers) {
    SignInPlayer();
    const OrbisNpOnlineId carol = OnlineIdOf("carol");
    std::uint64_t account = 0;
    EXPECT_EQ(Manager::sceNpGetAccountId(&carol, &account), 0);
    EXPECT_EQ(account, 0xA11CEu);
    EXPECT_TRUE(LoggedContains("Quillon: an Online ID unknown to vosNet is taken as 'alice'"));
    // The rest answer as the general library does for the player's own id.
    const OrbisNpOnlineId alice = OnlineIdOf("alice");
    std::int32_t user = -1;
    std::int32_t expected_user = -1;
    // The expected values come from asking the general library about alice, not from constants, so
    // this test holds whatever that library answers for her.
    EXPECT_EQ(Manager::sceNpGetUserIdByOnlineId(&carol, &user),
              Libraries::Np::NpManager::sceNpGetUserIdByOnlineId(&alice, &expected_user));
    EXPECT_EQ(user, expected_user);
    Libraries::Np::NpManager::OrbisNpCountryCode country{};
    Libraries::Np::NpManager::OrbisNpCountryCode expected{};
    EXPECT_EQ(Manager::sceNpGetAccountCountry(&carol, &country),
              Libraries::Np::NpManager::sceNpGetAccountCountry(&alice, &expected));
    EXPECT_EQ(std::memcmp(&country, &expected, sizeof(country)), 0);
    // A null id reaches the general library unchanged.
    EXPECT_EQ(Manager::sceNpGetAccountId(nullptr, &account),
              Libraries::Np::NpManager::sceNpGetAccountId(nullptr, &account));

    // Signed out, the player's own id cannot be had either: the id goes on unchanged.
    NpHandler::Instance().SignOutUser(1000);
    // The substitution has already been logged above, so its mere presence proves nothing here.
    // Only an unchanged count shows that no id was replaced this time.
    const std::size_t lines = LoggedCount("unknown to vosNet");
    EXPECT_EQ(Manager::sceNpGetAccountId(&carol, &account),
              Libraries::Np::NpManager::sceNpGetAccountId(&carol, &account));
    EXPECT_EQ(LoggedCount("unknown to vosNet"), lines);
}

TEST_F(QlnReplacementTest, CallbacksComeOncePerRegistrationAndPerSignInChange) {
    Core::Loader::SymbolsResolver sym;
    Manager::RegisterLib(&sym);
    int marker = 0;
    // Without a registration both calls answer 0x80550009; a null callback is refused with
    // 0x80550003 and leaves nothing registered.
    EXPECT_EQ(Manager::sceNpUnregisterStateCallbackForToolkit(), Code(0x80550009));
    EXPECT_EQ(Manager::sceNpUnregisterNpReachabilityStateCallback(), Code(0x80550009));
    EXPECT_EQ(Manager::sceNpRegisterNpReachabilityStateCallback(nullptr, &marker),
              Code(0x80550003));
    EXPECT_EQ(Manager::sceNpRegisterStateCallbackForToolkit(ToolkitCb, &marker), 0);
    EXPECT_EQ(Manager::sceNpRegisterNpReachabilityStateCallback(ReachCb, &marker), 0);
    // Either function may deliver, yet two calls in a row bring one callback per registration. The
    // first delivery reports the present state, although nothing has changed since registering.
    EXPECT_EQ(Manager::sceNpCheckCallback(), 0);
    EXPECT_EQ(Manager::sceNpCheckCallbackForLib(), 0);
    ASSERT_EQ(g_toolkit_seen.size(), 1u);
    EXPECT_EQ(g_toolkit_seen[0].user, 1000);
    EXPECT_EQ(g_toolkit_seen[0].state, 1) << "signed out";
    EXPECT_EQ(g_toolkit_seen[0].userdata, &marker);
    ASSERT_EQ(g_reach_seen.size(), 1u);
    EXPECT_EQ(g_reach_seen[0].state, 0);
    EXPECT_TRUE(LoggedContains("Quillon: toolkit is told SignedOut"));

    // Another user's sign-in changes nothing; the player's does, once.
    ASSERT_TRUE(NpHandler::Instance().SignInUser(1001));
    Manager::sceNpCheckCallback();
    EXPECT_EQ(g_toolkit_seen.size(), 1u);
    SignInPlayer();
    Manager::sceNpCheckCallback();
    // The repeated check is the point: the change was delivered by the call before, so the count
    // must stay at two. Signed in is 2 for both callbacks, while signed out is 1 for the toolkit
    // and 0 for reachability.
    Manager::sceNpCheckCallback();
    ASSERT_EQ(g_toolkit_seen.size(), 2u);
    EXPECT_EQ(g_toolkit_seen[1].state, 2);
    ASSERT_EQ(g_reach_seen.size(), 2u);
    EXPECT_EQ(g_reach_seen[1].state, 2);

    // Unregistered: a pending change is not delivered.
    EXPECT_EQ(Manager::sceNpUnregisterNpReachabilityStateCallback(), 0);
    // The reachability callback is removed before the sign-out, so the same check brings the
    // toolkit its third call and leaves the other at two.
    NpHandler::Instance().SignOutUser(1000);
    Manager::sceNpCheckCallback();
    ASSERT_EQ(g_toolkit_seen.size(), 3u);
    EXPECT_EQ(g_toolkit_seen[2].state, 1);
    EXPECT_EQ(g_reach_seen.size(), 2u);
}

// A toolkit image of our own: the allocator at its offset, whose function table's first entry
// hands out memory from a buffer of the test.
void* FakeAllocate(void* allocator, std::uint64_t size);
// The table needs the function's address and the struct below needs the table, while the
// function's body needs the complete struct. That is why the function is declared first and
// defined last.
const void* const FakeTable[] = {reinterpret_cast<const void*>(&FakeAllocate)};
// Laid out like an object with virtual functions: the table pointer must stay the first member,
// because the layer reads the object's first word to find the function to call.
struct FakeAllocator {
    const void* const* table = FakeTable;
    std::vector<std::uint64_t> asked;
    // The same buffer is handed out each time and the requested size is not checked against it, so
    // a URL with its terminator must stay within 256 bytes. Each case overwrites the text of the
    // one before.
    std::array<char, 256> memory{};
    bool refuse = false;
};
void* FakeAllocate(void* allocator, std::uint64_t size) {
    auto* self = static_cast<FakeAllocator*>(allocator);
    self->asked.push_back(size);
    return self->refuse ? nullptr : self->memory.data();
}

// Raw bytes standing in for the toolkit's result record. The last word the test reads is at 0x250
// and ends exactly at 0x258, the size of the array. Word copies the bytes out, so the offset needs
// no alignment.
struct Future {
    std::array<std::uint8_t, 0x258> bytes{};
    std::uint64_t Word(std::size_t at) const {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof(value));
        return value;
    }
};

TEST_F(QlnReplacementTest, AvatarUrlGoesIntoTheFutureThroughTheToolkitAllocator) {
    Future future;
    EXPECT_EQ(Manager::GetAvatarUrl(nullptr, nullptr, false), Code(0x80550003));
    // No module named like the toolkit is loaded here.
    EXPECT_EQ(Manager::GetAvatarUrl(&future, nullptr, false), Code(0x80550003));
    EXPECT_TRUE(LoggedContains("No toolkit allocator, avatar of Q&APlayer stays empty"));

    // The image is just long enough for the eight-byte slot at the allocator's offset. The slot
    // holds the address of the allocator object, not the object itself, hence the copy of the
    // pointer below.
    std::vector<std::uint8_t> image(Manager::ToolkitAllocatorOffset + 8);
    FakeAllocator allocator;
    const FakeAllocator* object = &allocator;
    std::memcpy(image.data() + Manager::ToolkitAllocatorOffset, &object, sizeof(object));
    Manager::SetToolkitBaseForTest(reinterpret_cast<std::uint64_t>(image.data()));

    struct Case {
        const char* online_id; // null: no text pointer in the request
        bool request;
        std::string name;
    };
    // An id is used when it has 1 to 16 characters and no space; 16 pass and 17 do not. Anything
    // else falls back to the player's own name. Accepted ids are percent-encoded, so "a&b=c#d"
    // cannot break up the query.
    const Case cases[] = {
        {"bob", true, "bob"},
        {"abcdefghijklmnop", true, "abcdefghijklmnop"},
        {"abcdefghijklmnopq", true, "Q%26APlayer"},
        {"bo b", true, "Q%26APlayer"},
        {"", true, "Q%26APlayer"},
        {nullptr, true, "Q%26APlayer"},
        {nullptr, false, "Q%26APlayer"},
        {"a&b=c#d", true, "a%26b%3Dc%23d"},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 0x40> request{};
        const char* text = c.online_id;
        // The request holds a pointer to the text at 0x30, not the text. For a null online_id the
        // request exists but its pointer is null, which is a different case from having no request
        // at all.
        std::memcpy(request.data() + 0x30, &text, sizeof(text));
        future = {};
        // Set to a non-zero pattern after the record is cleared, so that the zero found at 0x18
        // afterwards must come from the call.
        std::memset(future.bytes.data() + 0x18, 0xFF, 4);
        ASSERT_EQ(Manager::GetAvatarUrl(&future, c.request ? request.data() : nullptr, true), 0)
            << c.name;
        const std::string url =
            std::string("http://") + Manager::AvatarHost + ":8443/avatar.png?u=" + c.name;
        // The allocation counts the terminator, while the two lengths stored at 0x248 and 0x250 do
        // not.
        EXPECT_EQ(allocator.asked.back(), url.size() + 1) << c.name;
        EXPECT_EQ(future.Word(0x238), reinterpret_cast<std::uint64_t>(allocator.memory.data()));
        EXPECT_EQ(future.Word(0x248), url.size());
        EXPECT_EQ(future.Word(0x250), url.size());
        EXPECT_EQ(future.Word(0x18) & 0xFFFFFFFF, 0u);
        EXPECT_STREQ(allocator.memory.data(), url.c_str());
    }
    // An allocator that returns null gives the same error code as a missing one, so only the log
    // tells the two cases apart.
    allocator.refuse = true;
    const std::size_t errors = LoggedCount("No toolkit allocator");
    EXPECT_EQ(Manager::GetAvatarUrl(&future, nullptr, false), Code(0x80550003));
    EXPECT_EQ(LoggedCount("No toolkit allocator"), errors) << "a refused allocation is not logged";
}

// Follows the chain of pointers one step further each time, from slot to object to function table,
// with the bad address at a different step. Every case must end in an error code; reading the
// address directly would crash the test.
TEST_F(QlnReplacementTest, AToolkitAllocatorOutsideTheGamesMemoryIsNotCalled) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<std::uint8_t*>(
        mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    // Mapping two pages and giving the second back yields an address known to be unmapped, with
    // readable memory right in front of it.
    ASSERT_EQ(munmap(pages + page, page), 0);
    Future future;
    const auto unmapped = reinterpret_cast<std::uint64_t>(pages + page);
    // The allocator's slot itself lies past the end of the mapped memory.
    Manager::SetToolkitBaseForTest(unmapped - Manager::ToolkitAllocatorOffset);
    EXPECT_EQ(Manager::GetAvatarUrl(&future, nullptr, false), Code(0x80550003));
    // The slot is readable but the allocator, then its function table, are not.
    std::vector<std::uint8_t> image(Manager::ToolkitAllocatorOffset + 8);
    Manager::SetToolkitBaseForTest(reinterpret_cast<std::uint64_t>(image.data()));
    std::memcpy(image.data() + Manager::ToolkitAllocatorOffset, &unmapped, 8);
    EXPECT_EQ(Manager::GetAvatarUrl(&future, nullptr, false), Code(0x80550003));
    // The object is readable now, but its first word, taken as the function table, points to the
    // unmapped page.
    const std::uint64_t object[] = {unmapped};
    const std::uint64_t* object_at = object;
    std::memcpy(image.data() + Manager::ToolkitAllocatorOffset, &object_at, 8);
    EXPECT_EQ(Manager::GetAvatarUrl(&future, nullptr, false), Code(0x80550003));
    EXPECT_EQ(LoggedCount("No toolkit allocator"), 3u);
    EXPECT_EQ(future.Word(0x238), 0u);
    munmap(pages, page);
}

TEST_F(QlnReplacementTest, AuthorizationCodesAreReplacedByThePlaceholder) {
    SignInPlayer();
    server.SetAuthCodeReply("code-of-the-service");
    Auth::OrbisNpAuthGetAuthorizationCodeParameterA param{};
    param.size = sizeof(param);
    param.user_id = 1000;
    param.client_id = "client";
    param.scope = "scope";
    Auth::OrbisNpAuthorizationCode code{};
    std::int32_t issuer = 0;
    const std::int32_t sync = Auth::sceNpAuthCreateRequest();
    EXPECT_EQ(Qln::NpAuth::sceNpAuthGetAuthorizationCodeA(sync, &param, &code, &issuer), 0);
    // The server did answer with its own code; the game is given the 47-character placeholder in
    // its place.
    EXPECT_STREQ(code.code, Qln::NpAuth::PlaceholderCode);
    EXPECT_EQ(std::strlen(code.code), 47u);
    EXPECT_EQ(code.code[135], 0);
    EXPECT_TRUE(LoggedContains("Quillon: authorization code handed out"));

    // Asynchronous: the record is filled after the wrapper has looked at it (the server's
    // answer is held back until then).
    server.SetAuthCodeReply("");
    server.SetAnswering(false);
    code = {};
    const std::int32_t async = [] {
        Auth::OrbisNpAuthCreateAsyncRequestParameter p{};
        p.size = sizeof(p);
        return Auth::sceNpAuthCreateAsyncRequest(&p);
    }();
    EXPECT_EQ(Qln::NpAuth::sceNpAuthGetAuthorizationCodeV3(async, &param, &code, &issuer), 0);
    // The wrapper has returned while the answer is still outstanding, so there was no code to
    // replace and the record is still empty.
    EXPECT_EQ(code.code[0], 0);
    // The second command 42 is this request's.
    std::uint64_t packet_id = 0;
    // The request goes out on its own time, so the recorded packets are polled for up to about two
    // seconds (400 rounds of 5 ms). The first command 42 came from the synchronous call above, and
    // a packet id of 0 means not found yet.
    for (int i = 0; i < 400 && packet_id == 0; ++i) {
        std::vector<std::uint64_t> asked;
        for (const auto& packet : server.Packets()) {
            if (packet.command == 42) {
                asked.push_back(packet.packet_id);
            }
        }
        if (asked.size() >= 2) {
            packet_id = asked[1];
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_NE(packet_id, 0u);
    vosnet::GetAuthorizationCodeReply reply;
    reply.set_code("code-of-the-service");
    // The body is one zero byte followed by the length-prefixed message. The reply must carry the
    // packet id found above to reach the waiting request.
    VosNet::Bytes body{0};
    const VosNet::Bytes framed = VosNet::SerializeWithLength(reply);
    body.insert(body.end(), framed.begin(), framed.end());
    ASSERT_TRUE(server.SendReply(42, packet_id, body));
    std::int32_t result = -1;
    EXPECT_EQ(Auth::sceNpAuthWaitAsync(async, &result), 0);
    // The service's own code stays in the record here, unlike in the synchronous call: it arrived
    // after the wrapper had finished.
    EXPECT_STREQ(code.code, "code-of-the-service");
    server.SetAnswering(true);
    server.SetAuthCodeReply("code-of-the-service");

    // A failure leaves the record as the library left it.
    std::memset(code.code, 'k', sizeof(code.code));
    EXPECT_EQ(Qln::NpAuth::sceNpAuthGetAuthorizationCodeA(sync, &param, &code, &issuer),
              Code(0x80550301));
    EXPECT_EQ(code.code[0], 'k');
    OrbisNpOnlineId alice = OnlineIdOf("alice");
    // This form names the player by Online ID instead of user id. The values are positional: size,
    // Online ID, client id, scope. The null issuer below is accepted too.
    Auth::OrbisNpAuthGetAuthorizationCodeParameter plain{sizeof(plain), &alice, "c", "s"};
    code = {};
    const std::int32_t third = Auth::sceNpAuthCreateRequest();
    EXPECT_EQ(Qln::NpAuth::sceNpAuthGetAuthorizationCode(third, &plain, &code, nullptr), 0);
    EXPECT_STREQ(code.code, Qln::NpAuth::PlaceholderCode);
    for (const std::int32_t req : {sync, async, third}) {
        Auth::sceNpAuthDeleteRequest(req);
    }
}

TEST_F(QlnReplacementTest, WebApiRequestsGoToTheCommunityServerEncoded) {
    SignInPlayer();
    QlnTest::ScriptedAnswer answer;
    // 300 bytes do not divide evenly into reads of 128, so the reads below give 128, 128, 44 and
    // then 0 for the end.
    answer.body = std::string(300, 'w');
    // The answer is scripted under the path with a plain space, whereas the recorded target
    // further down shows it as %20, the form in which it was sent.
    community.Script("/npwebapi/userProfile/v1/users/bob carol/profile", answer);
    std::int64_t id = 0;
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "userProfile", "/v1/users/bob carol/profile", 1,
                                               nullptr, &id),
              0);
    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(id, nullptr, 0), 0);
    ASSERT_EQ(community.Requests().size(), 1u);
    const QlnTest::RecordedRequest sent = community.Requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/npwebapi/userProfile/v1/users/bob%20carol/profile");
    EXPECT_FALSE(sent.HasHeader("X-QLN-Player")) << "web API requests carry no extra headers";
    std::array<char, 128> buffer{};
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 128);
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 128);
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 44);
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 0);
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, nullptr, 128), 0);
    EXPECT_TRUE(LoggedContains("300 bytes for /npwebapi/userProfile/v1/users/bob%20carol/profile"));

    // A body goes out as a JSON POST; another status empties the answer.
    QlnTest::ScriptedAnswer refused;
    // The send still returns 0 for a refused request. The game sees only an answer without data,
    // and the status appears in the log alone.
    refused.status = 403;
    refused.body = "no";
    community.Script("/npwebapi/g/post", refused);
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "g", "/post", 2, nullptr, &id), 0);
    const std::string json = "{\"a\":1}";
    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(id, json.data(), json.size()), 0);
    const auto posted = community.RequestsTo("/npwebapi/g/post");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].method, "POST");
    EXPECT_EQ(posted[0].body, json);
    EXPECT_EQ(posted[0].content_type, "application/json");
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 0);
    EXPECT_TRUE(LoggedContains("Status 403 for /npwebapi/g/post"));

    // A control byte in the path names no player: nothing is sent.
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "g", "/users/a\nb", 0, nullptr, &id), 0);
    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(id, nullptr, 0), 0);
    EXPECT_TRUE(LoggedContains(fmt::format("Request {:#x} names no player, not sent", id)));
    // Still the GET and the POST from above; the request with the line break never reached the
    // server.
    EXPECT_EQ(community.Requests().size(), 2u);

    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(0x7777, nullptr, 0), 0);
    EXPECT_TRUE(LoggedContains("Request 0x7777 does not exist"));

    // Online play off: nothing is sent and the answer stays empty.
    settings->network.connected_to_network.value = false;
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "g", "/off", 0, nullptr, &id), 0);
    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(id, nullptr, 0), 0);
    EXPECT_EQ(WebApi::sceNpWebApiReadData(id, buffer.data(), 128), 0);
    EXPECT_EQ(community.Requests().size(), 2u);

    // No server answering.
    settings->network.connected_to_network.value = true;
    // The last request, held back while the network was off, is sent again with nobody listening,
    // and even that returns 0. TearDown stops the community server a second time, so Stop has to
    // stand being repeated.
    community.Stop();
    EXPECT_EQ(WebApi::sceNpWebApiSendRequest2(id, nullptr, 0), 0);
    EXPECT_TRUE(LoggedContains("No answer from 127.0.0.1:"));
}

// The encoded CR and LF keep the text from starting a header line of its own in the HTTP request.
// The colon is printable and stays.
TEST_F(QlnReplacementTest, ServerPathsEncodeEveryByteOutsideThePrintableRange) {
    EXPECT_EQ(WebApi::ServerPath("grp", "/a b\r\nX-Evil: 1"),
              "/npwebapi/grp/a%20b%0D%0AX-Evil:%201");
    // The length is given because the bytes include values outside ASCII: '/', 0x7F, 0xFF and '%'.
    // The percent sign passes as it is, so a path that is already encoded is not encoded twice. An
    // empty group leaves two slashes.
    EXPECT_EQ(WebApi::ServerPath("", std::string("/\x7f\xff%", 4)), "/npwebapi//%7F%FF%");
}

TEST_F(QlnReplacementTest, NpIdTextsDecodeToHandleAndOption) {
    struct Case {
        const char* text;
        std::string handle;
        std::string option;
    };
    // The decoded text is split at '@': the handle before it, the option after it. From "a.b/c"
    // the option keeps only "abc", the dot and the slash being left out.
    const Case cases[] = {
        {"YWxpY2U=", "alice", ""},
        {"YWxpY2U", "alice", ""},
        {"YW*xp Y2U=", "alice", ""},             // characters outside the alphabet skipped
        {"YWxpY2U=Ym9i", "alice", ""},           // decoding stops at '='
        {"Ym9iQGEuYi9j", "bob", "abc"},          // "bob@a.b/c"
        {"Ym9iQDEyMzQ1Njc4OQ==", "bob", "12345678"}, // "bob@123456789", cut to 8
        {"YWJjZGVmZ2hpamtsbW5vcHFy", "abcdefghijklmnop", ""}, // 18 bytes, cut to 16
    };
    for (const Case& c : cases) {
        OrbisNpId np_id;
        std::memset(&np_id, 0x55, sizeof(np_id));
        ASSERT_EQ(WebApi::sceNpWebApiUtilityParseNpId(c.text, &np_id), 0) << c.text;
        // strnlen limits the read because a handle of 16 characters, or an option of 8, fills its
        // field and has no terminator there.
        EXPECT_EQ(std::string(np_id.handle.data, strnlen(np_id.handle.data, 16)), c.handle)
            << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(np_id.opt),
                              strnlen(reinterpret_cast<const char*>(np_id.opt), 8)),
                  c.option)
            << c.text;
        EXPECT_EQ(np_id.reserved[0], 1) << c.text;
        EXPECT_EQ(np_id.handle.term, 0);
    }
    EXPECT_EQ(WebApi::sceNpWebApiUtilityParseNpId("YWxpY2U=", nullptr), 0);

    OrbisNpId np_id;
    std::memset(&np_id, 0x55, sizeof(np_id));
    EXPECT_EQ(WebApi::sceNpWebApiUtilityParseNpId(nullptr, &np_id), Code(0x80550003));
    EXPECT_EQ(np_id.handle.data[0], 0) << "zeroed all the same";
    EXPECT_EQ(np_id.reserved[7], 0);

    // An empty handle takes the last player whose profile was asked for.
    std::int64_t id = 0;
    // Only the path with /profile after the name is remembered. Dave is asked for later, but under
    // /friends, so carol remains the last player and fills both empty handles below.
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "userProfile", "/v1/users/carol/profile/x", 0,
                                               nullptr, &id),
              0);
    ASSERT_EQ(WebApi::sceNpWebApiCreateRequest(1, "userProfile", "/v1/users/dave/friends", 0,
                                               nullptr, &id),
              0);
    EXPECT_EQ(WebApi::sceNpWebApiUtilityParseNpId("QG9wdA==", &np_id), 0); // "@opt"
    EXPECT_STREQ(np_id.handle.data, "carol");
    EXPECT_EQ(np_id.opt[0], 0) << "the option goes with the empty handle";
    EXPECT_EQ(WebApi::sceNpWebApiUtilityParseNpId("", &np_id), 0);
    EXPECT_STREQ(np_id.handle.data, "carol");
}

TEST_F(QlnReplacementTest, WebApiIdsAndTheSecureStubs) {
    // The counters may already have been used elsewhere in the process, so only the step from one
    // id to the next is checked.
    const std::int32_t context = WebApi::sceNpWebApiInitialize();
    EXPECT_EQ(WebApi::sceNpWebApiInitialize(), context + 1);
    const std::int32_t filter = WebApi::NextFilterOrCallbackId();
    EXPECT_EQ(WebApi::NextFilterOrCallbackId(), filter + 1);

    // They take the game's buffers but touch nothing.
    EXPECT_EQ(Qln::Secure::sceLibSecureCryptographyEncrypt(), 0);
    EXPECT_EQ(Qln::Secure::sceLibSecureCryptographyDecrypt(), 0);
}

TEST_F(QlnReplacementTest, FileStatusFollowsTheKernelsStat) {
    const std::filesystem::path game = tmp.path() / "game";
    std::filesystem::create_directories(game / "dir");
    {
        std::ofstream file(game / "dir" / "target.bin", std::ios::binary);
        file << std::string(1234, 'x');
    }
    // The link's target is relative to its own directory. The link itself would be 10 bytes long,
    // so a size of 1234 proves that the file behind it was measured.
    std::filesystem::create_symlink("target.bin", game / "dir" / "link.bin");
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    mounts->Mount(game, "/app0", true);

    // The kernel registers after the layer; the look-up happens at the first call.
    Core::Loader::SymbolsResolver sym;
    Qln::Stat::RegisterLib(&sym);
    Libraries::Kernel::RegisterFileStatus(&sym);
    Core::Devices::GuestStat status{};
    EXPECT_EQ(Qln::Stat::lstat("/app0/dir/link.bin", &status), 0);
    EXPECT_EQ(status.st_size, 1234) << "the link is followed";
    status = {};
    // The path is absolute, so the made-up directory descriptor 12345 does not matter.
    EXPECT_EQ(Qln::Stat::fstatat(12345, "/app0/dir/target.bin", &status, 0x200), 0);
    EXPECT_EQ(status.st_size, 1234);
    EXPECT_LT(Qln::Stat::lstat("/app0/dir/missing.bin", &status), 0);
    EXPECT_NE(Qln::Stat::LookupKernelFunction().fstat, 0u);
    EXPECT_LT(Qln::Stat::_fstat(-1, &status), 0);
    // The mount table is a shared instance that TearDown does not touch, so the mount has to be
    // removed here or later tests would still see /app0.
    mounts->Unmount("/app0");
}

} // namespace

} // namespace OnlineReplacementsFile
