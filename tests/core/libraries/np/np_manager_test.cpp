// The NP manager library's exports: registration under its three library names, the identity
// answers with online off and with a user signed in at the project's vosNet test server, the
// state events delivered by sceNpCheckCallback, and the library's own request objects.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/online_settings.h"
#include "core/loader/symbols_resolver.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet_server/server.h"

namespace NpManagerFile {

namespace {

using namespace Libraries::Np::NpManager;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;

using NpTest::Code;

// strncpy adds no terminator when the text fills the field, and the zeroed struct supplies it for
// shorter names such as the ones used here.
OrbisNpOnlineId OnlineId(const char* text) {
    OrbisNpOnlineId id{};
    std::strncpy(id.data, text, sizeof(id.data));
    return id;
}

// What the game's callbacks saw.
struct Seen {
    std::int32_t user;
    std::int32_t state;
    bool np_id;
    std::string online_id;
    void* userdata;
    // Tells which callback made the entry: 0 for StateCb, the template argument for a SlotCb (1 to
    // 9 for the A slots, 50 for the toolkit one) and 100 for ReachCb.
    int which;
};
// Global because the library takes plain function pointers, which cannot capture a test's local
// variables. SetUp empties it before each test.
std::vector<Seen> g_seen;
int g_marker = 0;

void StateCb(std::int32_t user, OrbisNpState state, OrbisNpId* np_id, void* userdata) {
    // The name is copied during the call, so the entry does not depend on how long the NpId behind
    // the pointer lives. A null pointer gives an empty name.
    g_seen.push_back({user, static_cast<std::int32_t>(state), np_id != nullptr,
                      np_id ? std::string(np_id->handle.data) : "", userdata, 0});
}
// Each argument makes a separate function with its own address. Registering the same callback
// twice is refused, so filling the slots takes distinct functions, and Which tells them apart in
// g_seen.
template <int Which>
void SlotCb(std::int32_t user, OrbisNpState state, void* userdata) {
    g_seen.push_back({user, static_cast<std::int32_t>(state), false, "", userdata, Which});
}
void ReachCb(std::int32_t user, std::int32_t state, void* userdata) {
    g_seen.push_back({user, state, false, "", userdata, 100});
}
void PresenceCb(void*) {}

// Prepares user 1000, whose name and password match the server's one account, and user 1001, who
// has no vosNet login. Each test begins offline with SDK version 0x9000000; SignIn brings user
// 1000 online for the tests that need it. The callbacks and queued events are shared by the whole
// process, so both ends of a test clear them.
class NpManagerTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        Common::ElfInfo::Instance().initialized = true;
        VosNetTest::Account alice;
        alice.npid = "alice";
        alice.password = "pw-SECRET";
        alice.account_id = 0xA11CE;
        server.AddAccount(alice);
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        User user;
        user.user_id = 1000;
        user.user_name = "Orvane";
        user.vosnet_enabled = true;
        user.vosnet_npid = "alice";
        user.vosnet_password = "pw-SECRET";
        user.np_country = "gb";
        user.np_language = "ja";
        // Out of the ordinary on purpose: 200 does not fit the signed byte that the parental
        // control call fills, and the request test expects 13 there instead.
        user.np_age = 200;
        user.np_date_of_birth = "2001-02-31";
        User offline;
        offline.user_id = 1001;
        offline.np_country = "GBR";
        offline.np_date_of_birth = "2001/02/03";
        Users list;
        list.user = {user, offline};
        users->GetUserManager().SetUsers(std::move(list));
        SetOnlineFlagForTest(false);
        SetSdkVersionForTest(0x9000000);
        listener = NpHandler::Instance().AddStateListener(OnHandlerState, nullptr);
        // Throws away events still queued from earlier tests, which the next sceNpCheckCallback
        // would otherwise deliver.
        TakeStateEvents();
        g_seen.clear();
    }
    void TearDown() override {
        // Signing out comes first, while the listener is still in place, so it may queue one more
        // event. The queue is therefore emptied only after the callbacks are gone.
        NpHandler::Instance().SignOutUser(1000);
        NpHandler::Instance().RemoveStateListener(listener);
        sceNpUnregisterStateCallback();
        // Covers all eight slots. Unregistering a free one merely returns an error, which is
        // ignored here.
        for (int id = 1; id <= 8; ++id) {
            sceNpUnregisterStateCallbackA(id);
        }
        sceNpUnregisterStateCallbackForToolkit();
        sceNpUnregisterNpReachabilityStateCallback();
        TakeStateEvents();
        server.Stop();
        LoggedTest::TearDown();
    }
    void SignIn() {
        settings->vosnet_disabled_this_run = false;
        // The flag has to be on before the login event; with it off, a login is reported as signed
        // out. Code 0 is the login, and code 1 is used for the logout in the tests.
        SetOnlineFlagForTest(true);
        OnUserLoginEvent(0, 1000);
        ASSERT_TRUE(NpHandler::Instance().IsSignedIn(1000));
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::uint32_t listener = 0;
};

TEST_F(NpManagerTest, EveryExportIsRegisteredUnderItsLibraryNames) {
    settings->network.vos_net_enabled.value = false;
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // The sum of the three groups checked below: 44 names in the main library, 3 for the toolkit
    // and 7 in the compatibility library.
    EXPECT_EQ(sym.Size(), 54u);
    const char* const np[] = {"sceNpCreateRequest",
                              "sceNpCreateAsyncRequest",
                              "sceNpCheckNpAvailability",
                              "sceNpCheckNpAvailabilityA",
                              "sceNpCheckNpReachability",
                              "sceNpGetAccountLanguage",
                              "sceNpGetAccountLanguageA",
                              "sceNpGetParentalControlInfo",
                              "sceNpGetParentalControlInfoA",
                              "sceNpAbortRequest",
                              "sceNpSetTimeout",
                              "sceNpWaitAsync",
                              "sceNpPollAsync",
                              "sceNpDeleteRequest",
                              "sceNpGetAccountCountry",
                              "sceNpGetAccountCountryA",
                              "sceNpGetAccountDateOfBirth",
                              "sceNpGetAccountDateOfBirthA",
                              "sceNpGetGamePresenceStatus",
                              "sceNpGetGamePresenceStatusA",
                              "sceNpSetGamePresenceOnline",
                              "sceNpSetGamePresenceOnlineA",
                              "sceNpRegisterGamePresenceCallback",
                              "sceNpRegisterGamePresenceCallbackA",
                              "sceNpUnregisterGamePresenceCallbackA",
                              "sceNpGetNpReachabilityState",
                              "sceNpGetAccountId",
                              "sceNpGetAccountIdA",
                              "sceNpGetNpId",
                              "sceNpGetOnlineId",
                              "sceNpGetState",
                              "sceNpGetUserIdByAccountId",
                              "sceNpGetUserIdByOnlineId",
                              "sceNpSetContentRestriction",
                              "sceNpSetNpTitleId",
                              "sceNpHasSignedUp",
                              "sceNpCheckCallback",
                              "sceNpCheckCallbackForLib",
                              "sceNpRegisterStateCallback",
                              "sceNpUnregisterStateCallback",
                              "sceNpRegisterStateCallbackA",
                              "sceNpUnregisterStateCallbackA",
                              "sceNpRegisterNpReachabilityStateCallback",
                              "sceNpUnregisterNpReachabilityStateCallback"};
    for (const char* name : np) {
        EXPECT_NE(
            sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpManager", "libSceNpManager"),
            nullptr)
            << name;
    }
    const char* const toolkit[] = {"sceNpCheckCallbackForLib",
                                   "sceNpRegisterStateCallbackForToolkit",
                                   "sceNpUnregisterStateCallbackForToolkit"};
    for (const char* name : toolkit) {
        EXPECT_NE(sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpManagerForToolkit",
                                 "libSceNpManager"),
                  nullptr)
            << name;
    }
    // The other names reach the same functions.
    const auto address = [&sym](const char* name, const char* library) {
        // An unknown name gives address 0. Two unknown names would compare equal, so the loop
        // below first checks that the compatibility address is not 0.
        const auto* record =
            sym.FindSymbol(Core::AeroLib::NidFromName(name), library, "libSceNpManager");
        return record ? record->virtual_address : 0;
    };
    EXPECT_EQ(address("sceNpCheckCallbackForLib", "libSceNpManagerForToolkit"),
              address("sceNpCheckCallbackForLib", "libSceNpManager"));
    for (const char* name :
         {"sceNpCheckNpAvailability", "sceNpGetAccountId", "sceNpGetAccountLanguage",
          "sceNpGetAccountCountry", "sceNpGetAccountDateOfBirth", "sceNpGetGamePresenceStatus",
          "sceNpGetParentalControlInfo"}) {
        EXPECT_NE(address(name, "libSceNpManagerCompat"), 0u) << name;
        EXPECT_EQ(address(name, "libSceNpManagerCompat"), address(name, "libSceNpManager")) << name;
    }
    EXPECT_TRUE(LoggedContains("vosNet disabled globally we are in offline mode"));
    NpHandler::Instance().Shutdown();
    // The listener RegisterLib added holds the id just below the next one; the fixture keeps
    // its own, so events are queued once in the tests after this one.
    const std::uint32_t next = NpHandler::Instance().AddStateListener({}, nullptr);
    NpHandler::Instance().RemoveStateListener(next);
    NpHandler::Instance().RemoveStateListener(next - 1);
}

