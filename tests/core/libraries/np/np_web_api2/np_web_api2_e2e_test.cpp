// Guest code using the web API 2 library: a converted executable whose functions call the served
// exports through imports bound by NID, against the vosNet test server (sign-in and bearer
// token) and the web-API test server on 127.0.0.1 over HTTP and HTTPS.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_common.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_web_api2/np_web_api2.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/np/web_api_guest_environment.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using VosNetTest::WebApiReply;
using VosNetTest::WebApiServer;

// Runs the library through a guest executable: the fixture loads it once per suite, looks its
// functions up by name, and calls them for contexts, requests, push objects and blocking calls.
// Results come back partly as return values and partly through slots in the guest that the next
// call of the same kind overwrites, so the tests read them at once. The test servers and settings
// are shared too, so setup puts back the settings a test may change. Log lines serve as evidence
// beside the return codes, and the parameterized suite repeats its tests over HTTP and HTTPS.
constexpr std::int32_t Alice = 1000;
constexpr std::int32_t Bob = 1001;

// The codes have their top bit set and do not fit a signed literal, while the guest functions
// return int. 0x80553402 thus becomes a negative number, which is why checks such as ASSERT_GT(id,
// 0) tell ids from failures.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}
constexpr std::int32_t InvalidArgument = Code(0x80553402);
constexpr std::int32_t NoLibrary = Code(0x80553404);
constexpr std::int32_t NoUser = Code(0x80553405);
constexpr std::int32_t NoRequest = Code(0x80553406);
constexpr std::int32_t Aborted = Code(0x80553409);
constexpr std::int32_t TimedOut = Code(0x8055341b);

// Looks up a function the loaded module exports and casts its address. The cast checks nothing, so
// Fn must agree with the guest function's own signature in argument types and return type.
template <typename Fn>
Fn* Guest(std::int32_t handle, const char* name) {
    const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
    EXPECT_NE(address, 0u) << name;
    return reinterpret_cast<Fn*>(address);
}

// The record a guest thread works on, handed over as a bare pointer, so the order and sizes of its
// fields are a layout shared with the guest function. A read of 0 asks for a send and 1 for a read
// of the body. The tests start status at 1, which is neither success nor an error code, so a call
// that never finished shows.
struct Blocked {
    std::int64_t request;
    std::int32_t read;
    std::int32_t status;
};

// The fixture that owns the link to the guest executable. Its static members are filled once per
// suite and shared by the tests in it, so whatever a test creates in the library lives on until
// the test terminates the library context.
class GuestWebApi2 : public ::Test::LoggedTest {
protected:
    // Runs once for each suite, so the parameterized suite derived from this one goes through it
    // again. A failed assertion leaves handle at -1 or http_ctx at 0.
    static void SetUpTestSuite() {
        auto& environment = NpTest::WebApiGuestEnvironment::Get();
        ASSERT_TRUE(environment.ready);
        vosnet = environment.vosnet;
        settings = environment.settings;
        http = environment.http;
        https = environment.https;

        auto& info = Common::ElfInfo::Instance();
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(ORVANE_NP_WEB_API2_EXE);
        Core::Linker& linker = Core::Linker::Instance();
        handle = linker.LoadHostModule(ORVANE_NP_WEB_API2_EXE);
        ASSERT_GE(handle, 0);
        // Must come before the first guest call, HttpInit below, because that call already runs
        // code of the module and its imports.
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
        http_ctx = G<int()>("HttpInit")();
        ASSERT_GT(http_ctx, 0);
    }

    // Stops at once if the module did not load, so no test calls through an address that was not
    // found. Debug level is needed because tests look for debug lines, and the two settings are
    // put back because tests switch vosNet off or choose another server.
    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        settings->network.vos_net_enabled.value = true;
        UseServer(*http);
    }

    // Ends the base URL with two slashes although the request paths begin with one of their own,
    // so the scripted paths are also reached through the joining of base and path.
    static void UseServer(const WebApiServer& server) {
        settings->network.vosnet_webapi_server.value = server.BaseUrl() + "//";
    }

    template <typename Fn>
    static Fn* G(const char* name) {
        return Guest<Fn>(handle, name);
    }
    // Calls one of the guest's ways to initialize, picked by kind, with the shared HTTP context
    // and a pool of 0x20000 bytes. The result is a library context id or a negative code. The size
    // matters for kinds 2 and 3, which take 32 and 40.
    static std::int32_t Init(int kind, const char* name = nullptr, std::uint64_t size = 0) {
        return G<int(int, int, unsigned long, const char*, unsigned long)>("Init")(
            kind, http_ctx, 0x20000, name, size);
    }
    static std::int32_t CreateUser(std::int32_t lib, std::int32_t user) {
        return G<int(int, int)>("CreateUser")(lib, user);
    }
    // A request on `user_ctx` without content parameter; its id, or the failure in the test.
    static std::int64_t Request(std::int32_t user_ctx, const char* path, const char* method = "GET",
                                int with_param = 0, std::uint64_t length = 0,
                                const char* type = nullptr) {
        const int status =
            G<int(int, const char*, const char*, const char*, int, unsigned long, const char*)>(
                "CreateRequest")(user_ctx, "group", path, method, with_param, length, type);
        EXPECT_EQ(status, 0) << path;
        // The guest keeps the id of the latest request in one slot, so it has to be fetched before
        // another request is made.
        return G<long()>("LastRequest")();
    }
    static std::int32_t Send(std::int64_t request, const char* data = nullptr,
                             std::uint64_t size = 0) {
        return G<int(long, const void*, unsigned long, int)>("Send")(request, data, size, 1);
    }
    static std::int32_t AddHeader(std::int64_t request, const char* name, const char* value) {
        return G<int(long, const char*, const char*)>("AddHeader")(request, name, value);
    }
    // The status the latest send left in the guest; it is -1 when that send has collected no
    // answer.
    static std::int32_t HttpStatus() {
        return G<int()>("HttpStatus")();
    }
    static std::int32_t DeleteRequest(std::int64_t request) {
        return G<int(long)>("DeleteRequest")(request);
    }
    // Lets the guest read in steps of piece bytes until it is done, then copies the collected
    // bytes out of the guest's buffer. The copy matters because the next read reuses that buffer.
    // The result of the reading goes to status, apart from the text.
    static std::string ReadBody(std::int64_t request, std::uint64_t piece, std::int32_t* status) {
        *status = G<int(long, unsigned long)>("ReadAll")(request, piece);
        const auto* body = G<const unsigned char*()>("Body")();
        return std::string(reinterpret_cast<const char*>(body), G<unsigned long()>("BodyLength")());
    }
    // Runs a send (or a read) of `call` on a guest thread.
    static Libraries::Kernel::PthreadT Spawn(Blocked* call) {
        // Created through the emulator's own pthread call, so the entry runs as a guest thread.
        // The thread writes into call, which must therefore stay alive until Join has returned.
        Libraries::Kernel::PthreadT thread = nullptr;
        const auto entry =
            reinterpret_cast<Libraries::Kernel::PthreadEntryFunc>(G<void*(void*)>("BlockedCall"));
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, call), 0);
        return thread;
    }
    // The status in a Blocked record may be read only after this, as the thread writes it before
    // it ends.
    static void Join(Libraries::Kernel::PthreadT thread) {
        ASSERT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
    }
    static std::string Version() {
        // Zeroed, so the text ends in a NUL as long as the version is shorter than the buffer.
        char version[8] = {};
        Libraries::Np::NpCommon::sceNpGetSdkVersion(version);
        return version;
    }

    // Borrowed from the environment that SetUpTestSuite asks for; nothing here frees them.
    static inline VosNetTest::TestServer* vosnet = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline WebApiServer* http = nullptr;
    static inline WebApiServer* https = nullptr;
    // Stays -1 until the module has loaded, which SetUp checks.
    static inline std::int32_t handle = -1;
    static inline std::int32_t http_ctx = 0;
};

