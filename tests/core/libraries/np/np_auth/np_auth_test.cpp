// The NP authorization library against the project's vosNet test server: request ids and their
// reuse, every state of a request against every call, synchronous and asynchronous code
// requests, online off, the time-out rules, the id token, and waiters woken by abort and delete.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/thread.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/np_auth/np_auth.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/online_settings.h"
#include "core/loader/symbols_resolver.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpAuthFile {

namespace {

using namespace Libraries::Np::NpAuth;
using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpOnlineId;

using NpTest::Code;
using NpTest::SignedOut;

// Runs the NP authorization calls against a real test server inside the process, with alice signed
// in and bob known only locally. SetUp starts the server, points the settings at its port,
// registers the library and signs alice in, in that order, because each step needs the one before.
// A test then creates a request, starts it through AskCode, AskToken or a direct call, and reads
// the outcome from the return value if it is synchronous or by poll or wait if it is asynchronous.
// Requests live in a table outside the fixture, so TearDown empties it for the next test, which
// counts on the first id being free. The server leaves a code request unanswered until a reply is
// set, and the abort and time-out tests depend on that.
class NpAuthTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Lowers the log threshold so that the lines the tests look for are not filtered out.
        Common::Log::UpdateLogLevels("*:Debug");
        server.AddAccount(NpTest::MakeAccount("alice", 0xA11CE));
        ASSERT_TRUE(server.Start());
        // The port is known only once the server has started, so the settings cannot be installed
        // earlier.
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        // Bob gets a local user but no server account and is not signed in, which makes him the
        // user without a session.
        list.user = {NpTest::MakeUser(1000, "alice"), NpTest::MakeUser(1001, "bob")};
        users->GetUserManager().SetUsers(std::move(list));
        // Registration reads the online flag, so it has to come after the settings are installed.
        Register();
        ASSERT_TRUE(NpHandler::Instance().SignInUser(1000));
    }
    void TearDown() override {
        // Goes through all 16 possible ids without knowing which exist; deleting an absent one
        // only returns an error, which is ignored. It runs before the sign-out and the server
        // stop, so no request is still open when the connection goes away.
        for (std::int32_t id = FirstRequestId; id < FirstRequestId + static_cast<std::int32_t>(MaxRequests); ++id) {
            sceNpAuthDeleteRequest(id);
        }
        NpHandler::Instance().SignOutUser(1000);
        server.Stop();
        LoggedTest::TearDown();
    }
    // The online flag is read once, at registration.
    void Register() {
        // The symbol table is thrown away; only the effect of the registration on the library is
        // wanted.
        Core::Loader::SymbolsResolver sym;
        RegisterLib(&sym);
    }
    // Changing the setting alone has no effect on a library that is already registered, hence the
    // second registration.
    void GoOffline() {
        settings->network.vos_net_enabled.value = false;
        Register();
    }

    std::int32_t CreateAsync() {
        OrbisNpAuthCreateAsyncRequestParameter param{};
        // The library accepts exactly one value here, the size of the structure, and refuses one
        // byte more or less.
        param.size = sizeof(param);
        return sceNpAuthCreateAsyncRequest(&param);
    }
    // The client id and scope are taken from the fixture at the time of the call, so a test can
    // set `client_id` first and then use AskCode as it is.
    OrbisNpAuthGetAuthorizationCodeParameterA CodeParam(std::int32_t user = 1000) {
        OrbisNpAuthGetAuthorizationCodeParameterA param{};
        param.size = sizeof(param);
        param.user_id = user;
        param.client_id = client_id;
        param.scope = scope;
        return param;
    }
    OrbisNpAuthGetIdTokenParameterA TokenParam(std::int32_t user = 1000) {
        OrbisNpAuthGetIdTokenParameterA param{};
        param.size = sizeof(param);
        param.user_id = user;
        param.client_id = client_id;
        param.client_secret = "secret";
        param.scope = scope;
        return param;
    }
    // Writes to the fixture's own `code` and `issuer`. An asynchronous request fills them after
    // this returns, and two requests running at once would share them; tests with several threads
    // asking use records of their own.
    std::int32_t AskCode(std::int32_t req) {
        const auto param = CodeParam();
        return sceNpAuthGetAuthorizationCodeA(req, &param, &code, &issuer);
    }
    std::int32_t AskToken(std::int32_t req) {
        const auto param = TokenParam();
        return sceNpAuthGetIdTokenA(req, &param, &token);
    }
    // The client id and scope of the newest command 42 the server received.
    std::optional<vosnet::GetAuthorizationCodeRequest> LastCodeRequest(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<VosNetTest::Received> sent;
            for (auto& packet : server.Packets()) {
                if (packet.command == 42) {
                    sent.push_back(std::move(packet));
                }
            }
            if (sent.size() >= count) {
                const auto message = VosNet::FormMMessage(sent.back().body, 0);
                vosnet::GetAuthorizationCodeRequest request;
                if (!request.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
                    return std::nullopt;
                }
                return request;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    const char* client_id = "client-1";
    const char* scope = "psn:s2s";
    OrbisNpAuthorizationCode code{};
    // A value the library does not write in these tests, where success gives 256, so an untouched
    // result can be told from a written one.
    std::int32_t issuer = -5;
    OrbisNpIdToken token{};
};

// Thirteen exports stand under the main library name and two under the compatibility name, 15
// together. The loop also fixes the order of registration, as it matches names by position.
TEST_F(NpAuthTest, ExportsRegisterUnderBothLibraryNames) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    ASSERT_EQ(sym.Size(), 15u);
    const char* const names[] = {
        "sceNpAuthCreateRequest",          "sceNpAuthCreateAsyncRequest",
        "sceNpAuthGetAuthorizationCode",   "sceNpAuthGetAuthorizationCodeA",
        "sceNpAuthGetAuthorizationCodeV3", "sceNpAuthGetIdToken",
        "sceNpAuthGetIdTokenA",            "sceNpAuthGetIdTokenV3",
        "sceNpAuthSetTimeout",             "sceNpAuthAbortRequest",
        "sceNpAuthWaitAsync",              "sceNpAuthPollAsync",
        "sceNpAuthDeleteRequest"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto& record = sym.At(i);
        EXPECT_EQ(record.nid, Core::AeroLib::NidFromName(names[i])) << names[i];
        EXPECT_EQ(record.library, "libSceNpAuth");
        EXPECT_EQ(record.module, "libSceNpAuth");
        EXPECT_EQ(record.library_version, 1);
    }
    // These two are looked up by their NID and belong to another library name within the same
    // module.
    EXPECT_NE(sym.FindSymbol("KxGkOrQJTqY", "libSceNpAuthCompat", "libSceNpAuth"), nullptr);
    EXPECT_NE(sym.FindSymbol("uaB-LoJqHis", "libSceNpAuthCompat", "libSceNpAuth"), nullptr);
}

