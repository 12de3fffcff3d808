#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "support/logged_test.h"

namespace NpWebApiPushQueueFile {

namespace {

using namespace Libraries::Np::NpWebApi;

PushEvent Event(int n, std::size_t data_bytes = 0) {
    PushEvent event;
    event.userId = 1000 + n;
    event.dataType = "type" + std::to_string(n);
    event.data.assign(data_bytes, 'x');
    event.extdData = {{"key", std::to_string(n)}};
    return event;
}

class PushQueueTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        TakeQueuedPushEvents();
    }
};

TEST_F(PushQueueTest, EventsComeOutOnceInTheirOrder) {
    EXPECT_FALSE(PushEventsQueued());
    for (int n = 0; n < 3; ++n) {
        enqueuePushEvent(Event(n));
    }
    EXPECT_TRUE(PushEventsQueued());
    const auto taken = TakeQueuedPushEvents();
    EXPECT_FALSE(PushEventsQueued());
    ASSERT_EQ(taken.size(), 3u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(taken[n].userId, 1000 + n);
        EXPECT_EQ(taken[n].dataType, "type" + std::to_string(n));
        EXPECT_EQ(taken[n].extdData.at(0).second, std::to_string(n));
    }
    EXPECT_TRUE(TakeQueuedPushEvents().empty());
}

// Every field comes back as queued, text NUL-terminated in place (a game may read it as a C
// string), keys past the 32 characters of the game's key field whole, with the field cut short.
TEST_F(PushQueueTest, AnEventComesBackAsItWasQueued) {
    PushEvent event;
    event.userId = 7;
    event.serviceName = "svc";
    event.serviceLabel = 9;
    event.dataType = std::string(70, 't');
    event.data = std::string("with\0nul", 8);
    std::strncpy(event.fromOnlineId.data, "bob", sizeof(event.fromOnlineId.data));
    event.hasFromOnlineId = true;
    event.toAccountId = 0xA11CE;
    const std::string long_key(40, 'k');
    event.extdData = {{"", "empty key"}, {long_key, ""}, {"a", std::string(300, 'v')}};
    enqueuePushEvent(event);
    enqueuePushEvent(PushEvent{});
    const auto taken = TakeQueuedPushEvents();
    ASSERT_EQ(taken.size(), 2u);
    const auto got = taken[0];
    EXPECT_EQ(got.userId, 7);
    EXPECT_EQ(got.serviceName, "svc");
    EXPECT_EQ(got.serviceLabel, 9u);
    EXPECT_EQ(got.dataType, event.dataType);
    EXPECT_EQ(got.data, event.data);
    EXPECT_EQ(got.data.data()[got.data.size()], '\0');
    EXPECT_EQ(got.serviceName.data()[3], '\0');
    EXPECT_STREQ(got.fromOnlineId.data, "bob");
    EXPECT_TRUE(got.hasFromOnlineId);
    EXPECT_FALSE(got.hasToOnlineId);
    EXPECT_EQ(got.toAccountId, 0xA11CEu);
    EXPECT_EQ(got.fromAccountId, 0u);
    EXPECT_EQ(std::string(got.stored.typeArgument.val), std::string(64, 't'));
    EXPECT_EQ(got.stored.toAddress.accountId, 0xA11CEu);
    ASSERT_EQ(got.extdData.size(), 3u);
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> fields;
    for (auto pair = got.extdData.begin(); pair != got.extdData.end(); ++pair) {
        pairs.emplace_back((*pair).first, (*pair).second);
        fields.emplace_back(pair.KeyField());
        EXPECT_EQ((*pair).second.data()[(*pair).second.size()], '\0');
    }
    EXPECT_EQ(pairs, event.extdData);
    EXPECT_EQ(fields, (std::vector<std::string>{"", std::string(32, 'k'), "a"}));
    EXPECT_EQ(got.extdData.at(2).second, std::string(300, 'v'));
    EXPECT_THROW(got.extdData.at(3), std::out_of_range);
    const PushEvent copy = got.ToEvent();
    EXPECT_EQ(copy.dataType, event.dataType);
    EXPECT_EQ(copy.extdData, event.extdData);
    EXPECT_EQ(copy.data, event.data);
    EXPECT_TRUE(taken[1].dataType.empty());
    EXPECT_TRUE(taken[1].extdData.empty());
}