TEST_F(GuestWebApi2, LibraryContextsTakeRisingIdsAndCheckTheirRecords) {
    // Counting from first, the ids run: second is +1, named +2, named2 +3, the context made after
    // the refusals +4, and the four large ones +5 to +8. A terminated id leaves a gap and is not
    // filled, and a refused call does not move the counter.
    const std::int32_t first = Init(0);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(LoggedContains("created lib_ctx_id = " + fmt::format("{:#x}", first)));
    const std::int32_t second = Init(1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(G<int(int)>("Terminate")(first), 0);
    EXPECT_EQ(G<int(int)>("Terminate")(first), NoLibrary) << "a second termination";
    const std::int32_t named = Init(2, "orvane", 32);
    EXPECT_EQ(named, second + 1) << "a freed id is not taken again at once";
    const std::int32_t named2 = Init(3, "", 40);
    EXPECT_EQ(named2, named + 1);

    struct Refused {
        int kind;
        std::uint64_t size;
    };
    // Kind 2 has just succeeded with 32 and kind 3 with 40, so the first two rows swap the sizes.
    // Kinds 4 and 5 are refused even with a size that the other kinds accept.
    for (const Refused& refused :
         {Refused{2, 40}, Refused{3, 32}, Refused{4, 32}, Refused{5, 40}}) {
        SCOPED_TRACE(refused.kind);
        EXPECT_EQ(Init(refused.kind, "x", refused.size), InvalidArgument);
    }
    EXPECT_TRUE(LoggedContains("Invalid arguments"));

    // An HTTP context nobody made makes no library context, by any of the four ways.
    const auto init = G<int(int, int, unsigned long, const char*, unsigned long)>("Init");
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        // Each kind gets a size it accepts, so the HTTP context 0x7777 is the sole reason left for
        // the refusal.
        const std::uint64_t size = kind == 3 ? 40 : 32;
        EXPECT_EQ(init(kind, 0x7777, 0x20000, nullptr, size), InvalidArgument);
    }
    EXPECT_TRUE(LoggedContains("Invalid arguments: 0x7777 names no HTTP context"));
    EXPECT_EQ(Init(0), named2 + 1) << "the refusals took no id";
    // Nothing is drawn from the pool, so any size is taken, and kept for the statistics.
    std::vector<std::int32_t> large;
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        // A pool of 2^40 bytes, 1 TiB, would fail if the library tried to allocate it.
        const std::int32_t lib = init(kind, http_ctx, 1ul << 40, nullptr, kind == 3 ? 40 : 32);
        EXPECT_EQ(lib, named2 + 2 + kind);
        large.push_back(lib);
    }
    ASSERT_EQ(G<int(int, int)>("PoolStats")(large[0], 1), 0);
    EXPECT_EQ(G<const std::uint64_t*()>("Stats")()[0], 1ul << 40);
    for (const std::int32_t lib : large) {
        EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
    }

    // Pool statistics: the pool size, then zeros; a null record is fine.
    const auto pool_stats = G<int(int, int)>("PoolStats");
    EXPECT_EQ(pool_stats(second, 1), 0);
    const auto* stats = G<const std::uint64_t*()>("Stats")();
    EXPECT_EQ(stats[0], 0x20000u);
    // The OR of the three is 0 only if each of them is 0.
    EXPECT_EQ(stats[1] | stats[2] | stats[3], 0u);
    EXPECT_EQ(pool_stats(second, 0), 0);
    EXPECT_EQ(pool_stats(first, 1), NoLibrary);

    // first and the large contexts are already gone. named2 + 1 is the context made after the
    // refusals, whose id was compared but not kept.
    for (const std::int32_t lib : {second, named, named2, named2 + 1}) {
        EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
    }
}

