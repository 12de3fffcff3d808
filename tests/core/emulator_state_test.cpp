/*
 * Four threads fetch the state at the same moment and must get the same object, whose auto-patch
 * flag starts on; then both setters must change the one value that a fresh lookup reads.
 */
#include <array>
#include <latch>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/emulator_state.h"

namespace {

TEST(EmulatorState, OneSharedInstanceWithAutoPatchOnUntilSwitchedOff) {
    std::array<std::shared_ptr<EmulatorState>, 4> seen;
    {
        std::latch start{seen.size()};
        // Each jthread joins when destroyed, so every slot is written before the block ends, and
        // the threads are gone before the latch declared above them.
        std::array<std::jthread, seen.size()> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads[i] = std::jthread([&, i] {
                start.arrive_and_wait();
                seen[i] = EmulatorState::GetInstance();
            });
        }
    }
    for (const auto& state : seen) {
        EXPECT_EQ(state, seen[0]);
    }
    EXPECT_TRUE(seen[0]->IsAutoPatchEnabled());

    seen[0]->SetAutoPatchEnabled(false);
    EXPECT_FALSE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
    seen[0]->SetAutoPatchEnabled(true);
    EXPECT_TRUE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
    seen[0]->SetAutoPatchesEnabled(false);
    EXPECT_FALSE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
    seen[0]->SetAutoPatchesEnabled(true);
    EXPECT_TRUE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
}

} // namespace