TEST_F(NpManagerTest, OfflineAnswersAndUserIdMinusOneBySdkVersion) {
    std::int32_t state = 7;
    EXPECT_EQ(sceNpGetState(1000, &state), 0);
    EXPECT_EQ(state, 1);
    OrbisNpId np_id{};
    // A marker in the output: it is still there after the failed call, so a refused sceNpGetNpId
    // leaves the structure alone.
    np_id.opt[0] = 0x5A;
    EXPECT_EQ(sceNpGetNpId(1000, &np_id), Code(0x80550006));
    EXPECT_TRUE(LoggedContains("SIGNED_OUT (user_id=1000 vosnet_enabled=false signed_in=false)"));
    EXPECT_EQ(np_id.opt[0], 0x5A);
    const auto alice = OnlineId("alice");
    std::int32_t user = 0;
    EXPECT_EQ(sceNpGetUserIdByOnlineId(&alice, &user), Code(0x80550006));
    // User id -1 is an invalid argument at version 0x9000000, but at 0x8FFFFFF, one below, it is
    // an unknown user. Games built for older versions thus see another code.
    EXPECT_EQ(sceNpGetNpId(-1, &np_id), Code(0x80550003));
    SetSdkVersionForTest(0x8FFFFFF);
    EXPECT_EQ(sceNpGetNpId(-1, &np_id), Code(0x80550007));
    // The code for the user and not the one for a null pointer shows that the user id is looked at
    // first.
    EXPECT_EQ(sceNpGetNpId(-1, nullptr), Code(0x80550007));
    EXPECT_EQ(sceNpGetState(-1, &state), 0);
    bool signed_up = true;
    EXPECT_EQ(sceNpHasSignedUp(-1, &signed_up), Code(0x80550007));
    // The answer follows the configured account and not the session: user 1000 is signed out here
    // and still counts as signed up.
    EXPECT_EQ(sceNpHasSignedUp(1001, &signed_up), 0);
    EXPECT_FALSE(signed_up);
    EXPECT_EQ(sceNpHasSignedUp(1000, &signed_up), 0);
    EXPECT_TRUE(signed_up);
    EXPECT_EQ(sceNpGetNpReachabilityState(-1, &state), Code(0x80550003));
    // The reachability call has a different limit: -1 is still refused at 0x8FFFFFF and accepted
    // at 0x3FFFFFF, with state 0.
    SetSdkVersionForTest(0x3FFFFFF);
    EXPECT_EQ(sceNpGetNpReachabilityState(-1, &state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(sceNpGetState(1000, nullptr), Code(0x80550003));
    // An address no guest memory holds is refused like a null one.
    EXPECT_EQ(sceNpGetState(1000, reinterpret_cast<std::int32_t*>(16)), Code(0x80550003));
}

TEST_F(NpManagerTest, SignedInIdentityAnswers) {
    SignIn();
    OrbisNpId np_id{};
    EXPECT_EQ(sceNpGetNpId(1000, &np_id), 0);
    EXPECT_STREQ(np_id.handle.data, "alice");
    OrbisNpOnlineId online{};
    EXPECT_EQ(sceNpGetOnlineId(1000, &online), 0);
    EXPECT_STREQ(online.data, "alice");
    const auto alice = OnlineId("alice");
    const auto nobody = OnlineId("nobody");
    std::uint64_t account = 9;
    EXPECT_EQ(sceNpGetAccountId(&alice, &account), 0);
    EXPECT_EQ(account, 0xA11CEu);
    // An unknown online id sets the output to 0 along with the error, so the 0xA11CE from the call
    // before does not stay behind.
    EXPECT_EQ(sceNpGetAccountId(&nobody, &account), Code(0x80550007));
    EXPECT_EQ(account, 0u);
    std::int32_t state = 0;
    EXPECT_EQ(sceNpGetState(1000, &state), 0);
    EXPECT_EQ(state, 2);
    OrbisNpCountryCode country{};
    EXPECT_EQ(sceNpGetAccountCountryA(1000, &country), 0);
    EXPECT_EQ(std::string(country.data, 2), "gb");
    EXPECT_EQ(country.term, 0);
    OrbisNpDate date{};
    EXPECT_EQ(sceNpGetAccountDateOfBirth(&alice, &date), 0);
    EXPECT_EQ(date.year, 2001);
    EXPECT_EQ(date.month, 2);
    // The configured date is 2001-02-31, and its parts come back as written, without a calendar
    // check.
    EXPECT_EQ(date.day, 31);
    // User 1001 exists but is signed out, while 4242 is no user at all, and the two codes keep
    // these cases apart.
    EXPECT_EQ(sceNpGetAccountCountryA(1001, &country), Code(0x80550006));
    EXPECT_EQ(sceNpGetAccountCountryA(4242, &country), Code(0x80550007));
    std::int32_t user = 0;
    users->GetUserManager().LoginUser(users->GetUserManager().GetUserByID(1000), 1);
    EXPECT_EQ(sceNpGetUserIdByAccountId(0xA11CE, &user), 0);
    EXPECT_EQ(user, 1000);
    EXPECT_EQ(sceNpGetUserIdByOnlineId(&alice, &user), 0);

    // Signed out since: the NpId is still known, the session is not.
    OnUserLoginEvent(1, 1000);
    // The code differs from the one for "nobody" above, which was 0x80550007: a name seen before
    // is signed out, not unknown.
    EXPECT_EQ(sceNpGetAccountId(&alice, &account), Code(0x80550006));
    EXPECT_EQ(account, 0u);
}

TEST_F(NpManagerTest, CheckCallbackDeliversStateEventsInOrder) {
    int userdata = 0;
    EXPECT_EQ(sceNpRegisterStateCallback(StateCb, &userdata), 0);
    EXPECT_EQ(sceNpRegisterStateCallback(StateCb, &userdata), Code(0x80550008));
    EXPECT_EQ(sceNpRegisterStateCallbackA(SlotCb<1>, &g_marker), 1);
    EXPECT_EQ(sceNpRegisterStateCallbackA(SlotCb<1>, &g_marker), Code(0x80550008));
    EXPECT_EQ(sceNpRegisterStateCallbackA(SlotCb<2>, nullptr), 2);
    EXPECT_EQ(sceNpRegisterStateCallbackForToolkit(SlotCb<50>, nullptr), 0);
    EXPECT_EQ(sceNpRegisterNpReachabilityStateCallback(ReachCb, nullptr), 0);

    SignIn();
    NpHandler::Instance().NotifyStateListeners(1000, 2); // the same state again
    OnUserLoginEvent(1, 1000);
    EXPECT_TRUE(LoggedContains("user_id=1000 disconnected"));
    // Delivery happens inside this call, on the calling thread. The sign-in, the repeated state
    // and the sign-out are three events waiting in the queue by now.
    EXPECT_EQ(sceNpCheckCallback(), 0);
    // Per event: the state callback, the A slots, the toolkit one; reachability per change.
    const std::vector<int> order = {0, 1, 2, 50, 0, 1, 2, 50, 0, 1, 2, 50, 100, 100};
    ASSERT_EQ(g_seen.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(g_seen[i].which, order[i]) << i;
    }
    EXPECT_TRUE(g_seen[0].np_id);
    EXPECT_EQ(g_seen[0].online_id, "alice");
    EXPECT_EQ(g_seen[0].userdata, &userdata);
    // Entry 8 is StateCb for the third event, since each event takes four entries. Signed out
    // means state 1 and a null NpId.
    EXPECT_EQ(g_seen[8].state, 1);
    EXPECT_FALSE(g_seen[8].np_id);
    EXPECT_EQ(g_seen[1].userdata, &g_marker);
    EXPECT_EQ(g_seen[12].state, 2);
    EXPECT_EQ(g_seen[13].state, 0);

    // Online off: every login is a signed-out event without NpId.
    g_seen.clear();
    SetOnlineFlagForTest(false);
    OnUserLoginEvent(0, 1001);
    EXPECT_EQ(sceNpCheckCallbackForLib(), 0);
    // One event reaches the four state callbacks and then the reachability one. User 1001 gets a
    // reachability report of 0 although the last one for user 1000 was 0 too.
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[0].state, 1);
    EXPECT_FALSE(g_seen[0].np_id);
    EXPECT_EQ(g_seen[4].state, 0);
}

TEST_F(NpManagerTest, CallbackSlotsAndProcessingTable) {
    const std::array<OrbisNpStateCallbackA, 9> callbacks = {SlotCb<1>, SlotCb<2>, SlotCb<3>,
                                                            SlotCb<4>, SlotCb<5>, SlotCb<6>,
                                                            SlotCb<7>, SlotCb<8>, SlotCb<9>};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sceNpRegisterStateCallbackA(callbacks[i], nullptr), i + 1);
    }
    // Eight slots are taken, so the ninth callback finds the table full. Slot ids count from 1.
    EXPECT_EQ(sceNpRegisterStateCallbackA(callbacks[8], nullptr), Code(0x8055001d));
    EXPECT_EQ(sceNpUnregisterStateCallbackA(3), 0);
    EXPECT_EQ(sceNpUnregisterStateCallbackA(3), Code(0x80550009));
    // An id outside 1 to 8 is an invalid argument, while the free slot 3 just before was reported
    // as not registered. That slot is then handed out again.
    EXPECT_EQ(sceNpUnregisterStateCallbackA(9), Code(0x80550003));
    EXPECT_EQ(sceNpRegisterStateCallbackA(callbacks[8], nullptr), 3);
    EXPECT_EQ(sceNpRegisterStateCallbackA(nullptr, nullptr), Code(0x80550003));

    EXPECT_EQ(sceNpRegisterGamePresenceCallbackA(PresenceCb, nullptr), 1);
    EXPECT_EQ(sceNpRegisterGamePresenceCallbackA(PresenceCb, nullptr), 2);
    EXPECT_EQ(sceNpRegisterGamePresenceCallbackA(PresenceCb, nullptr), 3);
    EXPECT_EQ(sceNpUnregisterGamePresenceCallbackA(2), 0);
    // Unlike the state slots, presence ids are not reused here: after 2 is removed, the next one
    // is 4. The same function may also be registered more than once.
    EXPECT_EQ(sceNpRegisterGamePresenceCallbackA(PresenceCb, nullptr), 4);
    EXPECT_EQ(sceNpUnregisterGamePresenceCallbackA(2), Code(0x80550009));

    // Table order by name; a function may call sceNpCheckCallback again without a deadlock.
    std::vector<std::string> ran;
    RegisterNpCallback("npwebapi_push", [&ran] { ran.push_back("npwebapi_push"); });
    // Registered second but run first, because '2' sorts before '_'. On its first run the list has
    // one entry, so it calls sceNpCheckCallback again; that inner call runs both functions, and
    // the outer call then goes on to npwebapi_push. The size check stops further nesting.
    RegisterNpCallback("npwebapi2_push", [&ran] {
        ran.push_back("npwebapi2_push");
        if (ran.size() == 1) {
            sceNpCheckCallback();
        }
    });
    EXPECT_EQ(sceNpCheckCallback(), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"npwebapi2_push", "npwebapi2_push", "npwebapi_push",
                                             "npwebapi_push"}));
    ran.clear();
    // This variant delivers state events, as the test before shows, but leaves the named functions
    // alone.
    EXPECT_EQ(sceNpCheckCallbackForLib(), 0);
    EXPECT_TRUE(ran.empty());
    // Both functions hold a reference to the local ran, so they must leave the table before the
    // test returns.
    DeregisterNpCallback("npwebapi_push");
    DeregisterNpCallback("npwebapi2_push");
}

