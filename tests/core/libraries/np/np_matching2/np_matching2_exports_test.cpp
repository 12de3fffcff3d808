// The matchmaking exports called from host code with no online client bound and no dispatcher
// thread (events are read from the queue): registration of the 58 NIDs, the initialisation
// gate, parameter checks in their order, request ids, requests refused for want of a client,
// the answers from the room cache, connection status and context start and stop.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"

namespace NpMatching2ExportsFile {

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;

// These literals have the top bit set and so have unsigned type, while the exports return a signed
// 32-bit code. The cast gives the negative value the comparisons need.
constexpr std::int32_t NotInit = static_cast<std::int32_t>(0x80550C03);
constexpr std::int32_t BadArg = static_cast<std::int32_t>(0x80550C0A);
constexpr std::int32_t NoCtx = static_cast<std::int32_t>(0x80550C0B);

// The first test looks up each of these distinct names and also requires the table to hold 58
// entries. Together the two checks leave no room for an unlisted export, so adding one means
// changing both this list and that number.
const char* const AllExports[] = {
    "sceNpMatching2Initialize",
    "sceNpMatching2Terminate",
    "sceNpMatching2CreateContext",
    "sceNpMatching2CreateContextA",
    "sceNpMatching2CreateJoinRoomA",
    "sceNpMatching2CreateJoinRoom",
    "sceNpMatching2JoinRoom",
    "sceNpMatching2RegisterContextCallback",
    "sceNpMatching2RegisterLobbyEventCallback",
    "sceNpMatching2RegisterRoomEventCallback",
    "sceNpMatching2RegisterSignalingCallback",
    "sceNpMatching2ContextStart",
    "sceNpMatching2ContextStop",
    "sceNpMatching2GetServerId",
    "sceNpMatching2GetWorldInfoList",
    "sceNpMatching2LeaveRoom",
    "sceNpMatching2SetDefaultRequestOptParam",
    "sceNpMatching2SearchRoom",
    "sceNpMatching2SendRoomMessage",
    "sceNpMatching2SetUserInfo",
    "sceNpMatching2SetRoomDataExternal",
    "sceNpMatching2SetRoomDataInternal",
    "sceNpMatching2SignalingGetConnectionStatus",
    "sceNpMatching2AbortContextStart",
    "sceNpMatching2DestroyContext",
    "sceNpMatching2RegisterLobbyMessageCallback",
    "sceNpMatching2RegisterRoomMessageCallback",
    "sceNpMatching2GetMemoryInfo",
    "sceNpMatching2GetSslMemoryInfo",
    "sceNpMatching2GetRoomMemberIdListLocal",
    "sceNpMatching2GetRoomPasswordLocal",
    "sceNpMatching2GetSignalingOptParamLocal",
    "sceNpMatching2GetLobbyInfoList",
    "sceNpMatching2GetLobbyMemberDataInternal",
    "sceNpMatching2GetLobbyMemberDataInternalList",
    "sceNpMatching2GetRoomDataExternalList",
    "sceNpMatching2GetRoomDataInternal",
    "sceNpMatching2GetRoomMemberDataExternalList",
    "sceNpMatching2GetRoomMemberDataInternal",
    "sceNpMatching2GetUserInfoListA",
    "sceNpMatching2GetUserInfoList",
    "sceNpMatching2GrantRoomOwner",
    "sceNpMatching2JoinLobby",
    "sceNpMatching2JoinRoomA",
    "sceNpMatching2KickoutRoomMember",
    "sceNpMatching2LeaveLobby",
    "sceNpMatching2SendLobbyChatMessage",
    "sceNpMatching2SendRoomChatMessage",
    "sceNpMatching2SetLobbyMemberDataInternal",
    "sceNpMatching2SetRoomMemberDataInternal",
    "sceNpMatching2SetSignalingOptParam",
    "sceNpMatching2SignalingGetPeerNetInfo",
    "sceNpMatching2SignalingGetPingInfo",
    "sceNpMatching2SignalingCancelPeerNetInfo",
    "sceNpMatching2SignalingGetConnectionInfoA",
    "sceNpMatching2SignalingGetConnectionInfo",
    "sceNpMatching2SignalingGetLocalNetInfo",
    "sceNpMatching2SignalingGetPeerNetInfoResult",
};

// Empties the dispatcher's queue by swapping it with a local vector under the queue's mutex. The
// caller then inspects its own copy without the lock, and the next call sees just the events
// queued since. It serves both to read results and to throw away leftovers between tests.
std::vector<Matching2Event> TakeQueue() {
    Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::lock_guard lock{d.queueMutex};
    std::vector<Matching2Event> events;
    events.swap(d.queue);
    return events;
}

// Fills a valid record except for the size, which the caller picks to probe the size check. The
// SSL pool size is set even for the 40-byte form, so a test can see whether it gets looked at.
OrbisNpMatching2InitializeParam InitParam(std::uint64_t size) {
    OrbisNpMatching2InitializeParam param{};
    param.poolSize = 0x10000;
    param.stackSize = 0x4000;
    param.size = size;
    param.sslPoolSize = 0x2000;
    return param;
}

// The two callbacks do nothing because no dispatcher runs them here. Their distinct addresses let
// a test tell which one was recorded in an event.
void OnRequest(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {}
void OnOnce(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {}

// The handler is one instance shared by the whole process, so an initialised library, its contexts
// and its queue would outlive a test. The fixture therefore cleans up on both sides of each test.
class Matching2ExportsTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Each test gets a new settings object with both network switches on, so a test that turns
        // one off doesn't affect the next.
        settings = std::make_shared<EmulatorSettingsImpl>();
        settings->network.connected_to_network.value = true;
        settings->network.vos_net_enabled.value = true;
        EmulatorSettingsImpl::SetInstance(settings);
        // Terminate returns an error when nothing is initialised, hence the check first. The queue
        // is emptied afterwards so that events left over from before or during termination are
        // dropped as well.
        if (IsInitialized()) {
            sceNpMatching2Terminate();
        }
        TakeQueue();
    }
    void TearDown() override {
        if (IsInitialized()) {
            sceNpMatching2Terminate();
        }
        TakeQueue();
        // The base class was set up first, so it is torn down last, after the library has been
        // terminated.
        LoggedTest::TearDown();
    }
    // Initialised without a dispatcher thread (it counts as running already), so events stay
    // in the queue and no guest thread is made in this host test.
    static void Initialize() {
        const auto param = InitParam(40);
        Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
        d.running = true;
        // The assertion returns from a void function, so this helper is for tests that take
        // initialisation for granted. Tests that need the return code use the sized helper below.
        ASSERT_EQ(sceNpMatching2Initialize(&param), 0);
        d.running = false;
    }
    static std::int32_t InitializeSized(std::uint64_t size) {
        const auto param = InitParam(size);
        Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
        // The exchange remembers the earlier flag and the code restores that value, because this
        // helper is also called while the library is already initialised. With the flag set during
        // the call no thread is started.
        const bool was = d.running.exchange(true);
        const std::int32_t rc = sceNpMatching2Initialize(&param);
        d.running = was;
        return rc;
    }
    // Creates a context in either form and returns its id. The two records differ in their
    // expected size, 16 bytes for the A form and 40 for the plain one. A failed creation is
    // reported, but the helper still returns, since it has a value to give back.
    std::uint16_t Context(bool a = false) {
        std::uint16_t id = 0;
        if (a) {
            const OrbisNpMatching2CreateContextParamA param{1000, 7, 16};
            EXPECT_EQ(sceNpMatching2CreateContextA(&param, &id), 0);
        } else {
            OrbisNpMatching2CreateContextParam param{};
            param.serviceLabel = 7;
            param.size = 40;
            EXPECT_EQ(sceNpMatching2CreateContext(&param, &id), 0);
        }
        return id;
    }

    // Shared with the installed settings instance, so a change a test makes through this pointer
    // is seen by the next export it calls.
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST_F(Matching2ExportsTest, EveryNidResolvesUnderTheLibraryAndNothingElseIsRegistered) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), 58u);
    for (const char* name : AllExports) {
        const std::string nid = Core::AeroLib::NidFromName(name);
        const auto* record = sym.FindSymbol(nid, "libSceNpMatching2", "libSceNpMatching2");
        // This must be an assertion that stops the test, since the next line dereferences the
        // record.
        ASSERT_NE(record, nullptr) << name;
        EXPECT_NE(record->virtual_address, 0u) << name;
    }
    const auto initialize = sym.FindSymbol(Core::AeroLib::NidFromName("sceNpMatching2Initialize"),
                                           "libSceNpMatching2", "libSceNpMatching2");
    // The loop proves just that the addresses are not zero. This ties one NID to the actual
    // function it should lead to.
    EXPECT_EQ(initialize->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNpMatching2Initialize));
}

