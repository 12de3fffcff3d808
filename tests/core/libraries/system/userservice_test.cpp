#include <cstring>

#include <gtest/gtest.h>

#include "core/libraries/system/userservice.h"

namespace {

using namespace Libraries::UserService;

TEST(UserServiceEvents, QueueIsFirstInFirstOut) {
    while (TakeUserServiceEvent()) {
    }
    EXPECT_FALSE(TakeUserServiceEvent().has_value());
    AddUserServiceEvent({OrbisUserServiceEventType::Login, 1000});
    AddUserServiceEvent({OrbisUserServiceEventType::Logout, -1});
    AddUserServiceEvent({OrbisUserServiceEventType::Login, 1001});

    const std::pair<OrbisUserServiceEventType, int> expected[] = {
        {OrbisUserServiceEventType::Login, 1000},
        {OrbisUserServiceEventType::Logout, -1},
        {OrbisUserServiceEventType::Login, 1001},
    };
    for (const auto& [type, user] : expected) {
        const auto event = TakeUserServiceEvent();
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->eventType, type);
        EXPECT_EQ(event->userId, user);
    }
    EXPECT_FALSE(TakeUserServiceEvent().has_value());
}

TEST(UserServiceEvents, RecordLayoutMatchesTheGame) {
    const OrbisUserServiceEvent event{OrbisUserServiceEventType::Logout, -2};
    unsigned char bytes[8];
    std::memcpy(bytes, &event, sizeof(bytes));
    const unsigned char expected[8] = {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

} // namespace