// Ids run from 0x10000001 to 0x10000010, sixteen in all, shared by synchronous and asynchronous
// requests. A new request takes the lowest free id, so a deleted id soon names a different
// request.
TEST_F(NpAuthTest, IdsStartAtTheBaseReuseGapsAndStopAtSixteen) {
    EXPECT_EQ(sceNpAuthCreateRequest(), 0x10000001);
    EXPECT_EQ(CreateAsync(), 0x10000002);
    EXPECT_EQ(sceNpAuthCreateRequest(), 0x10000003);
    EXPECT_EQ(sceNpAuthDeleteRequest(0x10000002), 0);
    EXPECT_EQ(sceNpAuthCreateRequest(), 0x10000002) << "the smallest free id";
    // Three ids are in use, so these thirteen fill the table and the next creation must fail.
    for (std::int32_t id = 0x10000004; id <= 0x10000010; ++id) {
        EXPECT_EQ(sceNpAuthCreateRequest(), id);
    }
    EXPECT_EQ(CreateAsync(), Code(0x80550305));
    EXPECT_TRUE(LoggedContains("request limit reached, cannot create new request"));
    // One deletion is enough to make room again, and the new request gets exactly the id that was
    // freed.
    EXPECT_EQ(sceNpAuthDeleteRequest(0x10000009), 0);
    EXPECT_EQ(CreateAsync(), 0x10000009);

    // Zero and negative ids are refused as bad arguments, before any lookup. 0x10000011 below has
    // a valid form but names no request, so it gets the not-found code instead.
    for (const std::int32_t bad : {0, -1}) {
        EXPECT_EQ(sceNpAuthDeleteRequest(bad), Code(0x80550301));
        EXPECT_EQ(sceNpAuthAbortRequest(bad), Code(0x80550301));
    }
    EXPECT_TRUE(LoggedContains("called with invalid request id: -1"));
    EXPECT_EQ(sceNpAuthDeleteRequest(0x10000011), Code(0x80550306));
    EXPECT_TRUE(LoggedContains("request not found: 268435473"));
}

TEST_F(NpAuthTest, AsyncCreationChecksItsParameter) {
    EXPECT_EQ(sceNpAuthCreateAsyncRequest(nullptr), Code(0x80550301));
    EXPECT_TRUE(LoggedContains("called with null parameter"));
    // The right size is 24; its two neighbours and zero are refused, so the check is for equality
    // and not for a minimum.
    for (const std::uint64_t size : {23u, 25u, 0u}) {
        OrbisNpAuthCreateAsyncRequestParameter param{};
        param.size = size;
        EXPECT_EQ(sceNpAuthCreateAsyncRequest(&param), Code(0x80550302)) << size;
    }
    EXPECT_TRUE(LoggedContains("called with invalid parameter size: 25"));
    EXPECT_EQ(CreateAsync(), FirstRequestId) << "failed creations take no id";
}

