// A clock and timers the input tests move by hand, so a gesture's timing plays out step by step,
// and a fixture that logs and starts every test from neutral pad slots.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "input/controller.h"
#include "input/timing.h"
#include "support/logged_test.h"

namespace InputTest {

// The pad clock and the timers, in milliseconds since the test began. Timers run only when the
// test advances the time; a timer whose callback asks for another interval runs again.
class ManualTime {
public:
    ManualTime();
    ~ManualTime();

    std::uint64_t NowMs() const;
    // Runs every timer due up to `ms` after now, in order, then sets the clock there.
    void Advance(std::uint64_t ms);
    // Timers waiting to run.
    std::size_t Pending() const;
    // The interval each timer was started with, in start order.
    const std::vector<std::uint32_t>& Started() const;
    // The next starts fail.
    void FailStarts(bool fail);
};

// Every state a slot buffered since the last call, oldest first.
std::vector<Input::ControllerState> Drain(Input::GameController& slot);

class InputTestBase : public ::Test::LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    Input::GameController& Slot(std::size_t index) {
        return *(*Input::GameControllers::GetInstance())[index];
    }
};

} // namespace InputTest