// A flood the game never takes keeps the newest, warns once per flood and starts afresh.
TEST_F(PushQueueTest, AFloodKeepsTheNewestAndWarnsOncePerFlood) {
    const auto flood = [](int count, std::size_t bytes) {
        for (int n = 0; n < count; ++n) {
            enqueuePushEvent(Event(n, bytes));
        }
    };
    flood(static_cast<int>(MaxQueuedPushEvents) + 10, 0);
    auto taken = TakeQueuedPushEvents();
    ASSERT_EQ(taken.size(), MaxQueuedPushEvents);
    EXPECT_EQ(taken.front().userId, 1010);
    EXPECT_EQ(taken.back().userId, 1000 + static_cast<int>(MaxQueuedPushEvents) + 9);
    EXPECT_EQ(LoggedCount("push events are not being taken by the game"), 1u);

    // Bytes bound it too: 1 MiB events leave fewer than 64 in the queue.
    flood(100, 1u << 20);
    taken = TakeQueuedPushEvents();
    EXPECT_LT(taken.size(), 64u);
    EXPECT_GT(taken.size(), 50u);
    EXPECT_EQ(taken.back().userId, 1099);
    EXPECT_EQ(LoggedCount("push events are not being taken by the game"), 2u);

    flood(5, 0);
    EXPECT_EQ(TakeQueuedPushEvents().size(), 5u);
    EXPECT_EQ(LoggedCount("push events are not being taken by the game"), 2u);
}

// An event larger than the queue's whole byte bound is refused and leaves the waiting ones be.
TEST_F(PushQueueTest, AnEventPastTheWholeBoundIsDroppedAndTheQueueKept) {
    for (int n = 0; n < 3; ++n) {
        enqueuePushEvent(Event(n));
    }
    enqueuePushEvent(Event(3, MaxQueuedPushEventBytes));
    const auto taken = TakeQueuedPushEvents();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken.back().userId, 1002);
    EXPECT_EQ(LoggedCount("too large to queue: dropped"), 1u);
    EXPECT_EQ(LoggedCount("push events are not being taken by the game"), 0u);
}

// A batch given back lends its slots to the next events: what comes out is those events alone,
// whatever the slots held before, and in their order also after drops have wrapped the ring round.
TEST_F(PushQueueTest, GivenBackSlotsHoldOnlyTheNextEvents) {
    for (int n = 0; n < 5; ++n) {
        PushEvent event = Event(n, 100);
        event.serviceName = "svc";
        event.extdData.push_back({"more", "values"});
        enqueuePushEvent(event);
    }
    ReturnPushEvents(TakeQueuedPushEvents());
    for (int n = 10; n < 13; ++n) {
        enqueuePushEvent(Event(n));
    }
    auto taken = TakeQueuedPushEvents();
    ASSERT_EQ(taken.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(taken[i].userId, 1010 + i);
        EXPECT_EQ(taken[i].dataType, "type" + std::to_string(10 + i));
        EXPECT_TRUE(taken[i].data.empty());
        EXPECT_TRUE(taken[i].serviceName.empty());
        ASSERT_EQ(taken[i].extdData.size(), 1u);
        EXPECT_EQ(taken[i].extdData[0].second, std::to_string(10 + i));
    }
    ReturnPushEvents(std::move(taken));

    const int total = static_cast<int>(MaxQueuedPushEvents) + 300;
    for (int n = 0; n < total; ++n) {
        enqueuePushEvent(Event(n));
    }
    taken = TakeQueuedPushEvents();
    ASSERT_EQ(taken.size(), MaxQueuedPushEvents);
    int expected = 1300;
    for (const auto event : taken) {
        EXPECT_EQ(event.userId, expected++);
    }
    EXPECT_EQ(expected, 1000 + total);
}

// Round after round of queueing and handing back, floods that drop and events too large to share
// a block included, the queue's storage stays within what it may keep plus what it holds.
TEST_F(PushQueueTest, StorageStaysBoundedOverManyRounds) {
    ReturnPushEvents(TakeQueuedPushEvents());
    std::size_t most = 0;
    for (int round = 0; round < 200; ++round) {
        const int count = round % 10 == 9 ? static_cast<int>(MaxQueuedPushEvents) + 500 : 300;
        for (int n = 0; n < count; ++n) {
            enqueuePushEvent(Event(n, n % 50 == 0 ? 40u << 10 : 200));
        }
        auto taken = TakeQueuedPushEvents();
        ASSERT_EQ(taken.size(), std::min<std::size_t>(count, MaxQueuedPushEvents));
        EXPECT_EQ(taken.back().userId, 1000 + count - 1);
        EXPECT_EQ(taken.back().extdData.at(0).second, std::to_string(count - 1));
        ReturnPushEvents(std::move(taken));
        EXPECT_LE(PushQueueHeldBytes(), (1u << 20) + 64u * 1024) << "round " << round;
        if (round >= 20) {
            EXPECT_LE(PushQueueHeldBytes(), most) << "round " << round;
        }
        most = std::max(most, PushQueueHeldBytes());
    }
    // While queued, a flood that drops holds its bound's worth and no more.
    for (int n = 0; n < 5000; ++n) {
        enqueuePushEvent(Event(n, 1000));
    }
    EXPECT_LE(PushQueueHeldBytes(), MaxQueuedPushEvents * 2048 + (2u << 20));
    EXPECT_EQ(TakeQueuedPushEvents().size(), MaxQueuedPushEvents);
}

} // namespace

} // namespace NpWebApiPushQueueFile