// Each call against each state of an asynchronous request.
TEST_F(NpAuthTest, EveryCallAgainstEveryState) {
    enum class State { Created, Aborted, Running, Done, Gone };
    // Brings a new request into the wanted state using only the public calls, and returns its id
    // even if the request has been deleted.
    const auto make = [this](State state) {
        const std::int32_t req = CreateAsync();
        switch (state) {
        case State::Created:
            break;
        case State::Aborted:
            EXPECT_EQ(sceNpAuthAbortRequest(req), 0);
            break;
        case State::Running:
            // The server leaves command 42 unanswered.
            EXPECT_EQ(AskCode(req), 0);
            break;
        case State::Done:
            // The id token needs no server and is complete when the call returns, so it is the
            // quick way to a finished request.
            EXPECT_EQ(AskToken(req), 0);
            break;
        case State::Gone:
            EXPECT_EQ(sceNpAuthDeleteRequest(req), 0);
            break;
        }
        return req;
    };
    // A request that was already started answers with the same code as an invalid argument,
    // 0x80550301, so the code alone does not tell the two apart.
    const std::int32_t Started = Code(0x80550301), Aborted = Code(0x80550304),
                       NotAsync = Code(0x80550307), Missing = Code(0x80550306);
    // One row per state with the expected answer of each call. Poll gives 1 while running and 0
    // when done, and a request that was not started counts as not asynchronous even though it was
    // created that way.
    struct Row {
        State state;
        std::int32_t ask, timeout, abort, poll, del;
        std::int32_t poll_after_abort; // the poll answer once aborted (Missing when gone)
    };
    const Row rows[] = {
        {State::Created, 0, 0, 0, NotAsync, 0, NotAsync},
        {State::Aborted, Aborted, 0, 0, NotAsync, 0, NotAsync},
        {State::Running, Started, 0, 0, 1, 0, 0},
        {State::Done, Started, 0, 0, 0, 0, 0},
        {State::Gone, Missing, Missing, Missing, Missing, Missing, Missing},
    };
    for (const Row& row : rows) {
        const auto name = static_cast<int>(row.state);
        {
            // Asking starts a request that was only created, which would spoil the other checks,
            // so it gets a request to itself.
            const std::int32_t req = make(row.state);
            EXPECT_EQ(AskToken(req), row.ask) << name;
            sceNpAuthDeleteRequest(req);
        }
        {
            // The calls on this second request depend on their order: setting a time-out does not
            // change the state, abort does, and delete has to come last.
            const std::int32_t req = make(row.state);
            EXPECT_EQ(sceNpAuthSetTimeout(req, 1, 0, 0, 0, 0), row.timeout) << name;
            // 77 is put in before each poll so that a result the library did not write can be
            // recognised.
            std::int32_t result = 77;
            EXPECT_EQ(sceNpAuthPollAsync(req, &result), row.poll) << name;
            if (row.poll == 1) {
                EXPECT_EQ(result, 77) << "a running poll leaves the result alone";
            }
            EXPECT_EQ(sceNpAuthAbortRequest(req), row.abort) << name;
            result = 77;
            EXPECT_EQ(sceNpAuthPollAsync(req, &result), row.poll_after_abort) << name;
            if (row.state == State::Running) {
                // After an abort the poll itself succeeds with 0, and the abort is reported
                // through the result.
                EXPECT_EQ(result, Aborted);
            } else if (row.state == State::Done) {
                // Aborting a finished request returns 0 as well but does not overwrite its
                // outcome.
                EXPECT_EQ(result, 0) << "a finished result is kept";
            }
            if (row.state != State::Running) {
                EXPECT_EQ(sceNpAuthWaitAsync(req, &result), row.poll_after_abort) << name;
            }
            EXPECT_EQ(sceNpAuthDeleteRequest(req), row.del) << name;
            EXPECT_EQ(sceNpAuthDeleteRequest(req), Missing) << name;
        }
    }
    EXPECT_TRUE(LoggedContains("request already started: 268435457"));
    EXPECT_TRUE(LoggedContains("request already aborted: "));

    // Synchronous requests are never waited on or polled.
    const std::int32_t sync = sceNpAuthCreateRequest();
    // Polled before and after its work is done, a synchronous request gives the same refusal. The
    // null result pointer is checked ahead of that, since it gets the argument code even here.
    std::int32_t result = 0;
    EXPECT_EQ(sceNpAuthPollAsync(sync, &result), NotAsync);
    EXPECT_EQ(AskToken(sync), 0);
    EXPECT_EQ(sceNpAuthWaitAsync(sync, &result), NotAsync);
    EXPECT_EQ(sceNpAuthPollAsync(sync, &result), NotAsync);
    EXPECT_EQ(sceNpAuthWaitAsync(sync, nullptr), Code(0x80550301));
    EXPECT_EQ(sceNpAuthPollAsync(sync, nullptr), Code(0x80550301));
    EXPECT_TRUE(LoggedContains("called with null result pointer"));
}

