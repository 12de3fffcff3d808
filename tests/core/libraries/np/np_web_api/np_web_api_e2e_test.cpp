// Guest code using the web API library: converted executables, built for three SDK versions,
// whose functions call the served exports through imports bound by NID, against the vosNet test
// server (sign-in and bearer token) and the web-API test server on 127.0.0.1 over HTTP and HTTPS.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_types.h"
#include "core/libraries/np/np_web_api/np_web_api_internal.h"
#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/np/web_api_guest_environment.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "vosnet/packet.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace NpWebApiE2eFile {

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using VosNetTest::WebApiReply;
using VosNetTest::WebApiServer;

// User ids handed to the context calls. Requests made for 1000 carry the bearer token the vosNet
// test server holds for "alice", and events for this user name "alice" as the receiver; 1001 gets
// its own contexts but no token.
constexpr std::int32_t Alice = 1000;
constexpr std::int32_t Bob = 1001;

// The library's codes have the top bit set, so as signed 32-bit results they are negative:
// 0x80552902 becomes -2141902590. Converting the constants here lets them be compared directly
// with the int the guest functions return, while ids stay positive and are told apart by sign.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
constexpr std::int32_t InvalidArgument = Code(0x80552902);
constexpr std::int32_t NoLibrary = Code(0x80552904);
constexpr std::int32_t NoUser = Code(0x80552905);
constexpr std::int32_t NoRequest = Code(0x80552906);
constexpr std::int32_t Aborted = Code(0x80552909);
constexpr std::int32_t NoHandle = Code(0x8055290D);

// The numeric values index handles and modules, so the order has to stay that of the paths array
// in SetUpTestSuite: V200 is 0, V350 is 1, V400 is 2.
enum class Sdk { V200, V350, V400 };

// Passed to the guest as an untyped pointer, so its layout is a binary contract the compiler
// cannot check. The length is the size of the body that Send will supply, and a null type is
// refused when the request is created.
struct ContentParameter {
    std::uint64_t length;
    const char* type;
};
struct Header {
    const char* name;
    const char* value;
};
// Describes one multipart part: its extra headers, how many there are, and the total body bytes
// that SendPart must deliver before the part counts as complete. Headers may be null when count is
// 0, and a length of 0 describes a part that needs no SendPart at all.
struct PartParameter {
    const Header* headers;
    std::uint64_t count;
    std::uint64_t length;
};
// The caller owns the error buffer and gives its size in error_size; Send2 fills in the status and
// data_size. The text is cut to fit with its terminator, while data_size reports the full length
// of the answer, so a caller can detect truncation. A null buffer with size 0 is accepted. The pad
// member spells out the gap before the pointer, which also gives it a slot in brace initializers.
struct ResponseInfo {
    std::int32_t status;
    std::uint32_t pad;
    char* error;
    std::uint64_t error_size;
    std::uint64_t data_size;
};
// Argument block for the guest's BlockedCall thread: request goes in, the results come back
// through the same object. It is shared by pointer, so it must outlive the thread, and its fields
// may be read only after Join.
struct Blocked {
    std::int64_t request;
    std::int32_t read;
    std::int32_t status;
};
// Room for 64 characters and a terminator. An event whose type has 65 characters can therefore
// never equal a filter's type.
struct DataType {
    char val[65];
};
struct ExtdKey {
    char val[33];
};
// Keys is borrowed, not copied into the struct, so the array must live until the creating call
// returns. The type takes 65 bytes and pad 7, which puts the pointer at offset 72.
struct ExtdParameter {
    DataType type;
    char pad[7];
    const ExtdKey* keys;
    std::uint64_t count;
};
// One callback invocation as recorded inside the guest executable. Drain reads these straight out
// of guest memory, so field order, types and array sizes must match the guest's own declaration.
// The _null fields keep a null pointer apart from an empty string, which the copied text alone
// could not show. The data array holds just the start of a long payload; data_length carries the
// true length, for example 40002 for a payload of 40002 bytes.
struct Seen {
    int kind;
    int user_ctx;
    int callback;
    unsigned label;
    char service[40];
    char data_type[65];
    char data[64];
    unsigned long data_length;
    int data_null;
    int to_null;
    int from_null;
    char to[17];
    char from[17];
    unsigned long to_account;
    unsigned long from_account;
    int to_kind;
    unsigned long extd_count;
    int extd_null;
    char extd_keys[4][33];
    char extd_values[4][16];
    long arg;
};

// Builds a scripted answer. A delay postpones it by a fixed time, while held keeps it back until
// ReleaseHeld is called, which lets a test decide exactly when a blocked send may finish.
WebApiReply Reply(int status, std::string body, std::chrono::milliseconds delay = 0ms,
                  bool held = false) {
    WebApiReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.delay = delay;
    reply.held = held;
    return reply;
}

// The base fixture keeps its state in static members, because the linker, the settings and the
// servers are shared by the whole process. The derived fixtures use the same members, so a setting
// or module switched by one test would carry over if SetUp did not put it back.
class GuestWebApi : public ::Test::LoggedTest {
protected:
    // GoogleTest runs this once per suite, and the derived fixtures are suites of their own that
    // inherit it. It therefore runs several times in one process: the executables are loaded on
    // the first run, while a fresh HTTP context is made on each run and replaces the previous id
    // in http_ctx.
    static void SetUpTestSuite() {
        auto& environment = NpTest::WebApiGuestEnvironment::Get();
        ASSERT_TRUE(environment.ready);
        vosnet = environment.vosnet;
        settings = environment.settings;
        http = environment.http;
        https = environment.https;

        Core::Linker& linker = Core::Linker::Instance();
        const char* const paths[] = {ORVANE_NP_WEB_API_EXE_200, ORVANE_NP_WEB_API_EXE_350,
                                     ORVANE_NP_WEB_API_EXE_400};
        for (int i = 0; i < 3; ++i) {
            // A handle from an earlier suite is reused; without this check the same executable
            // would be loaded and relocated again for each suite.
            if (handles[i] >= 0) {
                continue;
            }
            // The path is kept beside the handle because Use reads the SDK version from the file
            // itself, not from the loaded module.
            modules[i] = paths[i];
            handles[i] = linker.LoadHostModule(paths[i]);
            ASSERT_GE(handles[i], 0) << paths[i];
            ASSERT_TRUE(linker.Relocate(linker.GetModule(handles[i])));
        }
        // G looks functions up in the current module, so this has to be set before HttpInit is
        // resolved on the next step.
        current = Sdk::V400;
        http_ctx = G<int()>("HttpInit")();
        ASSERT_GT(http_ctx, 0);
    }

    void SetUp() override {
        // The 4.00 executable is loaded last, so a handle for it shows that the loading loop got
        // to its end. Stopping here keeps G from looking up names with handle -1 after a failed
        // suite setup.
        ASSERT_GE(handles[2], 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // Some tests switch vosNet off or point the settings at another server. Restoring the
        // settings, the server and the SDK before each test keeps one that stopped early from
        // changing the next.
        settings->network.vos_net_enabled.value = true;
        UseServer(*http);
        Use(Sdk::V400);
    }

    static void UseServer(const WebApiServer& server) {
        // The configured address ends in two slashes and the request paths begin with one, yet the
        // tests expect the server to see "/v1/things". Each request through this setting thus also
        // checks that the library joins the two without surplus slashes.
        settings->network.vosnet_webapi_server.value = server.BaseUrl() + "//";
    }
    // The executable built for `sdk` makes the next calls; its version counts from the next
    // initialization after every library context has ended.
    static void Use(Sdk sdk) {
        // Both steps are needed: current selects whose functions G returns, and the compiled SDK
        // version selects how the served library behaves. Changing one alone would run one
        // executable's calls under another's rules.
        current = sdk;
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(modules[static_cast<int>(sdk)]);
    }

    // Looks the exported function up by name in the current module on each call. A pointer kept in
    // a variable stays bound to the executable that was current when it was fetched, so fetch it
    // again after Use. Fn must repeat the guest's signature exactly, since the cast hides a
    // mismatch. An unknown name fails the test but does not stop it, and the returned null pointer
    // would then be called.
    template <typename Fn>
    static Fn* G(const char* name) {
        const std::uint64_t address =
            Core::Linker::Instance().DlSym(handles[static_cast<int>(current)], name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }
    // Supplies the suite's HTTP context and returns a positive library context id or a negative
    // code. Kinds 0 to 3 select the four ways to initialize. For kind 3 the size is checked: 32 is
    // accepted and 24 refused.
    static std::int32_t Init(int kind = 0, const char* name = nullptr, std::uint64_t size = 32) {
        return G<int(int, int, const char*, unsigned long)>("Init")(kind, http_ctx, name, size);
    }
    static std::int32_t Terminate(std::int32_t lib) {
        return G<int(int)>("Terminate")(lib);
    }
    static std::int32_t ContextA(std::int32_t lib, std::int32_t user) {
        return G<int(int, int)>("CreateContextA")(lib, user);
    }
    static std::int32_t DeleteContext(std::int32_t ctx) {
        return G<int(int)>("DeleteContext")(ctx);
    }
    // Returns the library's code and leaves the id to the out parameter, for tests that expect a
    // refusal. A refused creation does not write the id, so a value set beforehand survives. The
    // cast relies on the guest's long being 64 bits wide.
    static std::int32_t Create(std::int32_t ctx, const char* path, std::int64_t* id,
                               std::int32_t method = 0, const ContentParameter* param = nullptr) {
        return G<int(int, const char*, const char*, int, const void*, long*)>("CreateRequest")(
            ctx, "group", path, method, param, reinterpret_cast<long*>(id));
    }
    // For requests that should be created without trouble. A failure is recorded as non-fatal and
    // 0 is returned, so the calls that follow will fail too; look at the first message.
    static std::int64_t Request(std::int32_t ctx, const char* path, std::int32_t method = 0,
                                const ContentParameter* param = nullptr) {
        std::int64_t id = 0;
        EXPECT_EQ(Create(ctx, path, &id, method, param), 0) << path;
        return id;
    }
    static std::int32_t Send(std::int64_t request, const char* data = nullptr,
                             std::uint64_t size = 0) {
        return G<int(long, const void*, unsigned long)>("Send")(request, data, size);
    }
    static std::int32_t Send2(std::int64_t request, ResponseInfo* info) {
        return G<int(long, const void*, unsigned long, void*)>("Send2")(request, nullptr, 0, info);
    }
    static std::int32_t Status(std::int64_t request, std::int32_t* status) {
        return G<int(long, int*)>("Status")(request, status);
    }
    static std::int32_t Read(std::int64_t request, char* data, std::uint64_t size) {
        return G<int(long, void*, unsigned long)>("Read")(request, data, size);
    }
    // Collects the body until a read returns 0 at its end or a negative code, and leaves that
    // final result in last. The 7-byte piece forces several reads for longer answers: the 21
    // characters of "the whole answer body" need at least three, plus the one that returns 0.
    // Callers start last at 1 so that a final 0 is known to have been written here.
    static std::string ReadAll(std::int64_t request, std::int32_t* last) {
        std::string body;
        char piece[7];
        for (;;) {
            *last = Read(request, piece, sizeof(piece));
            if (*last <= 0) {
                return body;
            }
            body.append(piece, static_cast<std::size_t>(*last));
        }
    }
    static std::int32_t DeleteRequest(std::int64_t request) {
        return G<int(long)>("DeleteRequest")(request);
    }
    // Starts BlockedCall on a thread of the emulated kernel library and hands it the caller's
    // block by pointer. The block must stay in scope until Join returns, and each spawned thread
    // has to be joined before the test leaves that scope.
    static Libraries::Kernel::PthreadT Spawn(Blocked* call) {
        Libraries::Kernel::PthreadT thread = nullptr;
        const auto entry =
            reinterpret_cast<Libraries::Kernel::PthreadEntryFunc>(G<void*(void*)>("BlockedCall"));
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, call), 0);
        return thread;
    }
    static void Join(Libraries::Kernel::PthreadT thread) {
        ASSERT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
    }

