#include <csignal>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/controller.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::KilledBySignal;

TEST(GameControllers, FiveDistinctSlotsSharedByCopies) {
    const Input::GameControllers slots;
    std::set<Input::GameController*> seen;
    for (std::size_t i = 0; i < Input::GameControllers::SlotCount; ++i) {
        ASSERT_NE(slots[i], nullptr);
        seen.insert(slots[i]);
    }
    EXPECT_EQ(seen.size(), 5u);

    // A copy (the window keeps one) names the same controllers, it makes none of its own.
    const Input::GameControllers copy = slots;
    for (std::size_t i = 0; i < Input::GameControllers::SlotCount; ++i) {
        EXPECT_EQ(copy[i], slots[i]);
    }
}

TEST(GameControllers, IndexPastTheLastSlotIsFatal) {
    const Input::GameControllers slots;
    EXPECT_NE(slots[4], nullptr);

    ::Test::TempDir dir;
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            static_cast<void>(slots[5]);
        },
        KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                HasSubstr("Index 5 is out of bounds for GameControllers!"));
}

TEST(GameControllers, OneInstanceWhoeverAsksFirst) {
    constexpr int Threads = 8;
    std::latch start{Threads};
    std::vector<Input::GameControllers*> got(Threads);
    std::vector<std::jthread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = Input::GameControllers::GetInstance();
        });
    }
    threads.clear();
    ASSERT_NE(got[0], nullptr);
    for (Input::GameControllers* instance : got) {
        EXPECT_EQ(instance, got[0]);
    }
    EXPECT_EQ(Input::GameControllers::GetInstance(), got[0]);
}

} // namespace