// Walks one server through a synchronous success, an asynchronous success, a server error and a
// user without a session. The asynchronous failure is found in the result and not in the return
// value of the call that started it.
TEST_F(NpAuthTest, CodesComeFromTheServerSyncAndAsync) {
    server.SetAuthCodeReply("code-from-vosnet");
    const std::int32_t sync = sceNpAuthCreateRequest();
    // The record is filled with garbage first, so the zero at byte 135 shows that the space behind
    // the short code is cleared and not left as it was.
    std::memset(code.code, 'x', sizeof(code.code));
    EXPECT_EQ(AskCode(sync), 0);
    EXPECT_STREQ(code.code, "code-from-vosnet");
    EXPECT_EQ(code.code[135], 0);
    EXPECT_EQ(issuer, 256);
    auto sent = LastCodeRequest(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->client_id(), "client-1");
    EXPECT_EQ(sent->scope(), "psn:s2s");
    EXPECT_TRUE(LoggedContains("req_id = 0x10000001, async = false, client_id = 'client-1', "
                               "scope = 'psn:s2s'"));

    // V3 form, asynchronous, no second result.
    code = {};
    const std::int32_t async = CreateAsync();
    const auto param = CodeParam();
    // The pointer for the second result may be null; the code is delivered all the same.
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeV3(async, &param, &code, nullptr), 0);
    std::int32_t result = 77;
    EXPECT_EQ(sceNpAuthWaitAsync(async, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(code.code, "code-from-vosnet");
    EXPECT_EQ(sceNpAuthWaitAsync(async, &result), 0) << "a done request answers again";

    // A server error is the request's result and writes nothing.
    server.SetAuthCodeReply("", 4);
    code = {};
    const std::int32_t failing = sceNpAuthCreateRequest();
    EXPECT_EQ(AskCode(failing), Code(0x80550402));
    EXPECT_EQ(code.code[0], 0);

    // Bob has no session: the handler refuses at once.
    const std::int32_t bob = CreateAsync();
    const auto bob_param = CodeParam(1001);
    // Starting succeeds although bob cannot be served. The refusal is ready at once, so a poll
    // finds it without a wait.
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(bob, &bob_param, &code, &issuer), 0);
    EXPECT_EQ(sceNpAuthPollAsync(bob, &result), 0);
    EXPECT_EQ(result, SignedOut);

    const auto nobody = CodeParam(4242);
    // The request was already used for bob, yet the answer is the unknown-user code and not the
    // already-started one: the user is looked up before the state of the request.
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(bob, &nobody, &code, &issuer), Code(0x80550007));
    EXPECT_TRUE(LoggedContains("user not found: 4242"));
}

// A single request goes through every bad call and is used for a good one at the end. That works
// only if each refusal happens before the request is marked as started.
TEST_F(NpAuthTest, CodeParameterChecksComeBeforeTheRequest) {
    const std::int32_t req = sceNpAuthCreateRequest();
    auto param = CodeParam();
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(req, nullptr, &code, &issuer), Code(0x80550301));
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(req, &param, nullptr, &issuer), Code(0x80550301));
    // One byte short of the 32 the structure takes.
    param.size = 31;
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(req, &param, &code, &issuer), Code(0x80550302));
    param = CodeParam();
    param.scope = nullptr;
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(req, &param, &code, &issuer), Code(0x80550301));
    param = CodeParam();
    param.client_id = nullptr;
    EXPECT_EQ(sceNpAuthGetAuthorizationCodeA(req, &param, &code, &issuer), Code(0x80550301));

    // Plain form: the online id names a signed-in user.
    OrbisNpOnlineId alice{};
    std::strcpy(alice.data, "alice");
    OrbisNpAuthGetAuthorizationCodeParameter plain{};
    plain.size = sizeof(plain);
    plain.online_id = &alice;
    plain.client_id = client_id;
    plain.scope = scope;
    // The size without the last pointer, which must be refused even though the fields themselves
    // are valid.
    plain.size = 24;
    EXPECT_EQ(sceNpAuthGetAuthorizationCode(req, &plain, &code, &issuer), Code(0x80550302));
    plain.size = sizeof(plain);
    plain.online_id = nullptr;
    EXPECT_EQ(sceNpAuthGetAuthorizationCode(req, &plain, &code, &issuer), Code(0x80550301));
    // Carol is no local user, so the name cannot be turned into a user id.
    OrbisNpOnlineId carol{};
    std::strcpy(carol.data, "carol");
    plain.online_id = &carol;
    EXPECT_EQ(sceNpAuthGetAuthorizationCode(req, &plain, &code, &issuer), Code(0x80550007));
    EXPECT_TRUE(LoggedContains("user not found for online_id"));

    // None of those started the request.
    server.SetAuthCodeReply("plain-code");
    plain.online_id = &alice;
    EXPECT_EQ(sceNpAuthGetAuthorizationCode(req, &plain, &code, &issuer), 0);
    EXPECT_STREQ(code.code, "plain-code");
}