    // These four are borrowed from the shared guest environment and set by SetUpTestSuite; the
    // fixture never deletes them.
    static inline VosNetTest::TestServer* vosnet = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline WebApiServer* http = nullptr;
    static inline WebApiServer* https = nullptr;
    // The value -1 marks an executable not loaded yet. SetUpTestSuite loads just those entries, so
    // the initial value must stay negative.
    static inline std::int32_t handles[3] = {-1, -1, -1};
    static inline const char* modules[3] = {};
    static inline Sdk current = Sdk::V400;
    static inline std::int32_t http_ctx = 0;
};

// Walks through the life of library contexts, user contexts and handles once per SDK. Each round
// must end with its library contexts terminated, because a new compiled version takes effect at
// the first initialization after the last one is gone.
TEST_F(GuestWebApi, ContextsAndHandlesFollowTheSdkVersion) {
    for (const Sdk sdk : {Sdk::V200, Sdk::V350, Sdk::V400}) {
        SCOPED_TRACE(static_cast<int>(sdk));
        Use(sdk);
        const std::int32_t lib = Init(0);
        ASSERT_GT(lib, 0);
        // Ids are handed out consecutively whatever the kind of initialization, so the three
        // further contexts are lib + 1 to lib + 3.
        EXPECT_EQ(Init(1), lib + 1);
        EXPECT_EQ(Init(2), lib + 2);
        const std::int32_t named = Init(3, nullptr, 32);
        EXPECT_EQ(named, lib + 3) << "a null name is an empty one";
        EXPECT_EQ(Init(3, "orvane", 24), InvalidArgument);
        EXPECT_EQ(Init(4), InvalidArgument);

        // User contexts: the initial user's, one per user and library context.
        EXPECT_EQ(ContextA(0x8000, Alice), Code(0x80552903));
        // Two failures are kept apart: 0x8000 gets its own code, while 0 names no existing library
        // context. A library id fills the upper 16 bits of a user context id, so 0x8000 there
        // would make the result negative, which callers read as an error.
        EXPECT_EQ(ContextA(0, Alice), NoLibrary);
        EXPECT_EQ(ContextA(lib, -1), InvalidArgument);
        const auto context = G<int(int, int)>("CreateContext");
        EXPECT_EQ(context(lib, 0), InvalidArgument);
        const std::int32_t ctx = context(lib, 1);
        ASSERT_GT(ctx, 0);
        // A user context id holds its library id in the upper half and a running number in the
        // lower. With library 3 and number 1 it is 0x00030001, so the library can be recovered
        // from the context id alone.
        EXPECT_EQ(ctx >> 16, lib);
        EXPECT_TRUE(LoggedContains(fmt::format("libCtxId = {}, userId = {}", lib, Alice)))
            << "the initial user";
        // Alice's context was already made through CreateContext. Both creating calls look at the
        // same table, so either one reports the duplicate with 0x8055290A.
        EXPECT_EQ(context(lib, 1), Code(0x8055290A));
        EXPECT_EQ(ContextA(lib, Alice), Code(0x8055290A));
        const std::int32_t bob = ContextA(lib, Bob);
        EXPECT_EQ(bob & 0xFFFF, (ctx & 0xFFFF) + 1);
        EXPECT_EQ(DeleteContext(bob), 0);
        // The library context still exists here, so a second deletion fails on the user context.
        // After Terminate the same kind of call fails earlier, with NoLibrary.
        EXPECT_EQ(DeleteContext(bob), NoUser);

        // Handles: timeouts only from 3.00.
        const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
        ASSERT_GT(handle, 0);
        const std::int32_t other = G<int(int)>("CreateHandle")(lib + 1);
        EXPECT_EQ(other, handle + 1) << "one counter for all library contexts";
        // A 2.00 game is refused even though the handle exists: the abort and the deletion below
        // succeed on the same handle in all three rounds.
        EXPECT_EQ(G<int(int, int, unsigned)>("SetHandleTimeout")(lib, handle, 1000),
                  sdk == Sdk::V200 ? NoHandle : 0);
        // Aborting does not use up a handle, since it can still be deleted afterwards. It is the
        // deletion that makes the id unknown.
        EXPECT_EQ(G<int(int, int)>("AbortHandle")(lib, handle), 0);
        EXPECT_EQ(G<int(int, int)>("AbortHandle")(lib, 0x7777), NoHandle);
        EXPECT_EQ(G<int(int, int)>("DeleteHandle")(lib, handle), 0);
        EXPECT_EQ(G<int(int, int)>("DeleteHandle")(lib, handle), NoHandle);

        // Termination takes the user contexts along.
        EXPECT_EQ(Terminate(lib), 0);
        EXPECT_EQ(Terminate(lib), NoLibrary);
        EXPECT_EQ(DeleteContext(ctx), NoLibrary);
        // These contexts were made only for the id checks, but they must end too, or the next
        // round's Use would not take effect.
        for (const std::int32_t id : {lib + 1, lib + 2, named}) {
            EXPECT_EQ(Terminate(id), 0);
        }
    }
}

// Nothing is drawn from the pool, so any size makes a library context; an HTTP context nobody
// made makes none, by any of the four ways.
TEST_F(GuestWebApi, AnyPoolIsTakenAndMadeUpHttpContextsAreRefused) {
    // The function is fetched while the 4.00 executable is current and used for all four kinds;
    // its third argument is the pool size.
    const auto init = G<int(int, int, unsigned long)>("InitPool");
    std::int32_t last = init(0, http_ctx, 0x20000);
    ASSERT_GT(last, 0);
    // Collects each context that was really made, nine in the end: the first one and two for each
    // of four kinds. The closing loop terminates them so that none is left for later tests.
    std::vector<std::int32_t> made{last};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(init(kind, 0x7777, 0x20000), InvalidArgument);
        // One tebibyte and the largest 64-bit value; a library that really reserved the pool could
        // not honour the second one.
        for (const unsigned long pool : {1ul << 40, ~0ul}) {
            const std::int32_t lib = init(kind, http_ctx, pool);
            // The comparison follows the refused call with context 0x7777. If that refusal had
            // consumed an id, the next successful one would be last + 2.
            EXPECT_EQ(lib, last + 1) << pool << ": the refusal took no id";
            last = lib;
            made.push_back(lib);
        }
    }
    EXPECT_TRUE(LoggedContains("Invalid arguments: 0x7777 names no HTTP context"));
    EXPECT_FALSE(LoggedContains("is more than"));
    for (const std::int32_t lib : made) {
        EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
    }
}

// The server holds the reply so that a guest thread is still inside its send while this thread
// deletes the request or its context. The two SDK rounds then differ: 3.50 refuses the deletion at
// once, 4.00 blocks until the call has finished.
TEST_F(GuestWebApi, DeletingWhatARunningCallHoldsIsRefusedBefore400AndWaitsFrom400) {
    http->Script("GET", "/held", Reply(200, "late", 0ms, true));
    for (const Sdk sdk : {Sdk::V350, Sdk::V400}) {
        SCOPED_TRACE(static_cast<int>(sdk));
        Use(sdk);
        const std::int32_t lib = Init(0);
        const std::int32_t ctx = ContextA(lib, Alice);
        const std::int64_t request = Request(ctx, "/held");
        // Status starts at 1 so that the 0 expected after Join must have been stored by the guest
        // thread.
        Blocked call{request, 0, 1};
        const auto thread = Spawn(&call);
        // Polls for up to about one second until the server really holds the request. Deleting
        // sooner could come before the send has begun, and then there would be nothing running to
        // refuse or to wait for.
        for (int i = 0; i < 500 && http->HeldCount() == 0; ++i) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(http->HeldCount(), 1u);
        if (sdk == Sdk::V350) {
            // The running request and its user context are refused with different codes,
            // 0x80552913 and 0x80552912. Neither attempt damages the call: once released it
            // finishes with status 0, and the context can then be deleted.
            EXPECT_EQ(DeleteRequest(request), Code(0x80552913));
            EXPECT_EQ(DeleteContext(ctx), Code(0x80552912));
            http->ReleaseHeld();
            Join(thread);
            EXPECT_EQ(call.status, 0);
            EXPECT_EQ(DeleteContext(ctx), 0);
        } else {
            // DeleteContext blocks this thread, so the reply has to be released from another one;
            // releasing it after the call would never be reached. The 100 ms give the deletion
            // time to start waiting first.
            std::thread release{[] {
                std::this_thread::sleep_for(100ms);
                http->ReleaseHeld();
            }};
            EXPECT_EQ(DeleteContext(ctx), 0) << "waits for the send";
            release.join();
            Join(thread);
            // The request went with its user context, and the context is looked up first. The
            // result is therefore NoUser and not NoRequest.
            EXPECT_EQ(DeleteRequest(request), NoUser);
        }
        EXPECT_EQ(Terminate(lib), 0);
    }
}

