// The main thread's cost of handing a window event to the overlay: ProcessEvent on a burst of
// mouse motions, keys and pad axes, against appending the same events to a vector under a
// mutex. Both drain their queue between bursts outside the timing (the overlay by running one
// of its frames). Needs an X server: xvfb-run -a build/bench/bench_overlay.
#include <memory>
#include <mutex>
#include <vector>

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "common/path_util.h"
#include "imgui/renderer/imgui_core.h"
#include "sdl_window/sdl_window.h"

namespace {

constexpr int Burst = 4096;

struct Overlay {
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
};

Overlay& TheOverlay() {
    static Overlay* overlay = [] {
        auto* made = new Overlay();
        made->window = std::make_unique<Frontend::WindowSDL>(&made->slots);
        Frontend::SetWindow(made->window.get());
        ImGui::CoreDetail::LeaveOutCjkFonts(true);
        ImGui::Core::Initialize(*made->window);
        return made;
    }();
    return *overlay;
}

// Runs of two motions, a key press and release, and two axis moves, as a player moving the
// mouse while holding a pad and typing would send them.
std::vector<SDL_Event> Events(std::uint32_t window_id) {
    std::vector<SDL_Event> events;
    for (int n = 0; events.size() < Burst; ++n) {
        SDL_Event event{};
        for (int motion = 0; motion < 2; ++motion) {
            event = {};
            event.type = SDL_MOUSEMOTION;
            event.motion.windowID = window_id;
            event.motion.x = (n * 7 + motion) % 1280;
            event.motion.y = (n * 3 + motion) % 720;
            events.push_back(event);
        }
        for (const std::uint32_t type : {SDL_KEYDOWN, SDL_KEYUP}) {
            event = {};
            event.type = type;
            event.key.windowID = window_id;
            event.key.keysym.sym = SDLK_w;
            event.key.keysym.scancode = SDL_SCANCODE_W;
            events.push_back(event);
        }
        for (int axis = 0; axis < 2; ++axis) {
            event = {};
            event.type = SDL_CONTROLLERAXISMOTION;
            event.caxis.axis = static_cast<Uint8>(axis);
            event.caxis.value = static_cast<Sint16>(n * 97);
            events.push_back(event);
        }
    }
    events.resize(Burst);
    return events;
}

void ProcessEventBurst(benchmark::State& state) {
    Overlay& overlay = TheOverlay();
    const std::vector<SDL_Event> events = Events(overlay.window->GetWindowId());
    for (auto _ : state) {
        for (const SDL_Event& event : events) {
            benchmark::DoNotOptimize(ImGui::Core::ProcessEvent(event));
        }
        state.PauseTiming();
        ImGui::Core::NewFrame(false);
        ImGui::Core::Render();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Burst);
}

void VectorUnderMutexBurst(benchmark::State& state) {
    Overlay& overlay = TheOverlay();
    const std::vector<SDL_Event> events = Events(overlay.window->GetWindowId());
    std::mutex lock;
    std::vector<SDL_Event> queue;
    for (auto _ : state) {
        for (const SDL_Event& event : events) {
            std::scoped_lock guard{lock};
            queue.push_back(event);
        }
        benchmark::DoNotOptimize(queue.data());
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Burst);
}

BENCHMARK(ProcessEventBurst);
BENCHMARK(VectorUnderMutexBurst);

} // namespace