// The array has 300 characters and no terminating zero, so the library must stop by its own limit
// and not by searching for the end of the string. 129 characters arrive at the server.
TEST_F(NpAuthTest, LongClientIdsAreCutTo129Bytes) {
    std::array<char, 300> long_id;
    long_id.fill('c');
    client_id = long_id.data();
    server.SetAuthCodeReply("ok");
    EXPECT_EQ(AskCode(sceNpAuthCreateRequest()), 0);
    const auto sent = LastCodeRequest(1);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->client_id(), std::string(129, 'c'));
}

// With online off a request still runs through its states and finishes with the signed-out result.
// The plain forms fail earlier, because an online id cannot be matched to a user then, and so they
// leave their request unused.
TEST_F(NpAuthTest, OnlineOffCompletesLocallyAndLeavesPlainFormsUnstarted) {
    GoOffline();
    const std::int32_t sync = sceNpAuthCreateRequest();
    EXPECT_EQ(AskCode(sync), SignedOut);
    // The first call finished the request even though it failed, and a finished request cannot be
    // started again.
    EXPECT_EQ(AskCode(sync), Code(0x80550301)) << "done";

    const std::int32_t async = CreateAsync();
    EXPECT_EQ(AskCode(async), 0);
    std::int32_t result = 0;
    EXPECT_EQ(sceNpAuthPollAsync(async, &result), 0);
    EXPECT_EQ(result, SignedOut);

    OrbisNpOnlineId alice{};
    std::strcpy(alice.data, "alice");
    OrbisNpAuthGetAuthorizationCodeParameter plain{sizeof(plain), &alice, client_id, scope};
    const std::int32_t untouched = CreateAsync();
    EXPECT_EQ(sceNpAuthGetAuthorizationCode(untouched, &plain, &code, &issuer), Code(0x80550007));
    EXPECT_TRUE(LoggedContains("vosnet is not enabled , user not found"));
    EXPECT_EQ(sceNpAuthPollAsync(untouched, &result), Code(0x80550307)) << "not started";

    // The id token: the record stays as it was.
    std::memset(token.token, 'z', sizeof(token.token));
    // The request refused by the plain call is used here on purpose: its success confirms that it
    // had not been started.
    EXPECT_EQ(AskToken(untouched), 0);
    EXPECT_EQ(sceNpAuthPollAsync(untouched, &result), 0);
    EXPECT_EQ(result, SignedOut);
    EXPECT_EQ(token.token[0], 'z');
    OrbisNpAuthGetIdTokenParameter plain_token{sizeof(plain_token), &alice, client_id, "s", scope};
    EXPECT_EQ(sceNpAuthGetIdToken(CreateAsync(), &plain_token, &token), Code(0x80550007));

    // The run-time mark of the handler counts as off too.
    settings->network.vos_net_enabled.value = true;
    // The setting says on while the mark for this run says off, and the mark wins. Both are set
    // before registering, because they are read at that moment.
    settings->vosnet_disabled_this_run = true;
    Register();
    EXPECT_EQ(AskCode(sceNpAuthCreateRequest()), SignedOut);
    settings->vosnet_disabled_this_run = false;
}