// Runs each of its tests once over HTTP and once over HTTPS. SetUp gives the test a fresh library
// context and a user context for Alice, and TearDown terminates the library, so a test must
// neither terminate lib itself nor delete ctx if it still needs it.
class GuestWebApiRequests : public GuestWebApi,
                            public ::testing::WithParamInterface<WebApiServer::Scheme> {
protected:
    void SetUp() override {
        GuestWebApi::SetUp();
        server = GetParam() == WebApiServer::Scheme::Https ? https : http;
        UseServer(*server);
        // The servers live longer than a single test. Clearing their record makes index 0 in
        // WaitForRequest the first request of this test.
        server->ClearRequests();
        lib = Init(0);
        ASSERT_GT(lib, 0);
        ctx = ContextA(lib, Alice);
        ASSERT_GT(ctx, 0);
    }
    void TearDown() override {
        // A reply still held would keep its send running, so it is let go before the library is
        // terminated.
        server->ReleaseHeld();
        EXPECT_EQ(Terminate(lib), 0);
        GuestWebApi::TearDown();
    }
    WebApiServer* server = nullptr;
    std::int32_t lib = 0;
    std::int32_t ctx = 0;
};

// Follows one POST from creation to deletion and checks both ends: what the guest gets back, and
// what the server received.
TEST_P(GuestWebApiRequests, ARequestCarriesTokenHeadersAndBodyAndAnswers) {
    server->Script("POST", "/v1/things", [] {
        WebApiReply reply = Reply(201, "the whole answer body");
        reply.headers = {{"X-Thing", "  spaced value"}};
        return reply;
    }());
    // A body length without a content type is refused when the request is created, not when it is
    // sent.
    const ContentParameter missing_type{10, nullptr};
    std::int64_t id = 0;
    EXPECT_EQ(Create(ctx, "/v1/things", &id, 1, &missing_type), Code(0x80552908));
    const ContentParameter json{4, "application/json"};
    const std::int64_t request = Request(ctx, "/v1/things", 1, &json);
    // A request id carries its user context in the upper 32 bits: for context 0x00030001 it begins
    // 0x00030001 and the lower half tells requests apart. Read, Send and the others can so find
    // the owner from the id.
    EXPECT_EQ(request >> 32, ctx);
    const auto add = G<int(long, const char*, const char*)>("AddHeader");
    EXPECT_EQ(add(request, "X-Game", "quillon"), 0);
    EXPECT_EQ(add(request, "content-type", "text/plain"), 0);
    EXPECT_EQ(add(request, "Cookie", "secret-cookie"), 0);
    // A null header name is refused without disturbing the request, which is still sent with the
    // headers added before.
    EXPECT_EQ(add(request, nullptr, "x"), InvalidArgument);
    EXPECT_EQ(Send(request, "ping", 4), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Status(request, &status), 0);
    EXPECT_EQ(status, 201);

    const auto length = G<int(long, const char*, unsigned long*)>("HeaderLength");
    const auto value = G<int(long, const char*, char*, unsigned long)>("HeaderValue");
    // The starting 99 has to be overwritten. "spaced value" counts 12 characters, without the
    // terminator and without the two blanks in front; lookups ignore the case of the name.
    std::uint64_t size = 99;
    EXPECT_EQ(length(request, "x-thing", &size), 0);
    EXPECT_EQ(size, 12u) << "leading blanks skipped";
    // Eight bytes hold seven characters and the terminator, so "spaced value" is cut to "spaced "
    // with its trailing blank. Truncation still returns 0; only the length call shows that more
    // was there.
    char text[8];
    EXPECT_EQ(value(request, "X-THING", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "spaced ");
    // A header the answer lacks is no error: the call succeeds and writes length 0 over the 12
    // left from before.
    EXPECT_EQ(length(request, "x-absent", &size), 0);
    EXPECT_EQ(size, 0u);
    std::int32_t last = 1;
    EXPECT_EQ(ReadAll(request, &last), "the whole answer body");
    EXPECT_EQ(last, 0);
    // A request cannot be sent twice. The HTTP library's own code is passed through unchanged here
    // instead of being turned into one of the 0x805529xx codes.
    EXPECT_EQ(Send(request, "ping", 4), Code(0x80431066)) << "sent once";
    EXPECT_TRUE(LoggedContains("sceHttpSendRequest failed: 0x80431066"));

    const auto seen = server->WaitForRequest(0, 5s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->path, "/v1/things");
    EXPECT_TRUE(seen->authorized);
    EXPECT_EQ(seen->Header("authorization"), "Bearer " + vosnet->BearerTokenOf("alice"));
    EXPECT_EQ(seen->Header("content-type"), "application/json") << "the game's one skipped";
    EXPECT_EQ(seen->HeaderCount("content-type"), 1u);
    EXPECT_EQ(seen->Header("x-game"), "quillon");
    EXPECT_EQ(seen->body, "ping");
    // SetUp raises logging to Debug, so these checks cover the most detailed output: the header
    // values must stay out of it while the method name is still logged.
    EXPECT_FALSE(LoggedContains(vosnet->BearerTokenOf("alice"))) << "the token is never logged";
    EXPECT_FALSE(LoggedContains("secret-cookie"));
    EXPECT_TRUE(LoggedContains("method=ORBIS_NP_WEBAPI_HTTP_METHOD_POST"));

    EXPECT_EQ(DeleteRequest(request), 0);
    EXPECT_EQ(DeleteRequest(request), NoRequest);
    EXPECT_EQ(Read(request, text, 4), NoRequest);
}

// An error answer becomes a negative result built from the code in its JSON body, or from the HTTP
// status when the body has none. It also fills the caller's ResponseInfo.
TEST_P(GuestWebApiRequests, ErrorAnswersFillTheErrorObjectAndTheThreadsCode) {
    server->Script("GET", "/coded", Reply(404, VosNetTest::JsonError(2113541)));
    server->Script("GET", "/plain", Reply(404, "{\"message\":\"gone\"}"));
    server->Script("GET", "/fine", Reply(200, "fine"));

    char error[16];
    ResponseInfo info{0, 0, error, sizeof(error), 0};
    const std::int64_t coded = Request(ctx, "/coded");
    // The code is merged into 0x82000000. Here 2113541 is 0x204005, so the guest sees 0x82204005,
    // while ErrorCode later returns the bare 2113541.
    EXPECT_EQ(Send2(coded, &info), Code(0x82000000u | 2113541u));
    EXPECT_EQ(info.status, 404);
    const std::string body = VosNetTest::JsonError(2113541);
    EXPECT_EQ(info.data_size, body.size());
    // The 16-byte buffer takes 15 characters and a terminator, although data_size above reports
    // the whole body.
    EXPECT_EQ(std::string(error), body.substr(0, 15));
    EXPECT_EQ(G<int()>("ErrorCode")(), 2113541);
    std::int32_t other_thread = -1;
    // The guest function runs on a new host thread that has sent nothing, so it reads 0 while the
    // sending thread still has its code.
    std::thread([&] { other_thread = G<int()>("ErrorCode")(); }).join();
    EXPECT_EQ(other_thread, 0) << "the code is kept per thread";

    ResponseInfo plain_info{};
    // The body has a message but no code, so the status takes its place: 404 is 0x194, merged into
    // 0x82F00000. The zeroed info also shows that a call without an error buffer still gets its
    // status.
    EXPECT_EQ(Send2(Request(ctx, "/plain"), &plain_info), Code(0x82F00194));
    EXPECT_EQ(plain_info.status, 404);
    ResponseInfo fine_info{};
    const std::int64_t fine = Request(ctx, "/fine");
    EXPECT_EQ(Send2(fine, &fine_info), 0);
    EXPECT_EQ(fine_info.status, 200);
    std::int32_t last = 1;
    EXPECT_EQ(ReadAll(fine, &last), "fine") << "a good answer's body is the game's to read";
}

// The parts are declared first, then filled by SendPart. The request goes out by itself once the
// declared bytes of the parts have arrived, as one body with the part headers and boundaries put
// in.
TEST_P(GuestWebApiRequests, MultipartBodiesUseTheGeneratedBoundary) {
    server->Script("POST", "/upload", Reply(200, "{}"));
    std::int64_t request = 0;
    ASSERT_EQ(G<int(int, const char*, const char*, int, long*)>("CreateMultipart")(
                  ctx, "group", "/upload", 1, reinterpret_cast<long*>(&request)),
              0);
    const auto add_part = G<int(long, const void*, int*)>("AddPart");
    const auto send_part = G<int(long, int, const void*, unsigned long)>("SendPart");
    EXPECT_EQ(send_part(request, 1, "abc", 3), InvalidArgument) << "no parts yet";
    // Three cases of header filtering. CONTENT-LENGTH is dropped in any case because the library
    // writes its own from the part's length; Content-Length-X stays, so the whole name is compared
    // and not just a prefix; a null value drops the header.
    const Header headers[] = {
        {"CONTENT-LENGTH", "99"}, {"Content-Length-X", "1"}, {"X-Null", nullptr}};
    const PartParameter first{headers, 3, 3};
    const PartParameter second{nullptr, 0, 0};
    std::int32_t index = 0;
    EXPECT_EQ(add_part(request, &first, &index), 0);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(add_part(request, &second, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(add_part(request, nullptr, &index), InvalidArgument);
    // Part indices start at 1, so with two parts both 0 and 3 are out of range.
    EXPECT_EQ(send_part(request, 0, "abc", 3), InvalidArgument);
    EXPECT_EQ(send_part(request, 3, "abc", 3), InvalidArgument);
    // Delivers two of the three declared bytes. The second part has length 0 and needs nothing, so
    // the single byte sent next is what completes the request and sets it off.
    EXPECT_EQ(send_part(request, 1, "ab", 2), 0);
    EXPECT_TRUE(server->Requests().empty()) << "a byte is still missing";
    EXPECT_EQ(send_part(request, 1, "c", 1), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Status(request, &status), 0);
    EXPECT_EQ(status, 200);

    const auto seen = server->WaitForRequest(0, 5s);
    ASSERT_TRUE(seen);
    // The boundary is derived from the request id, as 16 hexadecimal digits padded with zeros, so
    // the test can compute it. The id is made unsigned for the formatting.
    const std::string boundary =
        fmt::format("----OrvaneBoundary{:016x}", static_cast<std::uint64_t>(request));
    EXPECT_EQ(seen->Header("content-type"), "multipart/mixed; boundary=" + boundary);
    // Checked byte by byte: the kept header comes before the generated Content-Length, a blank
    // line ends the headers, and the empty second part still has its own headers and line ending
    // before the closing boundary.
    EXPECT_EQ(seen->body,
              "--" + boundary + "\r\nContent-Length-X: 1\r\nContent-Length: 3\r\n\r\nabc\r\n--" +
                  boundary + "\r\nContent-Length: 0\r\n\r\n\r\n--" + boundary + "--\r\n");
    ASSERT_TRUE(seen->parts);
    EXPECT_EQ(seen->parts->size(), 2u);
}

TEST_P(GuestWebApiRequests, AbortsTimeoutsOfflineAndMissingTokens) {
    server->Script("GET", "/slow", Reply(200, "slow", 300ms));
    server->Script("GET", "/ok", Reply(200, "ok"));
    char buffer[8];
    // Aborts after the send has already succeeded. The mark stays on the request, so both the read
    // and a further send report Aborted.
    const std::int64_t aborted = Request(ctx, "/ok");
    EXPECT_EQ(Send(aborted), 0);
    EXPECT_EQ(G<int(long)>("Abort")(aborted), 0);
    EXPECT_EQ(Read(aborted, buffer, sizeof(buffer)), Aborted);
    EXPECT_EQ(Send(aborted), Aborted);

    // A read whose deadline passes is aborted by the sweep and reports the timeout.
    const std::int64_t slow = Request(ctx, "/slow");
    // The answer takes 300 ms and the test sleeps only 5 ms more, yet the deadline must have
    // passed by the time of the check. The 1000 is thus counted in a unit finer than a
    // millisecond.
    EXPECT_EQ(G<int(long, unsigned)>("SetTimeout")(slow, 1000), 0);
    EXPECT_EQ(Send(slow), 0);
    std::this_thread::sleep_for(5ms);
    // The sleep must come first: the sweep aborts just those requests whose deadline has passed
    // when it runs. The read then returns the timeout's own code and not plain Aborted.
    G<void()>("CheckTimeout")();
    EXPECT_EQ(Read(slow, buffer, sizeof(buffer)), Code(0x8055291F));

    // The setting is read at the time of the send, so a request can still be created offline. It
    // is switched back before Bob's request, which has to reach the server.
    settings->network.vos_net_enabled.value = false;
    const std::int64_t offline = Request(ctx, "/ok");
    EXPECT_EQ(Send(offline), Code(0x80552907));
    EXPECT_EQ(Read(offline, buffer, sizeof(buffer)), 0) << "never sent: nothing to read";
    settings->network.vos_net_enabled.value = true;

    // Bob has no session: no token, no Authorization header.
    const std::int32_t bob = ContextA(lib, Bob);
    // The earlier requests of this test are already recorded, so they are cleared to make index 0
    // Bob's request.
    server->ClearRequests();
    const std::int64_t unsigned_request = Request(bob, "/ok");
    EXPECT_EQ(Send(unsigned_request), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Status(unsigned_request, &status), 0);
    EXPECT_EQ(status, 401);
    EXPECT_TRUE(LoggedContains(fmt::format(
        "no bearer token for user_id={}; request to '/ok' will be unauthenticated", Bob)));
    const auto seen = server->WaitForRequest(0, 5s);
    ASSERT_TRUE(seen);
    // The server answers 401 because the header is missing altogether, not because it is empty or
    // wrong. The send itself still returned 0.
    EXPECT_EQ(seen->HeaderCount("authorization"), 0u);

    // The HTTP objects of a request the game never deleted go with its user context.
    const std::size_t deleted = LoggedCount("sceHttpDeleteRequest: called");
    // Counts are compared before and after because the requests above have logged the same lines.
    // Bob's context owns exactly one request, so each count rises by one.
    const std::size_t templates = LoggedCount("sceHttpDeleteTemplate: called");
    EXPECT_EQ(DeleteContext(bob), 0);
    EXPECT_EQ(LoggedCount("sceHttpDeleteRequest: called"), deleted + 1);
    EXPECT_EQ(LoggedCount("sceHttpDeleteTemplate: called"), templates + 1);
}

// Names the two runs Http and Https, so a failing scheme can be read from the test's name.
INSTANTIATE_TEST_SUITE_P(Schemes, GuestWebApiRequests,
                         ::testing::Values(WebApiServer::Scheme::Http, WebApiServer::Scheme::Https),
                         [](const auto& info) {
                             return info.param == WebApiServer::Scheme::Https ? "Https" : "Http";
                         });

// Copies at most 64 bytes into a zeroed buffer, which keeps the last byte as terminator. Longer
// text is cut silently; an event's type is a std::string and is not cut.
DataType Type(const std::string& text) {
    DataType type{};
    std::memcpy(type.val, text.data(), std::min<std::size_t>(text.size(), 64));
    return type;
}

// The buffer starts zeroed and strncpy stops at its size, so a name that fills it has no
// terminator within data.
Libraries::Np::OrbisNpOnlineId OnlineId(const char* name) {
    Libraries::Np::OrbisNpOnlineId id{};
    std::strncpy(id.data, name, sizeof(id.data));
    return id;
}

class GuestWebApiPush : public GuestWebApi {
protected:
    void SetUp() override {
        GuestWebApi::SetUp();
        // The event queue belongs to the process. Taking and dropping what earlier tests left
        // keeps their events out of this test's first drain.
        Libraries::Np::NpWebApi::TakeQueuedPushEvents();
        // Clears the guest's records. The first argument selects what the guest's callbacks tear
        // down when they are called, with 0 for nothing, and the second gives that action an id.
        G<void(int, int)>("ResetSeen")(0, 0);
    }
    // Builds an event with a sender and receiver name, a sender account and three extended values,
    // but no receiver account, so callbacks report to_account as 0. An empty service makes it a
    // plain event. Its label 77 differs from the 5 used in the named filters, so a callback that
    // reports 5 got the label from its filter.
    static Libraries::Np::NpWebApi::PushEvent
    Event(const std::string& type, const std::string& service = "", std::int32_t user = Alice) {
        Libraries::Np::NpWebApi::PushEvent event;
        event.userId = user;
        event.serviceName = service;
        event.serviceLabel = 77;
        event.dataType = type;
        event.data = "payload";
        event.fromOnlineId = OnlineId("bob");
        event.hasFromOnlineId = true;
        event.toOnlineId = OnlineId("alice");
        event.hasToOnlineId = true;
        event.fromAccountId = 0xB0B;
        event.extdData = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
        return event;
    }
    static std::int32_t PlainFilter(std::int32_t lib, const std::string& type) {
        const DataType param = Type(type);
        return G<int(int, const void*, unsigned long)>("CreateFilter")(lib, &param, 1);
    }
    // The guest function takes internal first, ahead of the library id. The internal form is the
    // one the tests use for filters without a service name.
    static std::int32_t ServiceFilter(std::int32_t lib, std::int32_t handle, const char* name,
                                      std::uint32_t label, const std::string& type,
                                      int internal = 0) {
        const DataType param = Type(type);
        return G<int(int, int, int, const char*, unsigned, const void*, unsigned long)>(
            "CreateServiceFilter")(internal, lib, handle, name, label, &param, 1);
    }
    // Takes the keys by value so that param.keys can point into this copy during the call. An
    // empty list is passed as a null pointer with count 0, which means the callback gets no
    // extended data at all.
    static std::int32_t ExtdFilter(std::int32_t lib, std::int32_t handle, const char* name,
                                   std::uint32_t label, const std::string& type,
                                   std::vector<ExtdKey> keys) {
        ExtdParameter param{};
        param.type = Type(type);
        param.keys = keys.empty() ? nullptr : keys.data();
        param.count = keys.size();
        return G<int(int, int, const char*, unsigned, const void*, unsigned long)>(
            "CreateExtdFilter")(lib, handle, name, label, &param, 1);
    }
    // kind 1 extended, 2 service, 3 plain; `a` picks the other registration of the kind.
    static std::int32_t Register(int kind, std::int32_t ctx, std::int32_t filter, long arg,
                                 int a = 0) {
        return G<int(int, int, int, int, long)>("RegisterCallback")(kind, a, ctx, filter, arg);
    }
    // CheckCallback runs the pending callbacks before it returns, so the records are complete
    // afterwards. They are copied out of guest memory before ResetSeen clears them, and so each
    // drain returns just its own calls. The reset also turns off any teardown action set before.
    static std::vector<Seen> Drain() {
        EXPECT_EQ(G<int()>("CheckCallback")(), 0);
        const Seen* records = G<const Seen*()>("SeenRecords")();
        std::vector<Seen> seen(records, records + G<int()>("SeenCount")());
        G<void(int, int)>("ResetSeen")(0, 0);
        return seen;
    }
};

// Events laid across many blocks of storage, some too large to share one, after a flood that
// dropped the oldest: each callback is handed its own event's data and extended data.
TEST_F(GuestWebApiPush, EventsAcrossStorageBlocksKeepTheirOwnArguments) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
    const std::int32_t extd = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"b"}});
    ASSERT_GT(Register(1, ctx, extd, 5), 0);
    // Makes each event recognisable in both places: number 7 has data beginning "7:" and the value
    // "v7" under key "b". An event handed its neighbour's storage would show up as a mismatch.
    const auto numbered = [](const char* type, int n, std::size_t bytes) {
        auto event = Event(type);
        event.data = std::to_string(n) + ":" + std::string(bytes, 'x');
        event.extdData = {{"a", "no"}, {"b", "v" + std::to_string(n)}};
        return event;
    };
    // The flood leaves 20 places free and 60 more events follow, so the queue overflows by 40. The
    // oldest entries go first, and those are flood events no filter matches, so the 60 numbered
    // ones must survive.
    const int flood = static_cast<int>(Libraries::Np::NpWebApi::MaxQueuedPushEvents) - 20;
    for (int n = 0; n < flood; ++n) {
        enqueuePushEvent(numbered("other", n, 3000));
    }
    for (int n = 0; n < 60; ++n) {
        // Multiples of 7 from 0 to 56 get 40000 bytes, nine large events spread among the small
        // ones, so large and small payloads alternate in storage.
        enqueuePushEvent(numbered("dt", n, n % 7 == 0 ? 40000 : 3000));
    }
    const std::vector<Seen> seen = Drain();
    ASSERT_EQ(seen.size(), 60u);
    for (int n = 0; n < 60; ++n) {
        const std::string prefix = std::to_string(n) + ":";
        // The guest keeps only the first 64 bytes of data, so just the number is compared here;
        // the payload's size is checked through data_length, for example 2 + 40000 for event 7.
        EXPECT_EQ(std::string(seen[n].data, prefix.size()), prefix);
        EXPECT_EQ(seen[n].data_length, prefix.size() + (n % 7 == 0 ? 40000u : 3000u));
        ASSERT_EQ(seen[n].extd_count, 1u);
        EXPECT_STREQ(seen[n].extd_keys[0], "b");
        EXPECT_STREQ(seen[n].extd_values[0], ("v" + std::to_string(n)).c_str());
        EXPECT_STREQ(seen[n].from, "bob");
        EXPECT_STREQ(seen[n].to, "alice");
        EXPECT_EQ(seen[n].from_account, 0xB0Bu);
    }
    EXPECT_EQ(Terminate(lib), 0);
}

