// The matchmaking context table: ids handed out in turn, the start and stop codes, a destroy
// held back until the stopped event was delivered, the context callback shared by all contexts,
// and the request callbacks a request takes.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "support/logged_test.h"

namespace NpMatching2ContextsFile {

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;
using Libraries::Np::OrbisNpId;

ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

class Matching2ContextTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Table().Clear();
    }
    void TearDown() override {
        Table().Clear();
        LoggedTest::TearDown();
    }
    // Returns 0 when creation fails, because an EXPECT records the failure and carries on. The
    // fixed label 0x10 is the one the log checks further down look for.
    std::uint16_t Create(bool a_variant = false, const OrbisNpId* np_id = nullptr) {
        std::uint16_t id = 0;
        EXPECT_EQ(CreateContext(Table(), np_id, 0x10, &id, a_variant), 0);
        return id;
    }
};

TEST_F(Matching2ContextTest, IdsAreHandedOutInTurnAndTenAtMost) {
    EXPECT_EQ(Create(), 1);
    EXPECT_EQ(Create(), 2);
    EXPECT_EQ(Create(), 3);
    EXPECT_TRUE(Table().Destroy(2));
    EXPECT_EQ(Create(), 4);
    // Numbering goes on from 4 up to 10, then wraps. Id 1 is still live and is passed over, so the
    // tenth context gets 2, the id freed above.
    for (std::uint16_t expected : {5, 6, 7, 8, 9, 10, 2}) {
        EXPECT_EQ(Create(), expected);
    }
    std::uint16_t id = 77;
    // With ids 1 to 10 all taken the call fails and leaves the output untouched, hence the marker
    // value 77.
    EXPECT_EQ(CreateContext(Table(), nullptr, 0, &id, false), ErrContextMax);
    EXPECT_EQ(id, 77);
    // One past the last id handed out, which was 2; the failed attempt did not leave it anywhere
    // else.
    EXPECT_EQ(Table().nextId, 3);
    // The search starts at 3, finds 3 to 6 taken and settles on the freed 7.
    EXPECT_TRUE(Table().Destroy(7));
    EXPECT_EQ(Create(), 7);
    // The table is full again at this point, so this also shows that the null output is reported
    // ahead of the missing room.
    EXPECT_EQ(CreateContext(Table(), nullptr, 0, nullptr, false), ErrInvalidArgument);

    Table().Clear();
    // Clearing restarts the numbering as well as dropping the contexts; otherwise the next id
    // would be 8.
    EXPECT_EQ(Create(), 1);
}

TEST_F(Matching2ContextTest, StartAndStopCodes) {
    const std::uint16_t id = Create();
    struct Case {
        std::uint16_t id;
        std::int32_t start;
        std::int32_t stop;
    };
    // Ids 0 and 11 lie outside the range 1 to 10, while 5 is inside it but has no context. All
    // three get the same answer.
    for (const Case& c : {Case{0, ErrContextNotFound, ErrContextNotFound},
                          Case{11, ErrContextNotFound, ErrContextNotFound},
                          Case{5, ErrContextNotFound, ErrContextNotFound}}) {
        EXPECT_EQ(Table().Start(c.id), c.start) << c.id;
        EXPECT_EQ(Table().Stop(c.id), c.stop) << c.id;
        EXPECT_EQ(Table().Find(c.id), nullptr);
        EXPECT_FALSE(Table().Destroy(c.id));
    }
    EXPECT_EQ(Table().Stop(id), ErrContextNotStarted);
    EXPECT_EQ(Table().Start(id), 0);
    EXPECT_EQ(Table().Start(id), ErrContextAlreadyStarted);
    EXPECT_EQ(Table().Stop(id), 0);
    // A second stop is refused even though the first one is still waiting for its event: `started`
    // decides, not `stopPending`.
    EXPECT_EQ(Table().Stop(id), ErrContextNotStarted);
    const ContextPtr ctx = Table().Find(id);
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(ctx->started);
    // Stays set until CompleteStop runs, which is what makes a destroy in between wait.
    EXPECT_TRUE(ctx->stopPending);
    EXPECT_TRUE(LoggedContains("context started: id=1"));
    EXPECT_TRUE(LoggedContains("context stopped: id=1"));
}

TEST_F(Matching2ContextTest, DestroyWaitsForTheStopAndSparesANewerContext) {
    const std::uint16_t id = Create();
    ASSERT_EQ(Table().Start(id), 0);
    ASSERT_EQ(Table().Stop(id), 0);
    // Keeping this pointer lets the test present the old context again after the table has let go
    // of it.
    const ContextPtr stopping = Table().Find(id);
    // Destroy reports success although the context can still be found; it has only been marked.
    EXPECT_TRUE(Table().Destroy(id));
    EXPECT_TRUE(LoggedContains("context destroy deferred until stop callback: id=1"));
    EXPECT_EQ(Table().Find(id), stopping);
    EXPECT_TRUE(stopping->destroyPending);
    Table().CompleteStop(id, stopping);
    EXPECT_EQ(Table().Find(id), nullptr);
    EXPECT_TRUE(LoggedContains("context destroyed after stop callback: id=1"));

    // A stop completing for a context that was replaced under the same id leaves the new one.
    for (int i = 0; i < 9; ++i) {
        Create();
    }
    EXPECT_EQ(Create(), 1);
    const ContextPtr newer = Table().Find(1);
    ASSERT_EQ(Table().Start(1), 0);
    ASSERT_EQ(Table().Stop(1), 0);
    ASSERT_TRUE(Table().Destroy(1));
    // The id matches but the object does not, so nothing may change, even though the newer context
    // is itself waiting for a stop and a destroy. Matching by id alone would remove it.
    Table().CompleteStop(1, stopping);
    EXPECT_EQ(Table().Find(1), newer);
    EXPECT_TRUE(newer->stopPending);
    EXPECT_TRUE(newer->destroyPending);

    // A start while the destroy is held back forgets the destroy.
    ASSERT_EQ(Table().Start(1), 0);
    EXPECT_FALSE(newer->destroyPending);
    // This time the object matches too, but with the destroy mark gone the completed stop leaves
    // the context in the table.
    Table().CompleteStop(1, newer);
    EXPECT_EQ(Table().Find(1), newer);
}