TEST_F(Matching2ExportsTest, OnlyTheLoggingExportsAnswerBeforeInitialisation) {
    std::uint16_t id = 0;
    std::uint32_t req = 0;
    const OrbisNpMatching2SetUserInfoRequest user{};
    // Several of these calls also pass null pointers or a context that does not exist. Getting the
    // not-initialised code from them shows that the gate comes before the parameter checks and the
    // context lookup.
    const std::int32_t gated[] = {
        sceNpMatching2Terminate(),
        sceNpMatching2CreateContext(nullptr, &id),
        sceNpMatching2DestroyContext(1),
        sceNpMatching2ContextStart(1, 0),
        sceNpMatching2ContextStop(1),
        sceNpMatching2RegisterContextCallback(nullptr, nullptr),
        sceNpMatching2RegisterRoomEventCallback(1, nullptr, nullptr),
        sceNpMatching2SetDefaultRequestOptParam(1, nullptr),
        sceNpMatching2GetServerId(1, &id),
        sceNpMatching2SetUserInfo(1, &user, nullptr, &req),
        sceNpMatching2SignalingGetConnectionStatus(1, 1, 1, nullptr, nullptr, nullptr),
        sceNpMatching2SignalingGetLocalNetInfo(nullptr),
    };
    for (const std::int32_t rc : gated) {
        EXPECT_EQ(rc, NotInit);
    }
    // These exports have no gate and answer 0 even for null arguments, both before initialisation
    // and without a context.
    const std::int32_t free[] = {
        sceNpMatching2AbortContextStart(1),
        sceNpMatching2GetMemoryInfo(nullptr),
        sceNpMatching2GetSslMemoryInfo(nullptr),
        sceNpMatching2GrantRoomOwner(1),
        sceNpMatching2JoinLobby(1),
        sceNpMatching2SendRoomChatMessage(1),
        sceNpMatching2GetRoomMemberIdListLocal(),
        sceNpMatching2GetRoomPasswordLocal(),
        sceNpMatching2GetSignalingOptParamLocal(),
        sceNpMatching2GetLobbyInfoList(),
        sceNpMatching2GetLobbyMemberDataInternal(),
        sceNpMatching2GetLobbyMemberDataInternalList(),
        sceNpMatching2LeaveLobby(),
        sceNpMatching2SendLobbyChatMessage(),
        sceNpMatching2SetLobbyMemberDataInternal(),
        sceNpMatching2SetSignalingOptParam(),
        sceNpMatching2SignalingGetPeerNetInfo(),
        sceNpMatching2SignalingCancelPeerNetInfo(),
        sceNpMatching2SignalingGetPeerNetInfoResult(),
    };
    for (const std::int32_t rc : free) {
        EXPECT_EQ(rc, 0);
    }
    // The gated user info request above was given this variable, so a zero here shows that a
    // request stopped at the gate writes no id.
    EXPECT_EQ(req, 0u);
}