// Two libraries, two users and all three kinds of filter are set up together, and then four events
// show who is called, in what order and with which values.
TEST_F(GuestWebApiPush, EventsReachMatchingCallbacksInOrderWithTheirArguments) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    const std::int32_t lib1 = Init(0);
    const std::int32_t lib2 = Init(0);
    const std::int32_t ctx1 = ContextA(lib1, Alice);
    const std::int32_t ctx2 = ContextA(lib2, Alice);
    const std::int32_t bob = ContextA(lib1, Bob);
    const std::int32_t handle = G<int(int)>("CreateHandle")(lib1);
    const std::int32_t handle2 = G<int(int)>("CreateHandle")(lib2);

    const std::int32_t plain1 = PlainFilter(lib1, "dt");
    const std::int32_t plain2 = PlainFilter(lib2, "dt");
    const std::int32_t unnamed = ServiceFilter(lib1, handle, nullptr, 0xFFFFFFFFu, "dt", 1);
    const std::int32_t svc = ServiceFilter(lib1, handle, "svc", 5, "dt");
    const std::int32_t extd = ExtdFilter(lib1, handle, nullptr, 0, "dt", {{"c"}, {"a"}});
    const std::int32_t extd_svc = ExtdFilter(lib1, handle, "svc", 5, "dt", {});
    // Service and extended filters were made since plain2, and still the next plain id is plain2 +
    // 1.
    EXPECT_EQ(PlainFilter(lib1, "x"), plain2 + 1) << "plain filters count on their own";
    EXPECT_EQ(ServiceFilter(lib1, 0x7777, "svc", 5, "dt"), NoHandle);
    // With a service name the label 0xFFFFFFFF is refused, while the unnamed filter above was made
    // with it. Handle2 belongs to lib2, so the handle is not what fails here.
    EXPECT_EQ(ServiceFilter(lib2, handle2, "svc", 0xFFFFFFFFu, "dt"), InvalidArgument);
    EXPECT_EQ(ExtdFilter(lib2, handle2, "svc", 0xFFFFFFFFu, "dt", {}), InvalidArgument);

    // Library 2's callback is registered first on purpose of the order check below: delivery goes
    // through library 1 first, whatever the order of registration.
    const std::int32_t cb_plain2 = Register(3, ctx2, plain2, 22);
    const std::int32_t cb_plain1 = Register(3, ctx1, plain1, 11);
    const std::int32_t cb_service = Register(2, ctx1, unnamed, 12);
    const std::int32_t cb_svc = Register(2, ctx1, svc, 13);
    const std::int32_t cb_extd = Register(1, ctx1, extd, 14, 1);
    const std::int32_t cb_extd_svc = Register(1, ctx1, extd_svc, 15);
    EXPECT_EQ(cb_plain1, cb_plain2 + 1) << "one counter for every kind of callback";
    EXPECT_EQ(Register(2, ctx1, unnamed, 0, 1), cb_extd_svc + 1) << "the internal form registers";
    // Bob's callback uses the same filter in the same library. It must stay silent because the
    // matching events are addressed to Alice.
    EXPECT_EQ(Register(3, bob, plain1, 99), cb_extd_svc + 2);
    EXPECT_EQ(Register(1, ctx1, 0x7777, 0), Code(0x8055291C));
    EXPECT_EQ(Register(3, ctx1, 0x7777, 0), Code(0x8055290B)) << "a 4.00 game's filter is checked";
    EXPECT_EQ(Register(3, ctx1, plain1, 0, 1), InvalidArgument) << "no function";

    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("dt", "svc"));
    enqueuePushEvent(Event(std::string(65, 'd')));
    enqueuePushEvent(Event("dt", "", 4242));
    const std::vector<Seen> seen = Drain();
    // A data type over 64 characters and a user without a context match nothing.
    ASSERT_EQ(seen.size(), 6u);
    // The plain event: library 1's extended, service and plain callback, then library 2's.
    EXPECT_EQ(seen[0].kind, 1);
    EXPECT_EQ(seen[0].callback, cb_extd);
    EXPECT_EQ(seen[0].user_ctx, ctx1);
    EXPECT_EQ(seen[0].arg, 14);
    EXPECT_STREQ(seen[0].data_type, "dt");
    EXPECT_EQ(std::string(seen[0].data, seen[0].data_length), "payload");
    EXPECT_STREQ(seen[0].service, "") << "no service name: null";
    EXPECT_EQ(seen[0].label, 0xFFFFFFFFu);
    EXPECT_STREQ(seen[0].to, "alice");
    EXPECT_STREQ(seen[0].from, "bob");
    EXPECT_EQ(seen[0].to_account, 0u) << "an unknown account: no address";
    EXPECT_EQ(seen[0].from_account, 0xB0Bu);
    // The filter asked for "c" and "a" and the event has "a", "b" and "c". Only the requested
    // pairs arrive, so "b" is missing.
    ASSERT_EQ(seen[0].extd_count, 2u);
    EXPECT_STREQ(seen[0].extd_keys[0], "a") << "in the event's order";
    EXPECT_STREQ(seen[0].extd_values[0], "1");
    EXPECT_STREQ(seen[0].extd_keys[1], "c");
    EXPECT_EQ(seen[1].kind, 2);
    EXPECT_EQ(seen[1].callback, cb_service);
    EXPECT_EQ(seen[1].label, 0xFFFFFFFFu);
    EXPECT_EQ(seen[2].kind, 3);
    EXPECT_EQ(seen[2].callback, cb_plain1);
    EXPECT_STREQ(seen[2].to, "alice");
    EXPECT_EQ(seen[3].kind, 3);
    EXPECT_EQ(seen[3].callback, cb_plain2);
    EXPECT_EQ(seen[3].user_ctx, ctx2);
    // The service event: the named filters only, plain callbacks never.
    EXPECT_EQ(seen[4].kind, 1);
    EXPECT_EQ(seen[4].callback, cb_extd_svc);
    EXPECT_STREQ(seen[4].service, "svc");
    // The event carries label 77 and the callback is told 5, so the label comes from the filter
    // and does not take part in the match.
    EXPECT_EQ(seen[4].label, 5u);
    EXPECT_EQ(seen[4].extd_null, 1) << "no keys: no extended data";
    EXPECT_EQ(seen[5].kind, 2);
    EXPECT_EQ(seen[5].callback, cb_svc);
    EXPECT_STREQ(seen[5].service, "svc");
    EXPECT_TRUE(LoggedContains(
        fmt::format("invoking extd cb ctx={:#x} cbId={} dataType='dt'", ctx1, cb_extd)));
    EXPECT_TRUE(LoggedContains(
        fmt::format("invoking basic cb ctx={:#x} cbId={} dataType='dt'", ctx2, cb_plain2)));

    // A deleted filter keeps its callbacks, which are called no more.
    EXPECT_EQ(G<int(int, int)>("DeleteFilter")(lib2, plain2), 0);
    EXPECT_EQ(G<int(int, int)>("DeleteFilter")(lib2, plain2), Code(0x8055290B));
    Libraries::Np::NpWebApi::PushEvent empty = Event("dt");
    empty.data.clear();
    empty.hasToOnlineId = false;
    enqueuePushEvent(empty);
    const std::vector<Seen> after = Drain();
    // Library 2's plain callback would have been the fourth. Library 1's extended, service and
    // plain callbacks remain, in that order, which is why index 2 is the plain one.
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].data_null, 1) << "an empty payload is a null pointer";
    EXPECT_EQ(after[0].to_null, 1);
    EXPECT_STREQ(after[2].to, "") << "plain callbacks get a zeroed id";
    // The callback's filter is already deleted, but the registration can still be removed once;
    // the second attempt reports the missing callback.
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(3, ctx2, cb_plain2), 0);
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(3, ctx2, cb_plain2), Code(0x8055290C));
    EXPECT_EQ(Terminate(lib1), 0);
    EXPECT_EQ(Terminate(lib2), 0);
}