TEST_F(Matching2ContextTest, ContextCallbackReachesLiveAndLaterContexts) {
    const auto first = [](std::uint16_t, std::uint16_t, std::uint8_t, std::int32_t, void*) {};
    const auto second = [](std::uint16_t, std::uint16_t, std::uint8_t, std::int32_t, void*) {};
    int arg = 0;
    Table().SetContextCallback(first, &arg);
    const ContextPtr a = Table().Find(Create());
    // Both contexts are created after the callback was set and pick it up from the table; the
    // second SetContextCallback then has to reach them while they are live.
    const ContextPtr b = Table().Find(Create(true));
    EXPECT_EQ(a->contextCallback, static_cast<ContextCallback>(first));
    EXPECT_EQ(b->contextCallbackArg, &arg);
    Table().SetContextCallback(second, nullptr);
    EXPECT_EQ(a->contextCallback, static_cast<ContextCallback>(second));
    EXPECT_EQ(b->contextCallback, static_cast<ContextCallback>(second));
    EXPECT_EQ(b->contextCallbackArg, nullptr);
    EXPECT_TRUE(b->aVariant);
    // Clearing drops the table's callback too, so a context created afterwards has none.
    Table().Clear();
    EXPECT_EQ(Table().contextCallback, nullptr);
    EXPECT_EQ(Table().Find(Create())->contextCallback, nullptr);
}

TEST_F(Matching2ContextTest, ContextsKeepTheirOwnerAndStartWithAnEmptyCache) {
    OrbisNpId np_id{};
    std::memcpy(np_id.handle.data, "alice", 5);
    np_id.opt[0] = 9;
    // A cache left under an id by someone else is not what a new context starts with.
    {
        // The block lets go of the cache handle before the context is created under the same id 1.
        auto stale = NpHandler::Instance().LockMatching2ContextCache(1);
        stale->rooms[5].roomId = 5;
        stale->peers[2].memberId = 2;
    }
    const ContextPtr ctx = Table().Find(Create(false, &np_id));
    EXPECT_EQ(std::memcmp(&ctx->npId, &np_id, sizeof(np_id)), 0);
    // Compares only the leading bytes of the full id, which is where the online id is stored.
    EXPECT_EQ(std::memcmp(&ctx->onlineId, &np_id, sizeof(ctx->onlineId)), 0);
    EXPECT_EQ(ctx->serverId, 1);
    EXPECT_EQ(ctx->serviceLabel, 0x10u);
    {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(ctx->id);
        EXPECT_TRUE(cache->rooms.empty());
        EXPECT_TRUE(cache->peers.empty());
    }
    EXPECT_TRUE(LoggedContains("context created: id=1 online_id=alice serviceLabel=0x10"));
    // Without an id the context holds a zeroed one, so the log shows an empty name. The variant
    // flag changes the log prefix to "contextA".
    const ContextPtr anonymous = Table().Find(Create(true));
    EXPECT_EQ(anonymous->npId.handle.data[0], 0);
    EXPECT_TRUE(LoggedContains("contextA created: id=2 online_id= serviceLabel=0x10"));
}

TEST_F(Matching2ContextTest, ARequestOptionCallbackIsUsedOnceThenTheDefault) {
    const ContextPtr ctx = Table().Find(Create());
    const auto fallback = [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*,
                             void*) {};
    const auto once = [](std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*,
                         void*) {};
    int a = 0;
    int b = 0;
    ctx->defaultRequestCallback = fallback;
    ctx->defaultRequestCallbackArg = &a;
    const RequestOptCallbackRecord opt{once, &b};
    SetRequestOptCallback(ctx, &opt);
    // The first take uses up the option together with its argument, so the second one falls back
    // to the default pair.
    EXPECT_EQ(TakeRequestCallback(ctx),
              std::make_pair(static_cast<RequestCallback>(once), static_cast<void*>(&b)));
    EXPECT_EQ(TakeRequestCallback(ctx),
              std::make_pair(static_cast<RequestCallback>(fallback), static_cast<void*>(&a)));
    SetRequestOptCallback(ctx, &opt);
    // A record without a callback cancels the pending option even though it carries an argument. A
    // null record, tried next, does the same.
    const RequestOptCallbackRecord empty{nullptr, &b};
    SetRequestOptCallback(ctx, &empty);
    EXPECT_EQ(TakeRequestCallback(ctx).first, static_cast<RequestCallback>(fallback));
    SetRequestOptCallback(ctx, &opt);
    SetRequestOptCallback(ctx, nullptr);
    EXPECT_EQ(TakeRequestCallback(ctx).first, static_cast<RequestCallback>(fallback));
    // Used and cancelled options leave no entry behind in the map.
    EXPECT_TRUE(ctx->requestOptCallbacks.empty());
}

} // namespace

} // namespace NpMatching2ContextsFile