TEST_F(Matching2ExportsTest, InitialiseTakesTheTwoRecordSizesOnceUntilTerminated) {
    // The accepted sizes are exactly 40 and 48. 39 lies just below the first and 44 between the
    // two, so a check for a minimum or a range would fail here.
    for (const std::uint64_t size : {44u, 0u, 39u}) {
        EXPECT_EQ(InitializeSized(size), BadArg) << size;
    }
    // Called directly because the helper cannot pass a null record.
    EXPECT_EQ(sceNpMatching2Initialize(nullptr), BadArg);
    EXPECT_EQ(InitializeSized(40), 0);
    // The helper did fill in the SSL pool size, but the 40-byte form must not have it read or
    // logged. The 48-byte form at the end of the test does log it.
    EXPECT_FALSE(LoggedContains("sslPoolSize="));
    // A second initialisation is refused with its own code, even with a good record. It works
    // again only after terminate, and a second terminate meets the closed gate.
    EXPECT_EQ(InitializeSized(40), static_cast<std::int32_t>(0x80550C02));
    EXPECT_EQ(sceNpMatching2Terminate(), 0);
    EXPECT_EQ(sceNpMatching2Terminate(), NotInit);
    EXPECT_EQ(InitializeSized(48), 0);
    EXPECT_TRUE(LoggedContains("sslPoolSize=0x2000"));
}