// The whole way: a type-17 notification from the online service, through the NP handler and the
// queue, to the game's callback at its next sceNpCheckCallback; the receiver is the signed-in user.
// Between two drains the tables change: a filter or callback made or removed counts from the
// very next drain, also when the drain before found the tables as they were.
TEST_F(GuestWebApiPush, ChangesBetweenDrainsCountFromTheNextDrain) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
    const std::int32_t extd = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"b"}});
    const std::int32_t cb_extd = Register(1, ctx, extd, 1);
    // Packs kind and argument into one number, so a whole drain can be compared as a list: kind 3
    // with argument 2 gives 302. Arguments must stay below 100 to keep the two readable.
    const auto kinds = [](const std::vector<Seen>& seen) {
        std::vector<int> out;
        for (const Seen& one : seen) {
            out.push_back(one.kind * 100 + static_cast<int>(one.arg));
        }
        return out;
    };
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    EXPECT_EQ(kinds(Drain()), std::vector<int>({101}));

    const std::int32_t plain = PlainFilter(lib, "other");
    const std::int32_t cb_plain = Register(3, ctx, plain, 2);
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    EXPECT_EQ(kinds(Drain()), std::vector<int>({101, 302})) << "a new filter and callback";

    // A second filter on the same data type, with other keys: each callback its own keys.
    const std::int32_t extd2 = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"a"}, {"c"}});
    Register(1, ctx, extd2, 3);
    enqueuePushEvent(Event("dt"));
    std::vector<Seen> seen = Drain();
    // Both filters match the same event, and their callbacks run in the order they were made. The
    // key checks below show that one filter's keys do not leak into the other's call.
    ASSERT_EQ(kinds(seen), std::vector<int>({101, 103}));
    ASSERT_EQ(seen[0].extd_count, 1u);
    EXPECT_STREQ(seen[0].extd_keys[0], "b");
    ASSERT_EQ(seen[1].extd_count, 2u);
    EXPECT_STREQ(seen[1].extd_keys[0], "a");
    EXPECT_STREQ(seen[1].extd_keys[1], "c");

    // Removes one filter and one callback, the two halves of different pairs. Either half missing
    // is enough to stop a call, so only the second extended filter still answers.
    EXPECT_EQ(G<int(int, int)>("DeleteExtdFilter")(lib, extd), 0);
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(3, ctx, cb_plain), 0);
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    EXPECT_EQ(kinds(Drain()), std::vector<int>({103})) << "a deleted filter, a removed callback";
    // The filter of this callback was deleted above, yet the callback id is still registered and
    // can be removed.
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(1, ctx, cb_extd), 0);

    // A user context made between drains gets its user's events; one deleted gets none.
    const std::int32_t bob = ContextA(lib, Bob);
    const std::int32_t bob_filter = PlainFilter(lib, "dt");
    Register(3, bob, bob_filter, 4);
    enqueuePushEvent(Event("dt", "", Bob));
    // Alice's extended callback has the same data type but another user, so only Bob's plain
    // callback runs.
    EXPECT_EQ(kinds(Drain()), std::vector<int>({304}));
    EXPECT_EQ(G<int(int)>("DeleteContext")(bob), 0);
    enqueuePushEvent(Event("dt", "", Bob));
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(Terminate(lib), 0);
    enqueuePushEvent(Event("dt"));
    EXPECT_TRUE(Drain().empty()) << "a terminated library";
}