TEST_F(GuestWebApi2, UserContextsShareOneNumberAcrossLibraryContexts) {
    const std::int32_t a = Init(0);
    const std::int32_t b = Init(0);
    const std::int32_t in_a = CreateUser(a, Alice);
    ASSERT_GT(in_a, 0);
    // A user context id packs two numbers: the library context id in the upper 16 bits and the
    // user context's own number in the lower 16. Library 5 with number 3 would give 0x50003.
    EXPECT_EQ(in_a >> 16, a);
    const std::int32_t in_b = CreateUser(b, Alice);
    EXPECT_EQ(in_b >> 16, b) << "another library context may hold the same user";
    // The lower half comes from one counter for the whole library, not one per library context, so
    // the second context continues where the first left off.
    EXPECT_EQ(in_b & 0xFFFF, (in_a & 0xFFFF) + 1);
    // The same user twice within one library context is refused, unlike the same user in two of
    // them.
    EXPECT_EQ(CreateUser(a, Alice), Code(0x8055340a));
    EXPECT_TRUE(LoggedContains("User context already exists for user id 1000"));

    struct Refused {
        std::int32_t lib;
        std::int32_t user;
        std::int32_t code;
        const char* line;
    };
    // 0x8000 does not fit the range of library ids and gets a code of its own. -1 passes that
    // range check and fails at the lookup instead, hence NoLibrary. In the third row the library
    // exists, so the user id is what is refused.
    const Refused refused[] = {
        {0x8000, Alice, Code(0x80553403), "Invalid library context id 0x8000"},
        {-1, Alice, NoLibrary, "No library context with id -0x1"},
        {a, -1, InvalidArgument, "Invalid user id"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(CreateUser(r.lib, r.user), r.code);
        EXPECT_TRUE(LoggedContains(r.line));
    }
    EXPECT_FALSE(LoggedContains("called, lib_ctx_id = 0x8000")) << "refused before the call line";

    const auto delete_user = G<int(int)>("DeleteUser");
    // The upper half names library 0x7FFE, which does not exist. The next line uses a library that
    // does exist, with a number not handed out, and so gets as far as NoUser.
    EXPECT_EQ(delete_user(0x7FFE0001), NoLibrary);
    EXPECT_EQ(delete_user((a << 16) | 0xFFFF), NoUser);
    EXPECT_EQ(delete_user(in_a), 0);
    EXPECT_EQ(delete_user(in_a), NoUser);
    EXPECT_GT(CreateUser(a, Alice), 0) << "the user may have one again";

    EXPECT_EQ(G<int(int)>("Terminate")(b), 0);
    // The library context is looked up before the user context, so the answer names the missing
    // library and not the user.
    EXPECT_EQ(delete_user(in_b), NoLibrary) << "gone with its library context";
    EXPECT_EQ(G<int(int)>("Terminate")(a), 0);
}

TEST_F(GuestWebApi2, TwoLibraryContextsNumberTheirUserContextsAtOnce) {
    using namespace Libraries::Np::NpWebApi2;
    // Two library contexts, because the number in the lower half is shared between them while each
    // has its own users. The same 400 user ids can then be used in both without a clash.
    const std::int32_t a = Init(0);
    const std::int32_t b = Init(0);
    constexpr int PerThread = 400;
    std::vector<std::int32_t> ids_a, ids_b;
    std::atomic<bool> go{false};
    const auto make = [&](std::int32_t lib, std::vector<std::int32_t>& ids) {
        // Both threads spin here until go is set, so that their loops overlap instead of the first
        // finishing while the second is still starting.
        while (!go) {
        }
        for (int i = 0; i < PerThread; ++i) {
            // Called directly from host threads, not through the guest executable. Each thread
            // appends only to its own vector, and both are read after the joins.
            ids.push_back(sceNpWebApi2CreateUserContext(lib, 5000 + i));
        }
    };
    std::thread one{make, a, std::ref(ids_a)};
    std::thread two{make, b, std::ref(ids_b)};
    go = true;
    one.join();
    two.join();
    std::set<std::int32_t> numbers;
    for (const auto* ids : {&ids_a, &ids_b}) {
        for (const std::int32_t id : *ids) {
            ASSERT_GT(id, 0);
            // The full ids differ between the two libraries in the upper half anyway, so only the
            // lower half can reveal a number given out twice. 400 from each thread must leave 800
            // distinct values.
            numbers.insert(id & 0xFFFF);
        }
    }
    EXPECT_EQ(numbers.size(), 2u * PerThread) << "no number handed out twice";
    EXPECT_EQ(sceNpWebApi2Terminate(a), 0);
    EXPECT_EQ(sceNpWebApi2Terminate(b), 0);
}

TEST_F(GuestWebApi2, PushObjectsKeepTheirIdsAndCodesAndNothingIsCalled) {
    const std::int32_t lib = Init(0);
    const std::int32_t user = CreateUser(lib, Alice);
    const auto create_handle = G<int(int)>("CreateHandle");
    const auto create_filter =
        G<int(int, int, const char*, unsigned, unsigned long)>("CreateFilter");
    const auto abort_handle = G<int(int, int)>("AbortHandle");
    const auto delete_handle = G<int(int, int)>("DeleteHandle");
    const std::int32_t handle_id = create_handle(lib);
    ASSERT_GT(handle_id, 0);

    // The last argument is the number of filter parameters. Without a service name a label of
    // 0xFFFFFFFF is accepted; with a name, as in the "svc" call further down, it is refused.
    const std::int32_t f1 = create_filter(lib, handle_id, nullptr, 0xFFFFFFFFu, 2);
    ASSERT_GT(f1, 0);
    EXPECT_TRUE(LoggedContains("np_service_name = (null)"));
    EXPECT_TRUE(LoggedContains("filter_param[1].extd_data_key[2].val = key2"));
    EXPECT_TRUE(LoggedContains("filter_param[0].data_type.val = np:service:friendlist:friend"));
    const std::int32_t f2 = create_filter(lib, handle_id, "svc", 7, 1);
    EXPECT_EQ(f2, f1 + 1);
    EXPECT_EQ(create_filter(lib, handle_id, "svc", 0xFFFFFFFFu, 1), InvalidArgument);
    // A filter needs at least one parameter.
    EXPECT_EQ(create_filter(lib, handle_id, nullptr, 0, 0), InvalidArgument);
    EXPECT_EQ(create_filter(lib, 0x7FFFFFF, nullptr, 0, 1), Code(0x8055340d));

    // An aborted handle refuses filters, and the refusal uses up an id.
    const std::int32_t aborted = create_handle(lib);
    EXPECT_EQ(abort_handle(lib, aborted), 0);
    EXPECT_EQ(create_filter(lib, aborted, nullptr, 0, 1), Aborted);
    EXPECT_TRUE(LoggedContains(fmt::format("handle {:#x} was aborted", aborted)));
    // f2 was followed by three refusals that took no id and then by the one on the aborted handle,
    // which took f2 + 1. The next filter therefore gets f2 + 2.
    EXPECT_EQ(create_filter(lib, handle_id, nullptr, 0, 1), f2 + 2);

    // A handle timeout counts from the last filter creation and strikes at a sweep.
    const std::int32_t timed = create_handle(lib);
    EXPECT_EQ(G<int(int, int, unsigned)>("SetHandleTimeout")(lib, timed, 1), 0);
    // Accepted although the timeout is already set, since no sweep has run yet. The same call
    // after the sweep gets the timeout code.
    EXPECT_GT(create_filter(lib, timed, nullptr, 0, 1), 0);
    std::this_thread::sleep_for(3ms);
    G<void()>("CheckTimeout")();
    EXPECT_EQ(create_filter(lib, timed, nullptr, 0, 1), TimedOut);
    EXPECT_TRUE(LoggedContains(fmt::format("handle {:#x} has timed out", timed)));

    // An aborted handle still exists until it is deleted; after that the id is unknown.
    EXPECT_EQ(delete_handle(lib, aborted), 0);
    EXPECT_EQ(delete_handle(lib, aborted), Code(0x8055340d));
    EXPECT_TRUE(LoggedContains(fmt::format("No handle with id {:#x}", aborted)));

    // Callbacks of both kinds: a deleted filter keeps its callbacks but takes no more.
    const auto reg = G<int(int, int, int, int)>("Register");
    const auto unreg = G<int(int, int, int)>("Unregister");
    const std::int32_t cb = reg(user, f1, 0, 0);
    const std::int32_t ctx_cb = reg(user, f1, 1, 0);
    ASSERT_GT(cb, 0);
    ASSERT_GT(ctx_cb, 0);
    EXPECT_EQ(reg(user, f1, 0, 1), InvalidArgument);
    EXPECT_EQ(G<int(int, int)>("DeleteFilter")(lib, f1), 0);
    EXPECT_EQ(G<int(int, int)>("DeleteFilter")(lib, f1), Code(0x8055340b));
    EXPECT_EQ(reg(user, f1, 0, 0), Code(0x8055340b));
    // The filter is already deleted here, yet its callback can still be unregistered, exactly
    // once.
    EXPECT_EQ(unreg(user, cb, 0), 0);
    EXPECT_EQ(unreg(user, cb, 0), Code(0x8055340c));
    EXPECT_TRUE(LoggedContains(fmt::format("No push event callback with id {:#x}", cb)));
    EXPECT_EQ(unreg(user, cb + 1000, 1), Code(0x8055340c));
    EXPECT_TRUE(LoggedContains("No push event push context callback with id"));

    // Push contexts: the counter in the first 8 bytes, zeros after.
    const auto create_push = G<int(int, int)>("CreatePushContext");
    ASSERT_EQ(create_push(user, 0), 0);
    // Points into a buffer in the guest that the next creation fills again. The first number is
    // therefore copied out before the second context is made, and the second is read through the
    // same pointer.
    const auto* id = G<const std::uint8_t*()>("PushId")();
    std::uint64_t first = 0;
    std::memcpy(&first, id, 8);
    EXPECT_GT(first, 0u);
    // The record is 37 bytes long, so indexes 8 to 36 are what remains after the counter.
    for (int i = 8; i < 37; ++i) {
        EXPECT_EQ(id[i], 0) << i;
    }
    ASSERT_EQ(create_push(user, 0), 0);
    std::uint64_t second = 0;
    std::memcpy(&second, id, 8);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(create_push(user, 1), InvalidArgument);
    const auto start = G<int(int, long)>("StartPushContext");
    const auto remove = G<int(int, long)>("DeletePushContext");
    EXPECT_EQ(start(user, static_cast<long>(first)), 0);
    // 0x7777777 is 125269879 in decimal, the form in which the log line shows a push context id;
    // the handle and callback ids above appear in hex.
    EXPECT_EQ(start(user, 0x7777777), Code(0x8055341c));
    EXPECT_TRUE(LoggedContains("No push context with id 125269879"));
    EXPECT_EQ(remove(user, static_cast<long>(first)), 0);
    EXPECT_EQ(remove(user, static_cast<long>(first)), Code(0x8055341c));

    // The library's NP callback runs and changes nothing.
    EXPECT_EQ(Libraries::Np::NpManager::sceNpCheckCallback(), 0);
    // Counts the runs of the callbacks registered above; registering, starting a push context and
    // the NP callback check must all leave it at 0.
    EXPECT_EQ(G<int()>("Called")(), 0);
    EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
    // Terminating the library context makes its id unknown to the push calls as well.
    EXPECT_EQ(create_handle(lib), NoLibrary);
}

TEST_F(GuestWebApi2, EveryRowIsRegisteredUnderItsLibraryAndStubsAnswer0) {
    const auto& sym = Core::Linker::Instance().GetHLESymbols();
    const char* named[] = {"sceNpWebApi2AbortRequest",
                           "sceNpWebApi2AddHttpRequestHeader",
                           "sceNpWebApi2AddMultipartPart",
                           "sceNpWebApi2AddWebTraceTag",
                           "sceNpWebApi2CheckTimeout",
                           "sceNpWebApi2CreateMultipartRequest",
                           "sceNpWebApi2CreateRequest",
                           "sceNpWebApi2CreateUserContext",
                           "sceNpWebApi2DeleteRequest",
                           "sceNpWebApi2DeleteUserContext",
                           "sceNpWebApi2GetHttpResponseHeaderValue",
                           "sceNpWebApi2GetHttpResponseHeaderValueLength",
                           "sceNpWebApi2GetMemoryPoolStats",
                           "sceNpWebApi2Initialize",
                           "sceNpWebApi2InitializeForPresence",
                           "sceNpWebApi2IntCreateRequest",
                           "sceNpWebApi2IntInitialize",
                           "sceNpWebApi2IntInitialize2",
                           "sceNpWebApi2IntPushEventCreateCtxIndFilter",
                           "sceNpWebApi2PushEventAbortHandle",
                           "sceNpWebApi2PushEventCreateFilter",
                           "sceNpWebApi2PushEventCreateHandle",
                           "sceNpWebApi2PushEventCreatePushContext",
                           "sceNpWebApi2PushEventDeleteFilter",
                           "sceNpWebApi2PushEventDeleteHandle",
                           "sceNpWebApi2PushEventDeletePushContext",
                           "sceNpWebApi2PushEventRegisterCallback",
                           "sceNpWebApi2PushEventRegisterPushContextCallback",
                           "sceNpWebApi2PushEventSetHandleTimeout",
                           "sceNpWebApi2PushEventStartPushContextCallback",
                           "sceNpWebApi2PushEventUnregisterCallback",
                           "sceNpWebApi2PushEventUnregisterPushContextCallback",
                           "sceNpWebApi2ReadData",
                           "sceNpWebApi2SendMultipartRequest",
                           "sceNpWebApi2SendRequest",
                           "sceNpWebApi2SetMultipartContentType",
                           "sceNpWebApi2SetRequestTimeout",
                           "sceNpWebApi2Terminate",
                           "Func_A9A31C5F6FBA6620"};
    // Symbols are found by NID together with library and module name, so a row registered under a
    // wrong library is not found here.
    for (const char* name : named) {
        SCOPED_TRACE(name);
        EXPECT_NE(
            sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpWebApi2", "libSceNpWebApi2"),
            nullptr);
    }
    EXPECT_EQ(Core::AeroLib::NidFromName("sceNpWebApi2CheckTimeout"), "3Tt9zL3tkoc");
    // These three belong to a second library inside the same module. They must be found there and
    // must not also appear under the plain library name.
    for (const char* nid : {"A9IoYzANK3M", "lylvdXiq1UE", "4N85o28Ifbk"}) {
        SCOPED_TRACE(nid);
        EXPECT_NE(sym.FindSymbol(nid, "libSceNpWebApi2AsyncRestricted", "libSceNpWebApi2"),
                  nullptr);
        EXPECT_EQ(sym.FindSymbol(nid, "libSceNpWebApi2", "libSceNpWebApi2"), nullptr);
    }
    // The hex digits in a Func_ name turn into the NID, so an export without a known name can be
    // looked up the same way as a named one.
    EXPECT_EQ(Core::AeroLib::NidFromName("Func_03D22863300D2B73"), "A9IoYzANK3M");

    EXPECT_EQ(G<int()>("Stubs")(), 0);
    // The return value alone does not show that the calls reached the library; the eight log lines
    // do.
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 8u);
    EXPECT_TRUE(LoggedContains("Func_E0DF39A36F087DB9: (STUBBED) called"));
}