TEST_F(Matching2ExportsTest, ContextsNeedTheirRecordSizeAndAnAUserWithoutIdentityStillGetsOne) {
    Initialize();
    std::uint16_t id = 0;
    // 39 and 41 surround the one accepted size, and 16 is the size of the A form, which the plain
    // export must not take.
    for (const std::uint64_t size : {39u, 41u, 16u}) {
        OrbisNpMatching2CreateContextParam param{};
        param.size = size;
        EXPECT_EQ(sceNpMatching2CreateContext(&param, &id), BadArg) << size;
    }
    OrbisNpMatching2CreateContextParam plain{};
    plain.size = 40;
    EXPECT_EQ(sceNpMatching2CreateContext(&plain, nullptr), BadArg);
    // The reverse mix-up: the plain form's 40 bytes given to the A export.
    const OrbisNpMatching2CreateContextParamA wrong{1000, 0, 40};
    EXPECT_EQ(sceNpMatching2CreateContextA(&wrong, &id), BadArg);
    // No identity is known for user 4242. Creation still succeeds, and the context is marked as
    // the A form with an empty online id.
    const OrbisNpMatching2CreateContextParamA unknown{4242, 0, 16};
    EXPECT_EQ(sceNpMatching2CreateContextA(&unknown, &id), 0);
    const ContextPtr ctx = NpHandler::Instance().GetMatching2ContextTable().Find(id);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx->aVariant);
    EXPECT_EQ(ctx->onlineId.data[0], 0);
    EXPECT_EQ(sceNpMatching2DestroyContext(id), 0);
    // The first destroy removed the id from the table, so the same id is now unknown.
    EXPECT_EQ(sceNpMatching2DestroyContext(id), NoCtx);
}

TEST_F(Matching2ExportsTest, NullOutputsAreRefusedBeforeTheContextIsLookedUp) {
    Initialize();
    // Context 9 does not exist, so both errors would apply. Getting the bad-argument code shows
    // the pointer is checked first, and the same id with a valid pointer then gives the no-context
    // code.
    EXPECT_EQ(sceNpMatching2GetServerId(9, nullptr), BadArg);
    EXPECT_EQ(sceNpMatching2SetDefaultRequestOptParam(9, nullptr), BadArg);
    std::uint16_t server = 0;
    EXPECT_EQ(sceNpMatching2GetServerId(9, &server), NoCtx);
    const std::uint16_t ctx = Context();
    EXPECT_EQ(sceNpMatching2GetServerId(ctx, &server), 0);
    EXPECT_EQ(server, 1);
    // A null callback is not an argument error here; the unknown context is what gets reported.
    EXPECT_EQ(sceNpMatching2RegisterRoomEventCallback(9, nullptr, nullptr), NoCtx);
}