// Events are matched to callbacks as they are queued; a change to the tables after an event
// arrived and before its drain still counts at that drain, also for an event queued before the
// change and one after it in the same drain.
class GuestWebApiPushChange : public GuestWebApiPush {
protected:
    // Prepares a filter on "dt" with key "b" and a callback with argument 1, which shows up as 101
    // in Kinds. The tests change the tables from there.
    void SetUp() override {
        GuestWebApiPush::SetUp();
        lib = Init(0);
        ctx = ContextA(lib, Alice);
        handle = G<int(int)>("CreateHandle")(lib);
        extd = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"b"}});
        cb_extd = Register(1, ctx, extd, 1);
    }
    void TearDown() override {
        // The result is ignored because a test may already have terminated the library, and a
        // second call then returns an error.
        Terminate(lib);
        GuestWebApiPush::TearDown();
    }
    static std::vector<int> Kinds(const std::vector<Seen>& seen) {
        std::vector<int> out;
        for (const Seen& one : seen) {
            out.push_back(one.kind * 100 + static_cast<int>(one.arg));
        }
        return out;
    }
    std::int32_t lib = 0;
    std::int32_t ctx = 0;
    std::int32_t handle = 0;
    std::int32_t extd = 0;
    std::int32_t cb_extd = 0;
};

TEST_F(GuestWebApiPushChange, WhatIsAddedAfterAnEventArrivedGetsItAtTheDrain) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    // Both events wait in the queue while the filters and callbacks are added. The expected 101,
    // 103, 302 follow the events' order first: both extended callbacks for "dt", then the plain
    // one for "other".
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    Register(3, ctx, PlainFilter(lib, "other"), 2);
    const std::int32_t extd2 = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"a"}, {"c"}});
    Register(1, ctx, extd2, 3);
    const std::vector<Seen> seen = Drain();
    ASSERT_EQ(Kinds(seen), std::vector<int>({101, 103, 302}));
    ASSERT_EQ(seen[0].extd_count, 1u);
    EXPECT_STREQ(seen[0].extd_keys[0], "b");
    EXPECT_STREQ(seen[0].extd_values[0], "2");
    ASSERT_EQ(seen[1].extd_count, 2u) << "the new filter's own keys";
    EXPECT_STREQ(seen[1].extd_keys[0], "a");
    EXPECT_STREQ(seen[1].extd_keys[1], "c");
    EXPECT_STREQ(seen[1].extd_values[1], "3");

    enqueuePushEvent(Event("dt"));
    // Registers a second callback on the same filter, so each of the two events now reaches three
    // callbacks, and the first event is handled fully before the second.
    Register(1, ctx, extd2, 4);
    enqueuePushEvent(Event("dt"));
    EXPECT_EQ(Kinds(Drain()), std::vector<int>({101, 103, 104, 101, 103, 104}))
        << "an event before the change and one after";

    const std::int32_t bob = ContextA(lib, Bob);
    const std::int32_t bob_filter = PlainFilter(lib, "dt");
    enqueuePushEvent(Event("dt", "", Bob));
    Register(3, bob, bob_filter, 5);
    EXPECT_EQ(Kinds(Drain()), std::vector<int>({305})) << "a callback of a new user context";
}

TEST_F(GuestWebApiPushChange, WhatIsRemovedAfterAnEventArrivedIsNotCalledAtTheDrain) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    const std::int32_t plain = PlainFilter(lib, "other");
    const std::int32_t cb_plain = Register(3, ctx, plain, 2);
    const std::int32_t extd2 = ExtdFilter(lib, handle, nullptr, 0, "dt", {{"a"}, {"c"}});
    const std::int32_t cb_extd2 = Register(1, ctx, extd2, 3);
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    // The first event loses its callback and the second loses its filter while both are queued.
    // What is left is 103, from the filter nobody touched.
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(1, ctx, cb_extd), 0);
    EXPECT_EQ(G<int(int, int)>("DeleteFilter")(lib, plain), 0);
    EXPECT_EQ(Kinds(Drain()), std::vector<int>({103}));

    enqueuePushEvent(Event("dt"));
    // The deletion falls between two "dt" events, and both must come to nothing. The "other" event
    // finds no filter either, since that one was deleted earlier.
    EXPECT_EQ(G<int(int, int)>("DeleteExtdFilter")(lib, extd2), 0);
    enqueuePushEvent(Event("dt"));
    enqueuePushEvent(Event("other"));
    EXPECT_TRUE(Drain().empty()) << "an event before the change and one after";
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(1, ctx, cb_extd2), 0);
    EXPECT_EQ(G<int(int, int, int)>("UnregisterCallback")(3, ctx, cb_plain), 0);

    const std::int32_t bob = ContextA(lib, Bob);
    Register(3, bob, PlainFilter(lib, "dt"), 4);
    enqueuePushEvent(Event("dt", "", Bob));
    // Deleting the context after its event was queued must discard the pending call, or the
    // callback would get the id of a context that no longer exists.
    EXPECT_EQ(G<int(int)>("DeleteContext")(bob), 0);
    EXPECT_TRUE(Drain().empty()) << "a deleted user context";

    const std::int32_t extd3 = ExtdFilter(lib, handle, nullptr, 0, "dt", {});
    Register(1, ctx, extd3, 5);
    enqueuePushEvent(Event("dt"));
    // Terminates with an event pending. TearDown will terminate the same id again and ignore the
    // error.
    EXPECT_EQ(Terminate(lib), 0);
    EXPECT_TRUE(Drain().empty()) << "a terminated library";
}

TEST_F(GuestWebApiPush, ANotificationFromTheServiceReachesTheGamesCallback) {
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    const std::int32_t filter = PlainFilter(lib, "np:served");
    const std::int32_t cb = Register(3, ctx, filter, 31);
    ASSERT_GT(cb, 0);
    // The body is written field by field: service, label, data type, data, sender, receiver and a
    // last number. The NP handler reads it in sequence, so neither the order nor the two kinds of
    // append may change.
    VosNet::Bytes body;
    VosNet::AppendString(body, ""); // no service
    VosNet::AppendU32(body, 0);
    VosNet::AppendString(body, "np:served");
    VosNet::AppendString(body, "hello");
    VosNet::AppendString(body, "bob");
    VosNet::AppendString(body, ""); // no receiver: the session's own
    VosNet::AppendU32(body, 0);
    ASSERT_TRUE(vosnet->SendNotification(17, body));
    std::vector<Seen> seen;
    // The notification comes in over the network at an unknown moment, so the test drains
    // repeatedly for up to five seconds. It stops at the first drain that delivers something.
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         seen.empty() && std::chrono::steady_clock::now() < end;) {
        seen = Drain();
        if (seen.empty()) {
            std::this_thread::sleep_for(5ms);
        }
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, 3);
    EXPECT_EQ(seen[0].callback, cb);
    EXPECT_EQ(seen[0].user_ctx, ctx);
    EXPECT_EQ(seen[0].arg, 31);
    EXPECT_STREQ(seen[0].data_type, "np:served");
    EXPECT_EQ(std::string(seen[0].data, seen[0].data_length), "hello");
    EXPECT_STREQ(seen[0].from, "bob");
    EXPECT_STREQ(seen[0].to, "alice");
    EXPECT_EQ(Terminate(lib), 0);
}

