#include "input/light_bar.h"

#include <array>
#include <atomic>

#include "common/logging/log.h"
#include "input/controller.h"
#include "sdl_window/input_glue.h"

namespace Input::LightBar {

namespace {

namespace Glue = Frontend::InputGlue;

constexpr std::uint32_t TickMs = 100;
constexpr std::uint64_t ReportLifeMs = 250;
constexpr std::uint32_t WarningRed = PackColor(255, 0, 0);

constexpr std::array<std::uint32_t, 3> StyleColors{
    PackColor(255, 200, 90),
    PackColor(90, 170, 255),
    PackColor(255, 72, 0),
};

// Single words, read and written without a lock: a tick may pair a new index with the previous
// warning, which the next tick puts right.
std::atomic<std::uint32_t> g_index{0};
std::atomic<bool> g_warning{false};
std::atomic<std::uint64_t> g_last_report{0};
std::atomic<int> g_blink_count{0};
std::atomic<bool> g_stopped{false};

} // namespace

void Set(std::uint32_t index, bool warning) {
    g_index = index;
    g_warning = warning;
    // 0 means "no report yet": a report in SDL's first millisecond counts as the next one.
    const std::uint64_t now = Glue::GetTicks();
    g_last_report = now == 0 ? 1 : now;
}

void Start(GameController* slot) {
    if (Glue::AddTimer(TickMs, &Tick, slot) == 0) {
        LOG_ERROR(Input, "The light bar timer failed: {}", Glue::LastError());
    }
}

void Stop() {
    g_stopped = true;
}

std::uint32_t Tick(void* slot, int, std::uint32_t interval) {
    if (g_stopped) {
        return 0;
    }
    const std::uint64_t last = g_last_report;
    if (last == 0) {
        return interval;
    }
    std::uint32_t color = 0;
    if (g_warning && Glue::GetTicks() < last + ReportLifeMs) {
        const int count = g_blink_count.fetch_add(1);
        color = (count / 3) % 2 == 1 ? 0 : WarningRed;
    } else {
        g_blink_count = 0;
        // The hook never reports a larger index; a wrong one keeps the first colour.
        const std::uint32_t index = g_index;
        color = StyleColors[index < StyleColors.size() ? index : 0];
    }
    static_cast<GameController*>(slot)->SetLightBarColor(color);
    return interval;
}

} // namespace Input::LightBar