TEST_F(Matching2ExportsTest, ARefusedRequestDrawsNoIdAndARequestWithoutAClientIsAnswered) {
    Initialize();
    const std::uint16_t ctx = Context();
    std::uint32_t req = 0;
    EXPECT_EQ(sceNpMatching2GetWorldInfoList(ctx, nullptr, nullptr, &req), BadArg);
    // A null request is still logged before it is refused, with 65535 standing in for the server
    // id it cannot read.
    EXPECT_TRUE(LoggedContains("request.serverId = 65535"));
    const OrbisNpMatching2SetUserInfoRequest user{1, {}, nullptr, 0};
    EXPECT_EQ(sceNpMatching2SetUserInfo(ctx, &user, nullptr, nullptr), BadArg);
    EXPECT_EQ(sceNpMatching2SetUserInfo(9, &user, nullptr, &req), NoCtx);
    OrbisNpMatching2SetRoomMemberDataInternalRequest member{};
    // A count of 2 in an otherwise zeroed record names attributes that are not there. The same
    // record passes further down once the count is 0.
    member.memberInternalBinAttrNum = 2;
    EXPECT_EQ(sceNpMatching2SetRoomMemberDataInternal(ctx, &member, nullptr, &req), BadArg);
    EXPECT_EQ(req, 0u);
    EXPECT_TRUE(TakeQueue().empty());

    // The default options are stored on the context and used when a call passes none. The options
    // passed with a single call replace them for that call.
    const OrbisNpMatching2RequestOptParam def{OnRequest, &req, 0, 0, {}};
    ASSERT_EQ(sceNpMatching2SetDefaultRequestOptParam(ctx, &def), 0);
    const OrbisNpMatching2RequestOptParam once{OnOnce, nullptr, 0, 0, {}};
    // Without a client the call still returns 0 and hands out an id. The failure arrives later as
    // an event, carrying the no-context code although the context exists.
    EXPECT_EQ(sceNpMatching2SetUserInfo(ctx, &user, &once, &req), 0);
    EXPECT_EQ(req, 1u) << "the refused requests drew no id";
    member.memberInternalBinAttrNum = 0;
    EXPECT_EQ(sceNpMatching2SetRoomMemberDataInternal(ctx, &member, nullptr, &req), 0);
    EXPECT_EQ(req, 2u);
    const auto events = TakeQueue();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].requestEvent, 0x0007);
    EXPECT_EQ(static_cast<std::uint32_t>(events[0].errorCode), 0x80550C0Bu);
    // The first request brought its own options and the second passed null, so the second event
    // carries the default callback together with its argument.
    EXPECT_EQ(events[0].requestCallback, static_cast<RequestCallback>(OnOnce));
    EXPECT_EQ(events[1].requestEvent, 0x010B);
    EXPECT_EQ(events[1].requestCallback, static_cast<RequestCallback>(OnRequest));
    EXPECT_EQ(events[1].requestCallbackArg, &req);

    // After terminate and a new initialise, ids start at 1 again.
    ASSERT_EQ(sceNpMatching2Terminate(), 0);
    Initialize();
    const std::uint16_t again = Context();
    // The default options went away with the old context, and a request with neither default nor
    // own options is still accepted.
    EXPECT_EQ(sceNpMatching2SetUserInfo(again, &user, nullptr, &req), 0);
    EXPECT_EQ(req, 1u);
}