// Each case lets a guest callback remove itself, its filter, its user context or the library while
// the drain is in the middle of calling callbacks. The drain must neither fail nor go on calling
// what has gone.
TEST_F(GuestWebApiPush, CallbacksMayTearDownWhatTheDrainIsWalking) {
    using Libraries::Np::NpWebApi::enqueuePushEvent;
    // Calls is the total for both events together. When two callbacks unregister themselves, the
    // first event still reaches both and the second reaches none, which gives 2. When the first
    // callback deletes the filter, the second callback is skipped already for the first event,
    // which gives 1.
    struct Case {
        int mischief;
        const char* what;
        int callbacks;     // extended callbacks on one filter
        std::size_t calls; // for two events
    };
    const Case cases[] = {
        {1, "each callback unregisters itself", 2, 2},
        {1, "a lone callback unregisters itself", 1, 1},
        {2, "the first callback deletes the filter", 2, 1},
        {2, "a lone callback deletes the filter", 1, 1},
        {3, "the first callback deletes its user context", 2, 1},
        {4, "the first callback terminates the library", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t lib = Init(0);
        const std::int32_t ctx = ContextA(lib, Alice);
        const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
        const std::int32_t filter = ExtdFilter(lib, handle, nullptr, 0, "dt", {});
        for (int tag = 1; tag <= c.callbacks; ++tag) {
            Register(1, ctx, filter, tag);
        }
        // Sets the teardown action after the callbacks are registered. Its id is the library for
        // action 4 and the filter for the others.
        G<void(int, int)>("ResetSeen")(c.mischief, c.mischief == 4 ? lib : filter);
        enqueuePushEvent(Event("dt"));
        enqueuePushEvent(Event("dt"));
        EXPECT_EQ(G<int()>("CheckCallback")(), 0);
        EXPECT_EQ(static_cast<std::size_t>(G<int()>("SeenCount")()), c.calls);
        G<void(int, int)>("ResetSeen")(0, 0);
        if (c.mischief == 4) {
            // The callback has already ended the library, so terminating it again must find
            // nothing. In the other cases it has to be still there.
            EXPECT_EQ(Terminate(lib), NoLibrary);
        } else {
            EXPECT_EQ(Terminate(lib), 0);
        }
    }
}

// A callback that waits for another thread's call into the library: the drain holds no lock of
// the library while the callback runs, so that call goes through instead of waiting for the drain.
struct WaitingCallback {
    // The callback is registered with a null user argument, so it shares its state with the test
    // through these statics. The test sets lib and calls before it queues events.
    static inline std::int32_t lib = 0;
    static inline int calls = 0;
    static inline bool other_done_in_time = false;
    // Outlives the callback, so a call still blocked is waited for after the drain.
    static inline std::future<std::int32_t> other;

    using Address = Libraries::Np::NpWebApi::OrbisNpWebApiPushEventAccountAddress;
    using Id = Libraries::Np::OrbisNpOnlineId;
    // Runs inside the drain on the first event: it starts another thread that creates a filter and
    // waits for it. The second call only counts, so the work happens once.
    static void Run(std::int32_t, std::int32_t, const char*, std::uint32_t, const Address*,
                    const Id*, const Address*, const Id*,
                    const Libraries::Np::NpWebApi::OrbisNpWebApiPushEventDataType*, const char*,
                    std::uint64_t, const Libraries::Np::NpWebApi::OrbisNpWebApiExtdPushEventExtdData*,
                    std::uint64_t, void*) {
        if (++calls > 1) {
            return;
        }
        // The future goes into the static member because one returned by std::async blocks in its
        // destructor. As a local it would wait here without limit if the drain held the lock.
        other = std::async(std::launch::async, [] {
            return Libraries::Np::NpWebApi::createPushEventFilter(lib, {"other"});
        });
        // The wait is limited to three seconds, so a lock held by the drain gives a failed test
        // and not a deadlock.
        other_done_in_time = other.wait_for(3s) == std::future_status::ready;
    }
};

TEST_F(GuestWebApiPush, ACallbackMayWaitForAnotherThreadCallingTheLibrary) {
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
    const std::int32_t filter = ExtdFilter(lib, handle, nullptr, 0, "dt", {});
    WaitingCallback::lib = lib;
    WaitingCallback::calls = 0;
    // Registers a host function directly with the library instead of going through the guest
    // executable, since the callback has to start a thread and wait for it.
    ASSERT_GT(Libraries::Np::NpWebApi::registerExtdPushEventCallback(
                  ctx, filter, &WaitingCallback::Run, nullptr, nullptr),
              0);
    // The second event comes after the other thread's new filter changed the tables.
    Libraries::Np::NpWebApi::enqueuePushEvent(Event("dt"));
    Libraries::Np::NpWebApi::enqueuePushEvent(Event("dt"));
    EXPECT_EQ(G<int()>("CheckCallback")(), 0);
    EXPECT_EQ(WaitingCallback::calls, 2);
    EXPECT_TRUE(WaitingCallback::other_done_in_time) << "the drain held the library's lock";
    // Collects the filter id from the other thread. This has to come before Terminate, because
    // that thread is using the library context.
    EXPECT_GT(WaitingCallback::other.get(), 0);
    EXPECT_EQ(Terminate(lib), 0);
}

TEST_F(GuestWebApiPush, OlderGamesSkipTheFilterCheckAndOfflineRefusesNamedFilters) {
    Use(Sdk::V200);
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    EXPECT_GT(Register(3, ctx, 99, 0), 0) << "before 2.50 the filter is not checked";
    EXPECT_GT(Register(2, ctx, 99, 0), 0);
    // The remaining checks need a real handle, so that the label or the offline state is the
    // reason for the refusal.
    const std::int32_t handle = G<int(int)>("CreateHandle")(lib);
    EXPECT_EQ(ServiceFilter(lib, handle, "svc", 0xFFFFFFFFu, "dt"), InvalidArgument);
    // Offline, filters with a service name are refused in both the service and the extended form,
    // while a filter without a name can still be made. The setting is restored before the test
    // ends.
    settings->network.vos_net_enabled.value = false;
    EXPECT_EQ(ServiceFilter(lib, handle, "svc", 5, "dt"), Code(0x80552910));
    EXPECT_TRUE(LoggedContains("Cannot create service push event while vosNet is disabled"));
    EXPECT_EQ(ExtdFilter(lib, handle, "svc", 5, "dt", {}), Code(0x80552910));
    EXPECT_GT(ServiceFilter(lib, handle, nullptr, 5, "dt", 1), 0) << "no name, no online check";
    settings->network.vos_net_enabled.value = true;
    EXPECT_EQ(Terminate(lib), 0);
}

TEST_F(GuestWebApi, MethodsFollowTheSdkVersionAndOddCreationsAreRefused) {
    http->ClearRequests();
    http->Script("PATCH", "/v1/patched", Reply(200, "{}"));
    // A 2.00 game may make PATCH requests and unknown methods; the unknown one fails its send.
    Use(Sdk::V200);
    const std::int32_t old_lib = Init(0);
    const std::int32_t old_ctx = ContextA(old_lib, Alice);
    // Method 4 is PATCH and is accepted at creation under 2.00, and so is the meaningless 7
    // further down. The check of the method moves from the send to the creation with the newer
    // SDK.
    const std::int64_t patch = Request(old_ctx, "/v1/patched", 4);
    EXPECT_EQ(Send(patch), 0);
    std::int32_t status = 0;
    EXPECT_EQ(Status(patch, &status), 0);
    EXPECT_EQ(status, 200);
    const auto seen = http->WaitForRequest(0, 5s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "PATCH");
    const std::int64_t odd = Request(old_ctx, "/v1/odd", 7);
    EXPECT_EQ(Send(odd), InvalidArgument);
    EXPECT_TRUE(LoggedContains("unknown method enum value 7"));
    // The count is taken after the first failed send, which left its template behind. The second
    // attempt has to remove it before it makes another, otherwise repeated sends would pile up
    // templates.
    const std::size_t templates_gone = LoggedCount("sceHttpDeleteTemplate: called");
    EXPECT_EQ(Send(odd), InvalidArgument);
    EXPECT_EQ(LoggedCount("sceHttpDeleteTemplate: called"), templates_gone + 1)
        << "the first attempt's template goes when the next one makes its own";
    EXPECT_EQ(DeleteRequest(odd), 0);
    EXPECT_EQ(Terminate(old_lib), 0);

    Use(Sdk::V400);
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    // Starts at -1, a value no creation returns, to prove that the refused call left the variable
    // alone.
    std::int64_t id = -1;
    EXPECT_EQ(Create(ctx, "/v1/patched", &id, 4), InvalidArgument) << "PATCH from 2.50 on";
    EXPECT_EQ(id, -1);
    EXPECT_EQ(Create(ctx, nullptr, &id), InvalidArgument);
    // The two halves of the context id are checked in turn. 0x7FFF0001 names an unknown library;
    // the id built from lib with lower half 0xFFFF names a real library but an unknown user
    // context.
    EXPECT_EQ(Create(0x7FFF0001, "/x", &id), NoLibrary);
    EXPECT_EQ(Create((lib << 16) | 0xFFFF, "/x", &id), NoUser);
    // Two blocks of three 64-bit words for the internal call. A zeroed block is accepted; one with
    // the middle word set is refused even with method 0, which is otherwise valid.
    const std::uint64_t nonzero[3] = {0, 1, 0};
    const std::uint64_t zero[3] = {0, 0, 0};
    const auto internal =
        G<int(int, const char*, const char*, int, const void*, const void*, long*)>(
            "IntCreateRequest");
    EXPECT_EQ(internal(ctx, "g", "/x", 4, nullptr, zero, reinterpret_cast<long*>(&id)), 0)
        << "the internal form takes PATCH";
    EXPECT_EQ(internal(ctx, "g", "/x", 5, nullptr, zero, reinterpret_cast<long*>(&id)),
              InvalidArgument);
    EXPECT_EQ(internal(ctx, "g", "/x", 0, nullptr, nonzero, reinterpret_cast<long*>(&id)),
              InvalidArgument);
    // Offline: refused before any HTTP object is made.
    settings->network.vos_net_enabled.value = false;
    // Comparing this count across the send shows that the offline check comes before any template
    // is created.
    const std::size_t templates = LoggedCount("sceHttpCreateTemplate: called");
    EXPECT_EQ(Send(Request(ctx, "/v1/patched")), Code(0x80552907));
    EXPECT_EQ(LoggedCount("sceHttpCreateTemplate: called"), templates);
    settings->network.vos_net_enabled.value = true;
    EXPECT_EQ(Terminate(lib), 0);
}

TEST_F(GuestWebApi, AServerTheTrustedCasDoNotVouchForFailsTheRequest) {
    ::Test::TempDir other_certs;
    // The certificate directory is declared first, so it is destroyed after the server that uses
    // it. The certificates made there do not belong to the environment's trusted authorities.
    WebApiServer stranger(WebApiServer::Scheme::Https, other_certs.path());
    ASSERT_TRUE(stranger.Start());
    stranger.Script("GET", "/v1/x", Reply(200, "{}"));
    UseServer(stranger);
    const std::int32_t lib = Init(0);
    const std::int32_t ctx = ContextA(lib, Alice);
    const std::int64_t request = Request(ctx, "/v1/x");
    ResponseInfo info{};
    // A failed handshake leaves no HTTP status, so Send2 has nothing to turn into an error and
    // returns 0. The failure comes out when the status is asked for.
    const std::int32_t sent = Send2(request, &info);
    std::int32_t status = 0;
    const std::int32_t result = Status(request, &status);
    // Only the upper half is compared, which tells that the code comes from the 0x8043 family
    // without fixing which one.
    EXPECT_EQ(static_cast<std::uint32_t>(result) & 0xFFFF0000u, 0x80430000u) << std::hex << result;
    EXPECT_EQ(sent, 0) << "no status: no error result";
    // The server started and was scripted, yet it recorded nothing, so the request was never
    // transmitted over the untrusted connection.
    EXPECT_TRUE(stranger.Requests().empty());
    EXPECT_EQ(Terminate(lib), 0);
}

// The text decodes to "handle@options". The cases cover missing options, parts that are too long,
// stray characters inside the text and data after a padding sign.
TEST_F(GuestWebApi, ParseNpIdDecodesBase64Leniently) {
    struct Case {
        const char* text;
        std::string handle;
        std::string options;
    };
    // Encodes without padding, so the test decides itself where a "=" appears. Each byte adds 8
    // bits and each output character takes 6; "bob@xy" has 48 bits and gives exactly 8 characters.
    // Older bits shifted out of the 32-bit word do no harm, because they have already been
    // written.
    const auto b64 = [](const std::string& raw) {
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::uint32_t bits = 0;
        int count = 0;
        for (const unsigned char c : raw) {
            bits = (bits << 8) | c;
            count += 8;
            while (count >= 6) {
                count -= 6;
                out.push_back(alphabet[(bits >> count) & 63]);
            }
        }
        // Two or four bits may be left over. They are moved to the top of a last 6-bit group and
        // filled with zeros.
        if (count > 0) {
            out.push_back(alphabet[(bits << (6 - count)) & 63]);
        }
        return out;
    };
    const std::string plain = b64("alice@a1.b2/c");
    const std::string no_at = b64("justaname");
    // Both halves exceed their fields: 20 characters before the sign are cut to 16, and the 11
    // after it to 8, giving "01234567".
    const std::string long_id = b64("abcdefghijklmnopqrst@0123456789X");
    std::string spaced = b64("bob@xy");
    // A blank, a line break, "-" and "_" in the middle must be skipped. The last two are therefore
    // not read as characters of the URL variant of Base64.
    spaced.insert(2, " \n-_");
    // Decoding stops at the "=", so the valid text behind it must not reach the options.
    const std::string stopped = b64("carl@zz") + "=" + b64("ignored");
    const Case cases[] = {
        {"", "", ""},
        {plain.c_str(), "alice", "a1b2c"},
        {no_at.c_str(), "justaname", ""},
        {long_id.c_str(), "abcdefghijklmnop", "01234567"},
        {spaced.c_str(), "bob", "xy"},
        {stopped.c_str(), "carl", "zz"},
    };
    const auto parse = G<int(const char*, void*)>("ParseNpId");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint8_t id[36];
        // The fill value makes the checks for zero meaningful: a zero found later was written by
        // the call and was not there by chance.
        std::memset(id, 0xEE, sizeof(id));
        ASSERT_EQ(parse(c.text, id), 0);
        // The handle takes the first 16 bytes with its terminator at offset 16, and the options
        // take 8 bytes from offset 20. A handle of full length has no terminator inside its field,
        // hence the bounded strnlen.
        EXPECT_EQ(
            std::string(reinterpret_cast<char*>(id), strnlen(reinterpret_cast<char*>(id), 16)),
            c.handle);
        EXPECT_EQ(id[16], 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 20),
                              strnlen(reinterpret_cast<char*>(id + 20), 8)),
                  c.options);
        EXPECT_EQ(id[28], 1);
        for (int i = 29; i < 36; ++i) {
            EXPECT_EQ(id[i], 0) << i;
        }
    }
    // Without an output pointer the text is still parsed and logged and the call succeeds, while a
    // null text is an error.
    EXPECT_EQ(parse(plain.c_str(), nullptr), 0);
    EXPECT_TRUE(LoggedContains("parsed npId -> handle='alice' opt='a1b2c'"));
    EXPECT_EQ(parse(nullptr, nullptr), Code(0x80550003));
}

