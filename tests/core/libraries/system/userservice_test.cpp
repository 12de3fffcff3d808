/*
 * Tests the queue of login and logout events and the user queries that a game calls. Events go in
 * through AddUserServiceEvent and come out through TakeUserServiceEvent; the queue is shared by
 * the whole process, so the tests empty it before or after use. The query test swaps in its own
 * settings store, lets one thread replace, log in and log out users, and meanwhile polls names,
 * colours and the login list from the test thread. The earlier store is put back only after that
 * thread has been joined.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/system/userservice.h"
#include "core/user_settings.h"

namespace {

using namespace Libraries::UserService;

TEST(UserServiceEvents, QueueIsFirstInFirstOut) {
    // Another test may have left events behind, and they would come out ahead of the three added
    // here.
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
    // Two 32-bit little-endian fields: Logout is 1, and -2 in two's complement is 0xfffffffe,
    // stored as fe ff ff ff.
    unsigned char bytes[8];
    std::memcpy(bytes, &event, sizeof(bytes));
    const unsigned char expected[8] = {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

} // namespace

namespace {

// The main thread keeps reloading users and giving pads to them while a game thread asks about
// them: every answer is one that the store held as a whole at some moment.
TEST(UserServiceQueries, ReadCopiesThatTheMainThreadsChangesNeverTear) {
    const auto saved = UserSettingsImpl::GetInstance();
    const auto store = std::make_shared<UserSettingsImpl>();
    UserSettingsImpl::SetInstance(store);
    UserManager& manager = store->GetUserManager();
    const std::string names[] = {std::string(40, 'a'), std::string(3, 'b'), std::string(90, 'c')};
    const auto users_named = [&](int round) {
        Users users;
        for (std::int32_t id = 1000; id < 1004; ++id) {
            User& user = users.user.emplace_back();
            user.user_id = id;
            // The name moves on by one each round: user 1000 has names[1] in round 0 and names[2]
            // in round 1. Lengths and letters differ, so a mix of two names matches none of them.
            user.user_name = names[(round + id) % 3];
            user.user_color = static_cast<std::uint32_t>(round % 3);
            user.player_index = id - 999;
        }
        return users;
    };
    // Filled before the thread starts, so the first queries already find all four users.
    manager.SetUsers(users_named(0));

    std::atomic<bool> done{false};
    std::thread main_thread{[&] {
        for (int round = 1; round < 30000; ++round) {
            manager.SetUsers(users_named(round));
            User* user = manager.GetUserByID(1000 + round % 4);
            manager.LoginUser(user, user->player_index);
            if (round % 5 == 0) {
                manager.LogoutUser(user);
            }
        }
        done = true;
    }};
    // Checked after the join: a failure must not leave the thread running.
    std::size_t checked = 0;
    std::string torn;
    while (!done && torn.empty()) {
        char buffer[128] = {};
        const std::int32_t id = 1000 + static_cast<std::int32_t>(checked % 4);
        if (sceUserServiceGetUserName(id, buffer, sizeof(buffer)) != 0 ||
            std::find(std::begin(names), std::end(names), buffer) == std::end(names)) {
            torn = std::string("name ") + buffer;
        }
        std::int32_t color = -1;
        if (sceUserServiceGetUserColor(1001, &color) != 0 || color < 0 || color > 2) {
            torn = "colour " + std::to_string(color);
        }
        OrbisUserServiceLoginUserIdList list;
        if (sceUserServiceGetLoginUserIdList(&list) != 0) {
            torn = "login list";
        }
        for (int i = 0; i < 4; ++i) {
            // Slot i belongs to player i + 1, which is user 1000 + i because player_index is id -
            // 999; -1 is a slot with nobody logged in.
            if (list.userId[i] != -1 && list.userId[i] != 1000 + i) {
                torn = "slot " + std::to_string(list.userId[i]);
            }
        }
        ++checked;
    }
    main_thread.join();
    EXPECT_EQ(torn, "");
    EXPECT_GT(checked, 0u);
    while (TakeUserServiceEvent()) {
    }
    UserSettingsImpl::SetInstance(saved);
}

} // namespace
