/*
 * Paces the overlay's frames on a thread of its own. Run owns the overlay from Initialize to
 * Shutdown, so both calls and the frames between them stay on one thread, while the destructor
 * asks for the stop and serves main-thread calls until `ended` is set.
 */
#include <algorithm>
#include <chrono>

#include "Orvane/overlay_presenter.h"
#include "common/thread.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/renderer/imgui_core.h"
#include "sdl_window/sdl_glue.h"

namespace Orvane {

OverlayPresenter::OverlayPresenter(Frontend::WindowSDL& window, bool debug_files)
    : thread{[this, &window, debug_files](std::stop_token stop) {
          Run(stop, window, debug_files);
      }} {}

OverlayPresenter::~OverlayPresenter() {
    thread.request_stop();
    // The overlay's shutdown frees its cursors and text input on the main thread.
    while (!ended.load(std::memory_order_acquire)) {
        Frontend::RunMainThreadCalls();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    thread.join();
}

void OverlayPresenter::Run(std::stop_token stop, Frontend::WindowSDL& window, bool debug_files) {
    Common::SetCurrentThreadName("Orvane:PresentThread");
    ImGui::Core::Initialize(window, debug_files);
    Core::Devtools::Layer devtools;
    ImGui::Layer::AddLayer(&devtools);

    const auto settings = EmulatorSettingsImpl::GetInstance();
    const unsigned rate = settings->gpu.vblank_frequency.Get(settings->config_mode);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / (rate == 0 ? 60 : rate)));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        // After a stall the schedule lags at most one period: at 60 Hz, a 100 ms hang leads to
        // about two immediate frames, not six.
        next = std::max(next + period, std::chrono::steady_clock::now() - period);
        {
            std::unique_lock guard{lock};
            // The false predicate ignores spurious wake-ups, so only the deadline or a stop
            // request ends the wait.
            wake.wait_until(guard, stop, next, [] { return false; });
        }
        if (stop.stop_requested()) {
            break;
        }
        ImGui::Core::NewFrame(false);
        ImGui::Core::Render();
        Core::Devtools::RunState::Instance().frame_count.fetch_add(1, std::memory_order_relaxed);
    }

    // `devtools` is a local, so it has to leave the layer list before Run returns.
    ImGui::Layer::RemoveLayer(&devtools);
    ImGui::Core::Shutdown();
    ended.store(true, std::memory_order_release);
}

} // namespace Orvane