TEST_F(Matching2ExportsTest, CacheAnswersArriveWithErrorZeroWhateverTheCacheHolds) {
    Initialize();
    const std::uint16_t ctx = Context();
    {
        // The inner scope lets go of the cache handle before the exports below read the same
        // cache.
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx);
        Matching2RoomEntry& room = cache->rooms[55];
        room.roomId = 55;
        room.maxSlot = 4;
        Matching2MemberEntry& bob = room.members[2];
        bob.memberId = 2;
        // The status call further down must return the address and port exactly as stored here,
        // without swapping bytes.
        bob.address = 0x0200007f;
        bob.port = 0x3412;
        std::memcpy(bob.npId.handle.data, "bob", 3);
    }
    std::uint32_t req = 0;
    // Room 99 is not in the cache. The call still succeeds and its event has error 0, with a null
    // data pointer as the sign that nothing was found.
    const OrbisNpMatching2GetRoomDataInternalRequest missing{99, nullptr, 0};
    EXPECT_EQ(sceNpMatching2GetRoomDataInternal(ctx, &missing, nullptr, &req), 0);
    const OrbisNpMatching2GetRoomDataInternalRequest cached{55, nullptr, 0};
    EXPECT_EQ(sceNpMatching2GetRoomDataInternal(ctx, &cached, nullptr, &req), 0);
    OrbisNpMatching2GetRoomMemberDataInternalRequest member{};
    member.roomId = 55;
    member.memberId = 2;
    // One attribute id is announced but the pointer to the ids is null, so the request is refused
    // and draws no id.
    member.attrIdNum = 1;
    EXPECT_EQ(sceNpMatching2GetRoomMemberDataInternal(ctx, &member, nullptr, &req), BadArg);
    member.attrIdNum = 0;
    EXPECT_EQ(sceNpMatching2GetRoomMemberDataInternal(ctx, &member, nullptr, &req), 0);
    const OrbisNpMatching2SignalingGetPingInfoRequest ping{55, {}};
    EXPECT_EQ(sceNpMatching2SignalingGetPingInfo(ctx, &ping, nullptr, &req), 0);
    const auto events = TakeQueue();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].requestEvent, 0x010A);
    EXPECT_EQ(events[0].errorCode, 0);
    EXPECT_EQ(events[0].requestData, nullptr);
    EXPECT_EQ(events[1].requestEvent, 0x010A);
    ASSERT_NE(events[1].requestData, nullptr);
    // The answer for a cached room uses the same response structure as creating or joining one.
    EXPECT_EQ(static_cast<const OrbisNpMatching2CreateJoinRoomResponse*>(events[1].requestData)
                  ->roomDataInternal->roomId,
              55u);
    EXPECT_EQ(events[2].requestEvent, 0x710C);
    EXPECT_NE(events[2].requestData, nullptr);
    EXPECT_EQ(events[3].requestEvent, 0x0E01);
    // The accepted requests were the missing room, the cached room, the member and the ping,
    // numbered 1 to 4. The refused member request in between left no gap.
    EXPECT_EQ(events[3].reqId, 4u);

    // Connection status: a member outside the room leaves the endpoint alone; a member without
    // a peer entry is pending and gets one.
    std::int32_t status = -1;
    // The starting values of 7 are markers: if they survive the call, the outputs were not
    // written.
    std::uint32_t addr = 7;
    std::uint16_t port = 7;
    EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(ctx, 55, 9, &status, &addr, &port), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(addr, 7u);
    EXPECT_EQ(port, 7);
    // Member 2 is in the cached room but has no peer entry yet. Status 1 comes with the cached
    // endpoint, and the call itself creates the entry checked below.
    EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(ctx, 55, 2, &status, &addr, &port), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(addr, 0x0200007fu);
    EXPECT_EQ(port, 0x3412);
    EXPECT_TRUE(NpHandler::Instance().LockMatching2ContextCache(ctx)->peers.contains(2));
    // Each output pointer is optional; an unknown context is still refused.
    EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(ctx, 55, 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sceNpMatching2SignalingGetConnectionStatus(9, 55, 2, nullptr, nullptr, nullptr),
              NoCtx);
}

TEST_F(Matching2ExportsTest, StartAndStopFollowTheNetworkAndTheContextState) {
    Initialize();
    settings->network.connected_to_network.value = false;
    // Context 9 does not exist either, so this code shows the network check comes before the
    // context lookup.
    EXPECT_EQ(sceNpMatching2ContextStart(9, 0), static_cast<std::int32_t>(0x804101E2));
    settings->network.connected_to_network.value = true;
    const std::uint16_t ctx = Context();
    EXPECT_EQ(sceNpMatching2ContextStop(ctx), static_cast<std::int32_t>(0x80550C08));
    EXPECT_EQ(sceNpMatching2ContextStart(ctx, 0), 0);
    EXPECT_EQ(sceNpMatching2ContextStart(ctx, 0), static_cast<std::int32_t>(0x80550C07));
    const auto started = TakeQueue();
    // There were two start calls but just one event: the refused second start queued nothing. The
    // first returned 0, and its failure for want of a client is in the event's error code.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].contextEvent, 0x6F02);
    EXPECT_EQ(static_cast<std::uint32_t>(started[0].errorCode), 0x80550C0Bu);
    // No client takes the stop: it completes at once without a stopped event.
    EXPECT_EQ(sceNpMatching2ContextStop(ctx), NoCtx);
    EXPECT_TRUE(TakeQueue().empty());
    // Stop returned an error, yet the context did leave the started state, or this would be
    // refused as already started.
    EXPECT_EQ(sceNpMatching2ContextStart(ctx, 0), 0);
}

} // namespace

} // namespace NpMatching2ExportsFile