// Gives each test a fresh library context with a user context for Alice, and runs it once per
// scheme. The servers outlive the tests, so what one test recorded or left hanging has to be
// cleared for the next.
class GuestWebApi2Requests : public GuestWebApi2,
                             public ::testing::WithParamInterface<WebApiServer::Scheme> {
protected:
    void SetUp() override {
        GuestWebApi2::SetUp();
        server = GetParam() == WebApiServer::Scheme::Https ? https : http;
        // Comes after the base setup, which has just chosen the HTTP server.
        UseServer(*server);
        // The servers are shared, so without this the request index 0 in a test could be one left
        // by an earlier test.
        server->ClearRequests();
        lib = Init(0);
        ASSERT_GT(lib, 0);
        user = CreateUser(lib, Alice);
        ASSERT_GT(user, 0);
    }
    void TearDown() override {
        // Lets go of replies still held, also when a test stopped halfway, before the library
        // context is torn down.
        server->ReleaseHeld();
        EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
        GuestWebApi2::TearDown();
    }
    WebApiServer* server = nullptr;
    std::int32_t lib = 0;
    std::int32_t user = 0;
};

TEST_P(GuestWebApi2Requests, ARequestCarriesTheTokenAndAnswersStatusHeadersAndBody) {
    WebApiReply reply;
    reply.headers = {{"X-Orvane-State", "close"}};
    reply.body = std::string(3000, 'q') + "{\"done\":true}";
    server->Script("GET", "/v1/users/me/profile", reply);

    const std::int64_t request = Request(user, "/v1/users/me/profile");
    // A request id carries the user context id in its upper 32 bits, and that in turn carries the
    // library id. One request id is thus enough to find all three levels.
    EXPECT_EQ(request >> 32, user);
    EXPECT_EQ(AddHeader(request, "X-Game", "quillon"), 0);
    // Reserved names are matched without regard to case. The call still returns 0 but drops the
    // field, which the single Authorization header on the server side confirms later on.
    EXPECT_EQ(AddHeader(request, "AUTHORIZATION", "Bearer not-this-one"), 0);
    EXPECT_TRUE(
        LoggedContains("This is not an internal context, skipping field name AUTHORIZATION"));
    // Also answered with 0 and dropped; the User-Agent the server sees begins with the library's
    // own text.
    EXPECT_EQ(AddHeader(request, "user-agent", "no"), 0);
    EXPECT_EQ(G<int(long, const char*)>("AddTrace")(request, "abc"), 0);
    EXPECT_EQ(Send(request), 0);
    EXPECT_EQ(HttpStatus(), 200);

    const auto value = G<int(long, const char*, unsigned long)>("HeaderValue");
    EXPECT_EQ(value(request, "x-orvane-state", 4), 0);
    // The guest's buffer holds Z where nothing was written. With room for 4 bytes only "clos" is
    // copied, so the fifth byte is still Z. With 16 the whole value and its NUL fit.
    EXPECT_EQ(std::string(G<const char*()>("Value")(), 5), "closZ") << "4 bytes, no NUL";
    EXPECT_EQ(value(request, "X-Orvane-State", 16), 0);
    EXPECT_STREQ(G<const char*()>("Value")(), "close");
    const auto length = G<int(long, const char*, int)>("HeaderLength");
    EXPECT_EQ(length(request, "x-orvane-state", 0), 0);
    // The length of "close" without the NUL, so a caller needs a buffer one byte larger to get a
    // terminated string.
    EXPECT_EQ(G<unsigned long()>("ValueLength")(), 5u);
    EXPECT_EQ(length(request, "x-orvane-state", 1), InvalidArgument);
    // An absent header is reported with a code from another range than the 0x8055 codes of this
    // library.
    EXPECT_EQ(value(request, "x-absent", 16), Code(0x80432025));

    std::int32_t status = -1;
    // The body is 3000 + 13 = 3013 bytes, so steps of 1000 need at least four reads, the last of
    // them short.
    EXPECT_EQ(ReadBody(request, 1000, &status), reply.body);
    EXPECT_EQ(status, 0);
    // Once the request has been sent its headers can no longer change.
    EXPECT_EQ(AddHeader(request, "X-Late", "1"), Code(0x8055341a));

    const auto seen = server->WaitForRequest(0, 2s);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->authorized);
    EXPECT_EQ(seen->HeaderCount("Authorization"), 1u);
    EXPECT_EQ(seen->Header("Authorization"), "Bearer " + vosnet->BearerTokenOf("alice"));
    EXPECT_EQ(seen->Header("X-Game"), "quillon");
    EXPECT_EQ(seen->Header("X-Psn-WebTrace-Tag"), "abc");
    EXPECT_EQ(seen->Header("User-Agent").rfind("NpWebApi2/" + Version() + " libhttp/", 0), 0u)
        << seen->Header("User-Agent");
    EXPECT_FALSE(LoggedContains(vosnet->BearerTokenOf("alice"))) << "the token is never logged";

    EXPECT_EQ(DeleteRequest(request), 0);
    EXPECT_EQ(DeleteRequest(request), NoRequest);
    EXPECT_EQ(Send(request), NoRequest);
}