// Checks the symbol table itself, so an export left out of the registration is noticed even if no
// test here calls it.
TEST_F(GuestWebApi, EveryRowIsRegisteredUnderItsLibraryName) {
    const auto& sym = Core::Linker::Instance().GetHLESymbols();
    const char* compat[] = {"x1Y7yiYSk7c", "y5Ta5JCzQHY", "sIFx734+xys", "zE+R6Rcx3W0",
                            "PfQ+f6ws764", "vrM02A5Gy1M", "HVgWmGIOKdk", "PfSTDCgNMgc",
                            "kJQJE0uKm5w", "wjYEvo4xbcA", "qK4o2656W4w", "2edrkr0c-wg"};
    for (const char* nid : compat) {
        SCOPED_TRACE(nid);
        const auto* alias = sym.FindSymbol(nid, "libSceNpWebApiCompat", "libSceNpWebApi");
        const auto* main = sym.FindSymbol(nid, "libSceNpWebApi", "libSceNpWebApi");
        ASSERT_NE(alias, nullptr);
        ASSERT_NE(main, nullptr);
        // The compatibility library must lead to the same function as the main one, and not to a
        // copy with state of its own.
        EXPECT_EQ(alias->virtual_address, main->virtual_address);
    }
    // A NID that is not among the compatibility exports must stay unknown under that library name,
    // so the lookup cannot be falling back to the main library.
    EXPECT_EQ(sym.FindSymbol("zk6c65xoyO0", "libSceNpWebApiCompat", "libSceNpWebApi"), nullptr);
    const char* named[] = {"sceNpWebApiAbortHandle",
                           "sceNpWebApiAbortRequest",
                           "sceNpWebApiAddHttpRequestHeader",
                           "sceNpWebApiAddMultipartPart",
                           "sceNpWebApiCheckTimeout",
                           "sceNpWebApiClearAllUnusedConnection",
                           "sceNpWebApiClearUnusedConnection",
                           "sceNpWebApiCreateContext",
                           "sceNpWebApiCreateContextA",
                           "sceNpWebApiCreateExtdPushEventFilter",
                           "sceNpWebApiCreateHandle",
                           "sceNpWebApiCreateMultipartRequest",
                           "sceNpWebApiCreatePushEventFilter",
                           "sceNpWebApiCreateRequest",
                           "sceNpWebApiCreateServicePushEventFilter",
                           "sceNpWebApiDeleteContext",
                           "sceNpWebApiDeleteExtdPushEventFilter",
                           "sceNpWebApiDeleteHandle",
                           "sceNpWebApiDeletePushEventFilter",
                           "sceNpWebApiDeleteRequest",
                           "sceNpWebApiDeleteServicePushEventFilter",
                           "sceNpWebApiGetConnectionStats",
                           "sceNpWebApiGetErrorCode",
                           "sceNpWebApiGetHttpResponseHeaderValue",
                           "sceNpWebApiGetHttpResponseHeaderValueLength",
                           "sceNpWebApiGetHttpStatusCode",
                           "sceNpWebApiGetMemoryPoolStats",
                           "sceNpWebApiInitialize",
                           "sceNpWebApiInitializeForPresence",
                           "sceNpWebApiIntCreateCtxIndExtdPushEventFilter",
                           "sceNpWebApiIntCreateRequest",
                           "sceNpWebApiIntCreateServicePushEventFilter",
                           "sceNpWebApiIntInitialize",
                           "sceNpWebApiIntRegisterServicePushEventCallback",
                           "sceNpWebApiIntRegisterServicePushEventCallbackA",
                           "sceNpWebApiReadData",
                           "sceNpWebApiRegisterExtdPushEventCallback",
                           "sceNpWebApiRegisterExtdPushEventCallbackA",
                           "sceNpWebApiRegisterNotificationCallback",
                           "sceNpWebApiRegisterPushEventCallback",
                           "sceNpWebApiRegisterServicePushEventCallback",
                           "sceNpWebApiSendMultipartRequest",
                           "sceNpWebApiSendMultipartRequest2",
                           "sceNpWebApiSendRequest",
                           "sceNpWebApiSendRequest2",
                           "sceNpWebApiSetHandleTimeout",
                           "sceNpWebApiSetMaxConnection",
                           "sceNpWebApiSetMultipartContentType",
                           "sceNpWebApiSetRequestTimeout",
                           "sceNpWebApiTerminate",
                           "sceNpWebApiUnregisterExtdPushEventCallback",
                           "sceNpWebApiUnregisterNotificationCallback",
                           "sceNpWebApiUnregisterPushEventCallback",
                           "sceNpWebApiUnregisterServicePushEventCallback",
                           "sceNpWebApiUtilityParseNpId",
                           "sceNpWebApiVshInitialize"};
    // Guards the list against a lost entry, for instance a missing comma that would join two names
    // into one. It has to be changed together with the list.
    EXPECT_EQ(std::size(named), 56u);
    for (const char* name : named) {
        SCOPED_TRACE(name);
        // The table is keyed by NID, so the readable name is converted first. A misspelled name
        // gives another NID and fails here.
        EXPECT_NE(
            sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpWebApi", "libSceNpWebApi"),
            nullptr);
    }
    // These exports are looked up by NID directly, and the check asks only that each one is
    // registered.
    const char* stubs[] = {
        "BkxO0e2+ueg", "B4OVXU6VY9o", "Gm138-2DI6g", "HgaTom-g+VQ", "JKm18ddwAM8", "JKqm9Q5MI2E",
        "JNiFPWtH-Hk", "J5s+nHxKncU", "KEYeKen41pc", "PCliRwT6ueA", "PwJ4BO0uwR4", "QGbJTngpl80",
        "R8hTVoFdvpA", "T86AZUN+O4c", "U2KAvj2rtSE", "V6DhvHJCGfM", "WBl0nAQLZjc", "YZjQyCXoYxk",
        "YfK56KsJN0M", "a8OI5hE-DUQ", "dQDwxPjcLRY", "daA4FMfpA58", "eJ1gJsUhQW4", "fe1j0GOZ7-8",
        "flWi3MA9OVo", "fmyPn7hpZ-Q", "fwS31KfUHoA", "jhZyUt+lyVc", "ldAEblBOOwk", "lyhL-aTxj98",
        "meMsH0c36rQ", "nP9mHqC8v4M", "nrDh9GesOyk", "ojGP5vur+qM", "ugei4b97OXE", "vQgD7uDMKaA",
        "vm9OVSS7E18", "wNSQ60gepNA", "wXXTksptCEo", "zQE2rxZdLy8", "0cCtt7Uv6rU", "4yR2XRjuTRI",
        "54n5gNkHtlM", "+aMuhoVidDY"};
    EXPECT_EQ(std::size(stubs), 44u);
    for (const char* nid : stubs) {
        SCOPED_TRACE(nid);
        EXPECT_NE(sym.FindSymbol(nid, "libSceNpWebApi", "libSceNpWebApi"), nullptr);
    }
    // Calls stub exports through the guest's imports; they return 0 and leave a log line, two of
    // which are checked as samples.
    EXPECT_EQ(G<int()>("Stubs")(), 0);
    EXPECT_TRUE(LoggedContains("Func_064C4ED1EDBEB9E8: (STUBBED) called"));
    EXPECT_TRUE(LoggedContains("Func_F9A32E8685627436: (STUBBED) called"));
}

} // namespace

} // namespace NpWebApiE2eFile