// The token is a fixed text of five characters, written without asking the server. The rest of the
// record is cleared up to its end, which the fill with 'z' makes visible.
TEST_F(NpAuthTest, IdTokenIsThePlaceholder) {
    std::memset(token.token, 'z', sizeof(token.token));
    EXPECT_EQ(AskToken(sceNpAuthCreateRequest()), 0);
    EXPECT_STREQ(token.token, PlaceholderIdToken);
    EXPECT_EQ(std::strlen(PlaceholderIdToken), 5u);
    for (std::size_t i = 5; i < sizeof(token.token); ++i) {
        ASSERT_EQ(token.token[i], 0) << i;
    }
    EXPECT_TRUE(LoggedContains("(STUBBED) called, req_id = 0x10000001, async = false"));

    // Plain form through the initial user; the pointer at 8 is only checked.
    int target = 0;
    // All the pointers lead to one int, which is no string or online id. That is enough because
    // the call only looks at whether they are null.
    OrbisNpAuthGetIdTokenParameter plain{sizeof(plain), &target, &target, &target, &target};
    token = {};
    EXPECT_EQ(sceNpAuthGetIdToken(sceNpAuthCreateRequest(), &plain, &token), 0);
    EXPECT_STREQ(token.token, PlaceholderIdToken);
    plain.online_id = nullptr;
    EXPECT_EQ(sceNpAuthGetIdToken(sceNpAuthCreateRequest(), &plain, &token), Code(0x80550301));
    plain.online_id = &target;
    // The structure has five 8-byte fields, 40 bytes, so 32 is one field short.
    plain.size = 32;
    EXPECT_EQ(sceNpAuthGetIdToken(sceNpAuthCreateRequest(), &plain, &token), Code(0x80550302));

    // Bad A-form parameters leave the request as it was.
    const std::int32_t req = CreateAsync();
    // A user id of -1 is refused as an argument, unlike the unknown but valid-looking 4242 of the
    // code test, which gets the not-found code.
    auto param = TokenParam(-1);
    EXPECT_EQ(sceNpAuthGetIdTokenV3(req, &param, &token), Code(0x80550301));
    param = TokenParam();
    param.client_secret = nullptr;
    EXPECT_EQ(sceNpAuthGetIdTokenA(req, &param, &token), Code(0x80550301));
    param = TokenParam();
    param.size = 41;
    EXPECT_EQ(sceNpAuthGetIdTokenA(req, &param, &token), Code(0x80550302));
    EXPECT_EQ(sceNpAuthGetIdTokenA(req, &param, nullptr), Code(0x80550301));
    std::int32_t result = 0;
    // Still not pollable, so none of the refused calls started the request; the good call after it
    // then succeeds.
    EXPECT_EQ(sceNpAuthPollAsync(req, &result), Code(0x80550307));
    EXPECT_EQ(AskToken(req), 0);
}