TEST_P(GuestWebApi2Requests, ContentLengthsAndErrorStatuses) {
    WebApiReply created;
    // A status of 201 shows that the send returns 0 for a success other than 200 and that the real
    // status is passed on.
    created.status = 201;
    server->Script("POST", "/v1/echo", created);
    // Only the announced 3 of 10 bytes go out, in one send that collects the answer.
    const std::int64_t three = Request(user, "/v1/echo", "POST", 1, 3, "application/json");
    EXPECT_EQ(Send(three, "abcdefghij", 10), 0);
    EXPECT_EQ(HttpStatus(), 201);
    auto seen = server->WaitForRequest(0, 2s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, "abc");
    EXPECT_EQ(seen->Header("Content-Type"), "application/json");
    EXPECT_EQ(Send(three, "x", 1), 0) << "nothing more handed over; the answer again";
    EXPECT_EQ(HttpStatus(), 201);
    // The repeated send was answered from the finished request and put nothing on the wire.
    EXPECT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(DeleteRequest(three), 0);
    // Without a content length every send is the empty send, refused after the first.
    const std::int64_t empty = Request(user, "/v1/echo", "POST");
    EXPECT_EQ(Send(empty, "ignored", 7), 0);
    // Index 1, because the repeated send above added no request of its own.
    EXPECT_EQ(server->WaitForRequest(1, 2s)->body, "") << "no length, no body";
    EXPECT_EQ(Send(empty), Code(0x80431066));
    EXPECT_EQ(DeleteRequest(empty), 0);

    // A body in two pieces: the first starts the request, the second is refused.
    const std::int64_t four = Request(user, "/v1/echo", "POST", 1, 4, "text/plain");
    // Content-Length announces 4 bytes and 2 are handed over, so the request is begun but its
    // answer cannot be collected yet. That is why the status reads -1 here and not a code from the
    // server.
    EXPECT_EQ(Send(four, "ab", 2), 0);
    EXPECT_EQ(HttpStatus(), -1) << "nothing collected yet";
    EXPECT_EQ(Send(four, "cd", 2), Code(0x80431066));
    EXPECT_TRUE(LoggedContains("Failed to send request, error = 0x80431066"));
    EXPECT_EQ(DeleteRequest(four), 0);

    // 404 from an unscripted path.
    const std::int64_t missing = Request(user, "/v1/missing");
    // An HTTP error status is carried in the low bits of the result: 0x194 is 404.
    EXPECT_EQ(Send(missing), Code(0x82F00194));
    EXPECT_EQ(HttpStatus(), 404);
    EXPECT_EQ(DeleteRequest(missing), 0);

    // A length without a type, and bad texts, are refused at the entry.
    const auto create =
        G<int(int, const char*, const char*, const char*, int, unsigned long, const char*)>(
            "CreateRequest");
    EXPECT_EQ(create(user, "group", "/p", "POST", 1, 5, nullptr), Code(0x80553408));
    EXPECT_EQ(create(user, nullptr, "/p", "GET", 0, 0, nullptr), InvalidArgument);
    const std::string group62(62, 'g');
    const std::string group63(63, 'g');
    // 62 characters are the longest group name accepted; one more gets its own code and not the
    // general invalid argument.
    EXPECT_EQ(create(user, group62.c_str(), "/p", "GET", 0, 0, nullptr), 0);
    EXPECT_EQ(DeleteRequest(G<long()>("LastRequest")()), 0);
    EXPECT_EQ(create(user, group63.c_str(), "/p", "GET", 0, 0, nullptr), Code(0x80553416));
    // The request is made, but its id is never told to the caller, so it cannot be deleted by id
    // and goes with the library context in TearDown.
    EXPECT_EQ(create(user, "group", "/p", "GET", 2, 0, nullptr), 0) << "no id pointer";
    // The user context of this test was the last one made, so the next number is not in use yet,
    // while the library half of the id is still valid.
    EXPECT_EQ(create(user + 1, "group", "/p", "GET", 0, 0, nullptr), NoUser);
}