TEST_F(NpManagerTest, RequestObjects) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 32; ++i) {
        ids.push_back(sceNpCreateRequest());
        // Ids run from 0x20000001 to 0x20000020, which needs an empty table at the start. With all
        // 32 in use the next creation fails, and a deleted id is handed out again.
        EXPECT_EQ(ids.back(), 0x20000001 + i);
    }
    EXPECT_EQ(sceNpCreateRequest(), Code(0x80550013));
    EXPECT_EQ(sceNpDeleteRequest(0x20000005), 0);
    EXPECT_EQ(sceNpDeleteRequest(0x20000005), Code(0x80550014));
    EXPECT_EQ(sceNpCreateRequest(), 0x20000005);
    for (const std::int32_t id : ids) {
        EXPECT_EQ(sceNpDeleteRequest(id), 0);
    }
    OrbisNpCreateAsyncRequestParameter param{16, {}};
    EXPECT_EQ(sceNpCreateAsyncRequest(&param), Code(0x80550011));
    EXPECT_EQ(sceNpCreateAsyncRequest(nullptr), Code(0x80550003));

    // Signed out, synchronous and asynchronous.
    const std::int32_t sync = sceNpCreateRequest();
    EXPECT_EQ(sceNpCheckNpAvailabilityA(sync, 1000), Code(0x80550006));
    // A request serves one operation. The second use is refused as an invalid argument although
    // the first one failed.
    EXPECT_EQ(sceNpCheckNpAvailabilityA(sync, 1000), Code(0x80550003));
    std::int32_t result = 0;
    EXPECT_EQ(sceNpPollAsync(sync, &result), Code(0x80550015));
    param.size = 24;
    const std::int32_t async = sceNpCreateAsyncRequest(&param);
    EXPECT_EQ(sceNpPollAsync(async, &result), Code(0x80550015));
    // An asynchronous request returns 0 for the start, and the outcome comes from polling. Polling
    // before an operation was started gives the same code as polling a synchronous request.
    EXPECT_EQ(sceNpCheckNpAvailabilityA(async, 1000), 0);
    EXPECT_EQ(sceNpPollAsync(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550006));
    const std::int32_t aborted = sceNpCreateAsyncRequest(&param);
    EXPECT_EQ(sceNpAbortRequest(aborted), 0);
    // Aborted before any operation, the request refuses to start one. Waiting on it then returns
    // at once, with the abort code as the result.
    EXPECT_EQ(sceNpCheckNpReachability(aborted, 1000), Code(0x80550012));
    EXPECT_EQ(sceNpWaitAsync(aborted, &result), 0);
    EXPECT_EQ(result, Code(0x80550012));
    EXPECT_EQ(sceNpAbortRequest(async), 0);
    EXPECT_EQ(sceNpPollAsync(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550006)) << "a finished request stays finished";

    // The third argument must be at least 1'000'000: 999'999 is refused, and 0 does not stand for
    // a default. Zeros in the other arguments are accepted.
    EXPECT_EQ(sceNpSetTimeout(sync, 0, 0, 0, 0, 0), Code(0x80550003));
    EXPECT_EQ(sceNpSetTimeout(sync, 0, 1'000'000, 0, 0, 0), 0);
    EXPECT_EQ(sceNpSetTimeout(sync, 0, 999'999, 0, 0, 0), Code(0x80550003));

    // Signed in: the outputs are written.
    SignIn();
    const std::int32_t language = sceNpCreateRequest();
    OrbisNpLanguageCode code{};
    // Filled with a nonzero byte so that the check of the last byte shows the code is zeroed to
    // its end, beyond the two letters.
    std::memset(&code, 0x55, sizeof(code));
    EXPECT_EQ(sceNpGetAccountLanguageA(language, 1000, &code), 0);
    EXPECT_EQ(std::string(code.code), "ja");
    EXPECT_EQ(code.code[15], 0);
    const std::int32_t parental = sceNpCreateRequest();
    std::int8_t age = 0;
    OrbisNpParentalControlInfo info{{1, 1, 1}};
    EXPECT_EQ(sceNpGetParentalControlInfoA(parental, 1000, &age, &info), 0);
    EXPECT_EQ(age, 13);
    EXPECT_EQ(info.flags[0], 0);
    for (const std::int32_t id : {sync, async, aborted, language, parental}) {
        EXPECT_EQ(sceNpDeleteRequest(id), 0);
    }
    EXPECT_EQ(sceNpDeleteRequest(sync), Code(0x80550014));
    // The timeout value is valid here, so the error comes from the deleted id alone.
    EXPECT_EQ(sceNpSetTimeout(sync, 0, 1'000'000, 0, 0, 0), Code(0x80550014));
}

TEST_F(NpManagerTest, ContentRestrictionChecks) {
    OrbisNpContentRestriction restriction{24, 0, {}, 0, nullptr};
    // With a count of 0 the null list is accepted; with a count of 1 below it is refused.
    EXPECT_EQ(sceNpSetContentRestriction(&restriction), 0);
    restriction.age_restriction_count = 257;
    EXPECT_EQ(sceNpSetContentRestriction(&restriction), Code(0x80550003));
    restriction.age_restriction_count = 1;
    EXPECT_EQ(sceNpSetContentRestriction(&restriction), Code(0x80550003));
    // The count of 1 without a list is still in place, so getting the size error shows that the
    // size is checked before the list.
    restriction.size = 16;
    EXPECT_EQ(sceNpSetContentRestriction(&restriction), Code(0x80550011));
    EXPECT_EQ(sceNpSetContentRestriction(nullptr), Code(0x80550003));
    const char title[16] = "NPXX00000_00";
    EXPECT_EQ(sceNpSetNpTitleId(title, title), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called, title_id = NPXX00000_00"));
    EXPECT_EQ(sceNpSetNpTitleId(nullptr, title), Code(0x80550003));
}

} // namespace

} // namespace NpManagerFile