// The table tries each limit from below. Times are in microseconds: the resolve time must be 0 or
// at least 1,000,000, the other three 0 or at least 10,000,000, the retry count must not be
// negative, and not everything may be 0.
TEST_F(NpAuthTest, TimeoutValuesFollowTheConsoleLimits) {
    const std::int32_t req = sceNpAuthCreateRequest();
    struct Case {
        std::int32_t retry;
        std::uint32_t resolve, conn, send, recv;
        bool accepted;
    };
    // For example, a resolve time of 999999 fails and 1000000 passes with the same retry count.
    // The largest 32-bit values are accepted, so there is no upper limit, and a retry count alone
    // is enough for a valid call.
    const Case cases[] = {
        {1, 999999, 0, 0, 0, false},
        {1, 1000000, 0, 0, 0, true},
        {0, 0, 9999999, 0, 0, false},
        {0, 0, 10000000, 0, 0, true},
        {0, 0, 0, 9999999, 0, false},
        {0, 0, 0, 0, 9999999, false},
        {0, 0, 0, 0, 1, false},
        {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {-1, 0, 0, 0, 0, false},
        {0, 0, 0, 0, 0, false},
        {3, 0, 0, 0, 0, true},
    };
    // One request serves for all cases, since setting time-outs does not start it and may be
    // repeated.
    for (const Case& c : cases) {
        EXPECT_EQ(sceNpAuthSetTimeout(req, c.retry, c.resolve, c.conn, c.send, c.recv),
                  c.accepted ? 0 : Code(0x80550301))
            << c.retry << " " << c.resolve << " " << c.conn << " " << c.send << " " << c.recv;
    }
    EXPECT_TRUE(LoggedContains("invalid timeout values"));
    EXPECT_TRUE(LoggedContains("called req_id = 0x10000001, resolve_retry = 1, resolve_timeout = "
                               "999999, conn_timeout = 0, send_timeout = 0, recv_timeout = 0"));
    EXPECT_EQ(sceNpAuthSetTimeout(0x10000005, 1, 0, 0, 0, 0), Code(0x80550306));
    EXPECT_EQ(sceNpAuthSetTimeout(0, 1, 0, 0, 0, 0), Code(0x80550301));
}

// A waiter must come back as soon as its request is ended from another thread, and a reply
// arriving after that must not write into memory the game may have reused.
TEST_F(NpAuthTest, AbortAndDeleteWakeWaitersAndALateReplyChangesNothing) {
    // A synchronous request blocked in the asking call, ended by delete.
    const std::int32_t sync = sceNpAuthCreateRequest();
    auto asked = std::async(std::launch::async, [this, sync] { return AskCode(sync); });
    // Once the server has the packet the request is running, so the delete below meets a blocked
    // call and not one that has yet to begin.
    ASSERT_TRUE(LastCodeRequest(1));
    // Still blocked after 50 ms: with no reply set, only the delete can end the call.
    EXPECT_EQ(asked.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(sceNpAuthDeleteRequest(sync), 0);
    EXPECT_EQ(asked.get(), Code(0x80550304));

    // An asynchronous one waited on, ended by abort; the reply that follows writes nothing.
    const std::int32_t async = CreateAsync();
    EXPECT_EQ(AskCode(async), 0);
    const auto sent = LastCodeRequest(2);
    ASSERT_TRUE(sent);
    std::uint64_t packet_id = 0;
    // Keeps the id of the last code request in the list, which is the asynchronous one, as the
    // synchronous one was sent first.
    for (const auto& packet : server.Packets()) {
        packet_id = packet.command == 42 ? packet.packet_id : packet_id;
    }
    std::int32_t result = 77;
    auto waited = std::async(std::launch::async,
                             [async, &result] { return sceNpAuthWaitAsync(async, &result); });
    EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(sceNpAuthAbortRequest(async), 0);
    // The wait itself succeeds; that the request was aborted is told by the result.
    EXPECT_EQ(waited.get(), 0);
    EXPECT_EQ(result, Code(0x80550304));

    vosnet::GetAuthorizationCodeReply reply;
    reply.set_code("too-late");
    // The reply body is a zero byte followed by the length-prefixed message, built by hand because
    // the server's automatic answer is not used here.
    VosNet::Bytes body{0};
    const VosNet::Bytes framed = VosNet::SerializeWithLength(reply);
    body.insert(body.end(), framed.begin(), framed.end());
    ASSERT_TRUE(server.SendReply(42, packet_id, body));
    // That nothing is written can only be seen by giving the reply time to arrive and be handled.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(code.code[0], 0);
    EXPECT_EQ(issuer, -5);
    EXPECT_EQ(sceNpAuthPollAsync(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550304));
}

// The thread's name appears in its log lines, so the line about the received code tells which
// thread read the reply. The name has to be set before the call for that.
TEST_F(NpAuthTest, ASynchronousCodeRequestReadsItsReplyOnTheCallingThread) {
    server.SetAuthCodeReply("code-from-vosnet");
    const std::int32_t sync = sceNpAuthCreateRequest();
    std::int32_t asked = 1;
    std::thread game([&] {
        Common::SetCurrentThreadName("GameAuth");
        asked = AskCode(sync);
    });
    game.join();
    EXPECT_EQ(asked, 0);
    EXPECT_STREQ(code.code, "code-from-vosnet");
    const std::string line = LoggedLine("received code");
    EXPECT_NE(line.find("(GameAuth)"), std::string::npos) << line;
}

// While the game's thread holds the connection's read turn and nothing comes, an abort or
// delete from another thread still ends its wait at once, not after the read's slice.
TEST_F(NpAuthTest, AnAbortEndsASynchronousCodeRequestReadingItsOwnReplyAtOnce) {
    for (const bool delete_it : {false, true}) {
        SCOPED_TRACE(delete_it ? "delete" : "abort");
        const std::int32_t sync = sceNpAuthCreateRequest();
        auto asked = std::async(std::launch::async, [this, sync] {
            Common::SetCurrentThreadName("GameAuth");
            return AskCode(sync);
        });
        // Packets of the first pass stay in the server's list, so the second pass has to wait for
        // the second one.
        ASSERT_TRUE(LastCodeRequest(delete_it ? 2 : 1));
        // A reply of nobody's is read by the waiting thread: it holds the turn from then on.
        const std::uint64_t stray = delete_it ? 1'000'001 : 1'000'000;
        ASSERT_TRUE(server.SendReply(39, stray, {}));
        const std::string dropped = "pkt_id=" + std::to_string(stray) + " dropped";
        // Waits up to two seconds for the stray reply to be read and dropped. The thread name in
        // that line then proves that the asking thread is the one reading.
        for (int i = 0; i < 200 && !LoggedContains(dropped); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_NE(LoggedLine(dropped).find("(GameAuth)"), std::string::npos);
        // Gives the thread time to go back into its read, so that the abort really meets it there.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(delete_it ? sceNpAuthDeleteRequest(sync) : sceNpAuthAbortRequest(sync), 0);
        // The limit is well below two seconds on purpose: a call that returned only when its read
        // ran out should fail here.
        ASSERT_EQ(asked.wait_for(500ms), std::future_status::ready);
        EXPECT_EQ(asked.get(), Code(0x80550304));
        // Needed after an abort, which leaves the request in the table; after a delete it finds
        // nothing, and the error is ignored.
        sceNpAuthDeleteRequest(sync);
    }
}

// A synchronous and an asynchronous request run side by side with the same receive time-out, and
// both have to end by themselves with 0x80550308. This test takes at least about ten seconds.
TEST_F(NpAuthTest, ASilentServerEndsEveryWaitAtTheRequestsTimeOut) {
    // The server answers no code request; the least receive time-out the console takes.
    constexpr std::uint32_t RecvTimeoutUs = 10'000'000;
    const std::int32_t sync = sceNpAuthCreateRequest();
    const std::int32_t async = CreateAsync();
    for (const std::int32_t req : {sync, async}) {
        ASSERT_EQ(sceNpAuthSetTimeout(req, 0, 0, 0, 0, RecvTimeoutUs), 0);
    }
    // The two requests run at the same time, so the asynchronous one gets its own records and the
    // fixture's are left to the synchronous one.
    OrbisNpAuthorizationCode async_code{};
    std::int32_t async_issuer = -5;
    const auto param = CodeParam();
    ASSERT_EQ(sceNpAuthGetAuthorizationCodeA(async, &param, &async_code, &async_issuer), 0);
    std::int32_t result = 77;
    EXPECT_EQ(sceNpAuthPollAsync(async, &result), 1) << "still running";

    const auto start = std::chrono::steady_clock::now();
    auto asked = std::async(std::launch::async, [this, sync] { return AskCode(sync); });
    auto waited = std::async(std::launch::async,
                             [async, &result] { return sceNpAuthWaitAsync(async, &result); });
    // The time-out of 10 seconds plus 15 of slack, so a slow machine does not fail the test.
    const auto until = start + std::chrono::microseconds{RecvTimeoutUs} + 15s;
    if (asked.wait_until(until) != std::future_status::ready ||
        waited.wait_until(until) != std::future_status::ready) {
        ADD_FAILURE() << "a wait outlived the request's time-out";
        // If a wait hangs, ending both requests by hand lets the `get` calls below return, and the
        // test reports a failure instead of blocking.
        sceNpAuthDeleteRequest(sync);
        sceNpAuthAbortRequest(async);
    }
    EXPECT_EQ(asked.get(), Code(0x80550308));
    EXPECT_EQ(waited.get(), 0);
    EXPECT_EQ(result, Code(0x80550308));
    // The clock was started after the asynchronous request was sent, so that one may end slightly
    // before the full ten seconds have passed on it. The second taken off allows for this and
    // still catches a wait that gave up early.
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::microseconds{RecvTimeoutUs} - 1s);
    // One line for each request: neither is silent, and neither reports its time-out twice.
    EXPECT_EQ(LoggedCount("no answer within the request's time-out"), 2u);
    // The request keeps its result; nothing was written into the game's records.
    result = 77;
    EXPECT_EQ(sceNpAuthPollAsync(async, &result), 0);
    EXPECT_EQ(result, Code(0x80550308));
    EXPECT_EQ(async_code.code[0], 0);
    EXPECT_EQ(async_issuer, -5);
    EXPECT_EQ(code.code[0], 0);
}

// Game threads asking, waiting, aborting and deleting the same requests at once; run under
// ThreadSanitizer too.
TEST_F(NpAuthTest, ConcurrentWaitersAbortsAndDeletesAllEnd) {
    constexpr int Rounds = 40;
    std::atomic<int> woken{0};
    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::int32_t> ids;
        for (int i = 0; i < 4; ++i) {
            const std::int32_t req = i % 2 == 0 ? CreateAsync() : sceNpAuthCreateRequest();
            ASSERT_GT(req, 0);
            ids.push_back(req);
        }
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::int32_t req = ids[i];
            const bool async = i % 2 == 0;
            threads.emplace_back([this, req, async, &woken] {
                // Each thread has its own records, since the fixture's would be written by several
                // threads at once.
                OrbisNpAuthorizationCode local{};
                std::int32_t value = 0;
                const auto param = CodeParam();
                const std::int32_t asked =
                    sceNpAuthGetAuthorizationCodeA(req, &param, &local, &value);
                // The request may have been aborted or deleted before this thread got to it, so a
                // failed start is a normal outcome and is not checked. A wait may likewise find
                // the request gone; only a wait that succeeds has a result to compare.
                if (async && asked == 0) {
                    std::int32_t result = 0;
                    if (sceNpAuthWaitAsync(req, &result) == 0) {
                        EXPECT_EQ(result, Code(0x80550304));
                    }
                }
                // Reached on every path, as the deleter runs until it has counted all askers.
                ++woken;
            });
        }
        std::thread aborter([&ids] {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (i % 2 == 0) {
                    sceNpAuthAbortRequest(ids[i]);
                }
            }
        });
        // Deletes until every asker has returned: an asker may start after the first pass.
        std::thread deleter([&ids, &woken, round] {
            // The counter is not reset between rounds, so round 0 ends at 4, round 1 at 8, and so
            // on.
            while (woken.load() < (round + 1) * 4) {
                for (const std::int32_t req : ids) {
                    sceNpAuthAbortRequest(req);
                    sceNpAuthDeleteRequest(req);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        // The askers are joined first: once they are done the count is reached, and the deleter
        // can leave its loop.
        for (auto& thread : threads) {
            thread.join();
        }
        aborter.join();
        deleter.join();
        // By now the deleter has normally removed all four; this frees any that are left, so that
        // the next round finds room.
        for (const std::int32_t req : ids) {
            sceNpAuthDeleteRequest(req);
        }
    }
    EXPECT_EQ(woken.load(), Rounds * 4);
    EXPECT_EQ(sceNpAuthCreateRequest(), FirstRequestId) << "every id was freed";
}

} // namespace

} // namespace NpAuthFile