TEST_P(GuestWebApi2Requests, OfflineAbortMultipartAndNoToken) {
    settings->network.vos_net_enabled.value = false;
    const std::int64_t offline = Request(user, "/v1/x");
    EXPECT_EQ(Send(offline), Code(0x80553407));
    EXPECT_TRUE(LoggedContains("Cannot send request, you are not signed in to vosNet"));
    // The failed attempt counts as a send, so the headers are closed from here on.
    EXPECT_EQ(AddHeader(offline, "X-After", "1"), Code(0x8055341a));
    settings->network.vos_net_enabled.value = true;

    const std::int64_t idle = Request(user, "/v1/x");
    // Aborting works before anything was sent. The state lasts: a later send fails with it, and a
    // second abort is accepted without complaint.
    EXPECT_EQ(G<int(long)>("Abort")(idle), 0);
    EXPECT_EQ(Send(idle), Aborted);
    EXPECT_TRUE(LoggedContains("Request aborted"));
    EXPECT_EQ(G<int(long)>("Abort")(idle), 0);

    const auto multipart = G<int(int, const char*, const char*, const char*)>("CreateMultipart");
    ASSERT_EQ(multipart(user, "group", "/v1/parts", "POST"), 0);
    const std::int64_t parts = G<long()>("LastRequest")();
    // The plain send refuses a multipart request.
    EXPECT_EQ(Send(parts), Code(0x80553414));
    EXPECT_EQ(AddHeader(parts, "X-Still", "1"), 0) << "part 0 leaves the request unsent";
    const auto send_part = G<int(long, int, const void*, unsigned long)>("SendMultipart");
    // Part numbers start at 1, so 0 is refused by this library itself, while part 1 gets through
    // to the HTTP library.
    EXPECT_EQ(send_part(parts, 0, "x", 1), InvalidArgument);
    EXPECT_EQ(send_part(parts, 1, "x", 1), Code(0x80431065))
        << "the HTTP library's answer for a request never started";
    EXPECT_TRUE(server->Requests().empty()) << "a multipart request never starts";

    // Bob has no session: no token, no Authorization header, and the server refuses.
    server->Script("GET", "/v1/me", WebApiReply());
    const std::int32_t bob = CreateUser(lib, Bob);
    const std::int64_t anonymous = Request(bob, "/v1/me");
    // 0x191 is 401. The request is sent even though no token could be added, and the server's
    // refusal comes back as the result.
    EXPECT_EQ(Send(anonymous), Code(0x82F00191));
    EXPECT_TRUE(LoggedContains("Failed to add Authorization request header"));
    // Index 0 again, because none of the earlier requests in this test reached the server.
    const auto seen = server->WaitForRequest(0, 2s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->HeaderCount("Authorization"), 0u);
}

