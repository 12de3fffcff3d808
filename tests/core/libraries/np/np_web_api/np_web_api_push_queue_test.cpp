#include <string>

#include <gtest/gtest.h>

#include "core/libraries/np/np_web_api/np_web_api_push_queue.h"
#include "support/logged_test.h"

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
    for (const PushEvent& event : taken) {
        EXPECT_EQ(event.userId, expected++);
    }
    EXPECT_EQ(expected, 1000 + total);
}

} // namespace
