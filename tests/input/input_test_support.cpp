/*
 * Replaces the input code's clock and timer start with functions over one global Clock, and moves
 * that clock only on request. ManualTime hooks ClockNow and AddTimer in, and started timers wait
 * in a vector until Advance runs the due ones. Because the state is global, a second ManualTime
 * would reset the first one's clock. InputTestBase separately resets the pad slots, the engine and
 * the mouse before each test.
 */
#include "input/input_test_support.h"

#include <algorithm>
#include <array>

#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "input/input_handler.h"
#include "input/input_mouse.h"

namespace InputTest {

namespace {

struct Timer {
    std::uint64_t due_ms;
    std::uint64_t order;
    Input::TimerCallback callback;
    void* userdata;
};

struct Clock {
    // Starts at 1000 ms, not zero, so NowMs gives 1000 for a new ManualTime.
    std::uint64_t now_us = 1'000'000;
    std::vector<Timer> timers;
    std::vector<std::uint32_t> started;
    std::uint64_t next_order = 0;
    bool fail = false;
    // Counts from 1 because AddTimer returns 0 for a failed start, as SDL_AddTimer does.
    int next_id = 1;
};

Clock g_clock;

std::uint64_t ClockNow() {
    return g_clock.now_us;
}

int AddTimer(std::uint32_t interval_ms, Input::TimerCallback callback, void* userdata) {
    // Recorded before the failure check, so Started also lists the starts that failed.
    g_clock.started.push_back(interval_ms);
    if (g_clock.fail) {
        return 0;
    }
    g_clock.timers.push_back(
        {g_clock.now_us / 1000 + interval_ms, g_clock.next_order++, callback, userdata});
    return g_clock.next_id++;
}

} // namespace

ManualTime::ManualTime() {
    g_clock = Clock{};
    Input::SetTimeSource(&ClockNow);
    Input::SetTimerAdder(&AddTimer);
}

ManualTime::~ManualTime() {
    Input::SetTimeSource(nullptr);
    Input::SetTimerAdder(nullptr);
}

std::uint64_t ManualTime::NowMs() const {
    return g_clock.now_us / 1000;
}

void ManualTime::Advance(std::uint64_t ms) {
    const std::uint64_t until = NowMs() + ms;
    for (;;) {
        const auto next = std::min_element(
            g_clock.timers.begin(), g_clock.timers.end(), [](const Timer& a, const Timer& b) {
                // Timers due at the same millisecond run in the order they were queued.
                return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
            });
        if (next == g_clock.timers.end() || next->due_ms > until) {
            break;
        }
        // Copied before the erase, as the callback may start timers and move the vector's storage.
        const Timer timer = *next;
        g_clock.timers.erase(next);
        // The callback runs at its own due time, so a timer it starts counts from there:
        // Advance(300) at 1000 runs one due at 1200 and also the 100 ms one it starts, due at
        // 1300.
        g_clock.now_us = timer.due_ms * 1000;
        const std::uint32_t again = timer.callback(timer.userdata, 0, 0);
        if (again != 0) {
            g_clock.timers.push_back(
                {timer.due_ms + again, g_clock.next_order++, timer.callback, timer.userdata});
        }
    }
    g_clock.now_us = until * 1000;
}

std::size_t ManualTime::Pending() const {
    return g_clock.timers.size();
}

const std::vector<std::uint32_t>& ManualTime::Started() const {
    return g_clock.started;
}

void ManualTime::FailStarts(bool fail) {
    g_clock.fail = fail;
}

std::vector<Input::ControllerState> Drain(Input::GameController& slot) {
    std::array<Input::ControllerState, Input::GameController::RingSize> states;
    const int n = slot.ReadStates(states.data(), static_cast<int>(states.size()));
    return {states.begin(), states.begin() + n};
}

void InputTestBase::SetUp() {
    // Fresh slots, engine and mouse, as each test finds them in a process of its own.
    *Input::GameControllers::GetInstance() = Input::GameControllers{};
    Input::ResetFirstOpenForTests();
    Input::ResetEngineForTests();
    Input::ResetMouseForTests();
    // Made before the log takes its settings source, which the store's first use replaces.
    EmulatorSettingsImpl::GetInstance();
    LoggedTest::SetUp();
    Common::Log::UpdateLogLevels("Input:Debug Lib.Pad:Debug Lib.Mouse:Debug Lib.Keyboard:Debug");
}

void InputTestBase::TearDown() {
    LoggedTest::TearDown();
}

} // namespace InputTest