TEST_P(GuestWebApi2Requests, InternalContextsMayAddReservedHeadersAndHideSecrets) {
    // Kind 2 with a name makes an internal context. Alice may have a user context here too, as the
    // fixture's one is in another library context.
    const std::int32_t internal = Init(2, "orvane", 32);
    const std::int32_t in_user = CreateUser(internal, Alice);
    server->Script("GET", "/v1/internal", WebApiReply());
    const std::int64_t request = Request(in_user, "/v1/internal");
    // The same kind of reserved name that an ordinary context drops is sent on from here, as the
    // server's copy shows.
    EXPECT_EQ(AddHeader(request, "Content-Type", "text/x-orvane"), 0);
    EXPECT_EQ(AddHeader(request, "Cookie", "session=the-secret-cookie"), 0);
    EXPECT_EQ(Send(request), 0);
    const auto seen = server->WaitForRequest(0, 2s);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Header("Content-Type"), "text/x-orvane");
    EXPECT_EQ(seen->Header("Cookie"), "session=the-secret-cookie");
    // The name given at initialization appears in parentheses after the version.
    EXPECT_EQ(seen->Header("User-Agent").rfind("NpWebApi2/" + Version() + " (orvane) ", 0), 0u)
        << seen->Header("User-Agent");
    // The value goes out in full but is replaced in the log, where the field name remains.
    EXPECT_FALSE(LoggedContains("the-secret-cookie"));
    EXPECT_TRUE(LoggedContains("field_name = Cookie, field_value = (hidden)"));
    // The fixture terminates only its own library context, so this one is ended here.
    EXPECT_EQ(G<int(int)>("Terminate")(internal), 0);
}

TEST_P(GuestWebApi2Requests, ATimeoutStrikesAtASweep) {
    WebApiReply held;
    held.held = true;
    server->Script("GET", "/v1/slow", held);
    Blocked call{Request(user, "/v1/slow"), 0, 1};
    EXPECT_EQ(G<int(long, unsigned)>("SetTimeout")(call.request, 100'000), 0);
    const auto thread = Spawn(&call);
    // Waits until the server is holding the reply, so the send is known to be blocked before the
    // sweeps begin.
    ASSERT_TRUE(::Test::WaitUntil([&] { return server->HeldCount() == 1; }));
    std::atomic<bool> done{false};
    // A timeout takes effect only when somebody sweeps, and this thread is about to block in Join.
    // Another thread therefore has to keep sweeping until the send has come back.
    std::thread sweeper{[&] {
        while (!done) {
            G<void()>("CheckTimeout")();
            std::this_thread::sleep_for(2ms);
        }
    }};
    Join(thread);
    // Set only after the join: stopping the sweeps earlier could leave the send blocked for good.
    // The sweeper is joined next because it refers to done.
    done = true;
    sweeper.join();
    EXPECT_EQ(call.status, TimedOut);
    EXPECT_TRUE(LoggedContains("Request timed out"));
    EXPECT_EQ(Send(call.request), TimedOut) << "final";
}

TEST_P(GuestWebApi2Requests, TeardownWaitsForBlockedCalls) {
    WebApiReply held;
    held.held = true;
    server->Script("GET", "/v1/slow", held);
    // Puts a send and a read of the same request on two guest threads and returns once both are
    // under way. The send goes first, and the server holding its reply proves it has arrived. For
    // the read, the log line with its request id shows that it has entered the library.
    const auto block = [&](std::int32_t on_user, Blocked& send, Blocked& read) {
        send = {Request(on_user, "/v1/slow"), 0, 1};
        // The same request id, with read set to 1, so the guest thread reads instead of sending.
        read = {send.request, 1, 1};
        const auto sender = Spawn(&send);
        EXPECT_TRUE(::Test::WaitUntil([&] { return server->HeldCount() == 1; }));
        const auto reader = Spawn(&read);
        EXPECT_TRUE(::Test::WaitUntil([&] {
            return LoggedContains(fmt::format("request_id = {:#x}, size = 0x10", read.request));
        }));
        return std::make_pair(sender, reader);
    };

    // The user context goes while a send and a read wait on its request.
    Blocked send{}, read{};
    auto [sender, reader] = block(user, send, read);
    // Called while both threads are inside the library on a request that this deletion removes.
    // They must be woken with the abort code, and the deletion must not pull the request away
    // under them.
    EXPECT_EQ(G<int(int)>("DeleteUser")(user), 0);
    Join(sender);
    Join(reader);
    EXPECT_EQ(send.status, Aborted);
    EXPECT_EQ(read.status, Aborted);
    // The request id still holds its user context id, which is now unknown; the library context
    // lives on, so the answer is NoUser.
    EXPECT_EQ(Send(send.request), NoUser);
    server->ReleaseHeld();
    // The count has to fall to 0 first. Otherwise the wait for 1 in the next block would be met by
    // the old reply before the new send has arrived.
    ASSERT_TRUE(::Test::WaitUntil([&] { return server->HeldCount() == 0; }));

    // The library context goes likewise.
    const std::int32_t other = Init(0);
    const std::int32_t other_user = CreateUser(other, Alice);
    auto [sender2, reader2] = block(other_user, send, read);
    EXPECT_EQ(G<int(int)>("Terminate")(other), 0);
    Join(sender2);
    Join(reader2);
    EXPECT_EQ(send.status, Aborted);
    EXPECT_EQ(read.status, Aborted);
    // Now the outermost level is gone, and the lookup stops there.
    EXPECT_EQ(Send(send.request), NoLibrary);
}

TEST_P(GuestWebApi2Requests, ManyRoundTripsWithLargeBodies) {
    WebApiReply big;
    big.body.resize(64 * 1024);
    for (std::size_t i = 0; i < big.body.size(); ++i) {
        // The pattern repeats every 26 letters, and 16384 leaves a remainder of 4 when divided by
        // 26. Each piece therefore begins at a different letter, and swapped or repeated pieces
        // show up in the comparison.
        big.body[i] = static_cast<char>('a' + i % 26);
    }
    server->Script("GET", "/v1/big", big);
    for (int i = 0; i < 3; ++i) {
        // The 65536 bytes are read in steps of 16384, at least four reads each time. Running it
        // three times shows that one round leaves nothing behind that disturbs the next.
        EXPECT_EQ(G<int(int, const char*, unsigned long)>("RoundTrip")(user, "/v1/big", 16384), 0);
        ASSERT_EQ(G<unsigned long()>("BodyLength")(), big.body.size());
    }
    const auto* body = G<const unsigned char*()>("Body")();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), big.body.size()), big.body);
}

INSTANTIATE_TEST_SUITE_P(Schemes, GuestWebApi2Requests,
                         ::testing::Values(WebApiServer::Scheme::Http, WebApiServer::Scheme::Https),
                         [](const auto& info) {
                             // Becomes the ending of the test names, so a failure tells which
                             // scheme it happened with.
                             return info.param == WebApiServer::Scheme::Https ? "Https" : "Http";
                         });

TEST_F(GuestWebApi2, AServerTheTrustedCasDoNotVouchForFailsTheRequest) {
    ::Test::TempDir other_certs;
    // This server gets certificates from a directory of its own, unknown to the CAs the library
    // trusts. The directory is declared first and so is removed only after the server is gone.
    WebApiServer stranger(WebApiServer::Scheme::Https, other_certs.path());
    ASSERT_TRUE(stranger.Start());
    stranger.Script("GET", "/v1/x", WebApiReply());
    UseServer(stranger);
    const std::int32_t lib = Init(0);
    const std::int32_t user = CreateUser(lib, Alice);
    const std::int64_t request = Request(user, "/v1/x");
    const std::int32_t result = Send(request);
    // Only the upper half is compared: the failure must come from the 0x8043 range of the HTTP
    // library, whichever code in it that is. Masking turns 0x80431065, for example, into
    // 0x80430000.
    EXPECT_EQ(static_cast<std::uint32_t>(result) & 0xFFFF0000u, 0x80430000u) << std::hex << result;
    // The connection fails in the TLS handshake, before a request with its token could be sent.
    EXPECT_TRUE(stranger.Requests().empty());
    EXPECT_EQ(G<int(int)>("Terminate")(lib), 0);
}

// The test server's reading of multipart bodies, which the invitation tests rely on.
TEST(WebApiTestServer, SplitsMultipartBodiesByTheirBoundary) {
    // The first part has two headers and a body, the second an empty header value and an empty
    // body. The line end before each boundary belongs to the boundary, so the first body is just
    // {"a":1}.
    const std::string two = "--b0\r\nContent-Type: application/json\r\nContent-Description: "
                            "session-request\r\n\r\n{\"a\":1}\r\n--b0\r\nX-Empty:\r\n\r\n\r\n"
                            "--b0--\r\n";
    // The boundary is quoted here and bare in the cases below; both forms are valid in a
    // Content-Type.
    const auto parts = VosNetTest::ParseMultipart("multipart/mixed; boundary=\"b0\"", two);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    // Header names are stored in lower case, so lookups must use that form.
    EXPECT_EQ(parts->at(0).headers.at("content-type"), "application/json");
    EXPECT_EQ(parts->at(0).headers.at("content-description"), "session-request");
    EXPECT_EQ(parts->at(0).body, "{\"a\":1}");
    EXPECT_EQ(parts->at(1).headers.at("x-empty"), "");
    EXPECT_EQ(parts->at(1).body, "");

    struct Bad {
        const char* type;
        std::string body;
    };
    // In order: no boundary given, a type that is not multipart, no closing boundary, text ahead
    // of the first boundary, and a header line without a colon. The first two reuse the good body,
    // so the type alone decides.
    const Bad bad[] = {
        {"multipart/mixed", two},
        {"application/json; boundary=b0", two},
        {"multipart/mixed; boundary=b0", "--b0\r\n\r\nno end"},
        {"multipart/mixed; boundary=b0", "preamble--b0\r\n\r\nx\r\n--b0--"},
        {"multipart/mixed; boundary=b0", "--b0\r\nno colon\r\n\r\nx\r\n--b0--"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.type + std::string(" ") + b.body);
        EXPECT_FALSE(VosNetTest::ParseMultipart(b.type, b.body));
    }
}

} // namespace
