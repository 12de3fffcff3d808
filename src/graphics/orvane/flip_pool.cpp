/*
 * Passes three tokens round between the threads that take one and the present thread that returns
 * it, drawing an overlay frame on the way when there is a window. The mutex covers only the free
 * list; the last token and the overlay flag are left to the present thread.
 */
#include "graphics/orvane/flip_pool.h"

#include <atomic>
#include <utility>

#include "core/devtools/run_state.h"
#include "imgui/devtools/devtools_layer.h"
#include "imgui/renderer/imgui_core.h"

namespace Orvane {

namespace {

std::mutex g_pool_lock;
std::shared_ptr<FlipPool> g_pool;
std::atomic<bool> g_debug_files{false};

Core::Devtools::Layer& DevtoolsLayer() {
    static Core::Devtools::Layer layer;
    return layer;
}

} // namespace

FlipPool::FlipPool(Frontend::WindowSDL* window_, bool debug_files_)
    : free{&frames[0], &frames[1], &frames[2]}, window{window_}, debug_files{debug_files_} {}

// The overlay may already have been stopped by the present thread; the call then does nothing.
FlipPool::~FlipPool() {
    StopOverlay();
}

FlipPool::Frame* FlipPool::TakeFree() {
    std::unique_lock lock{mutex};
    returned.wait(lock, [this] { return !free.empty(); });
    Frame* const token = free.front();
    free.pop_front();
    return token;
}

void FlipPool::Present(Frame* token, bool again, bool count) {
    if (window != nullptr) {
        // The overlay belongs to the thread that runs its frames: it is set up here.
        if (!overlay_on) {
            ImGui::Core::Initialize(*window, debug_files);
            ImGui::Layer::AddLayer(&DevtoolsLayer());
            overlay_on = true;
        }
        ImGui::Core::NewFrame(again);
        ImGui::Core::Render();
    }
    if (again) {
        return;
    }
    // Needs no lock, as only this thread reads it; the token may be taken again while last still
    // points to it.
    last = token;
    {
        std::scoped_lock lock{mutex};
        free.push_back(token);
    }
    // One token came back, so waking one waiter is enough.
    returned.notify_one();
    if (count) {
        Core::Devtools::RunState::Instance().frame_count.fetch_add(1, std::memory_order_relaxed);
    }
}

void FlipPool::StopOverlay() {
    if (!overlay_on) {
        return;
    }
    overlay_on = false;
    ImGui::Layer::RemoveLayer(&DevtoolsLayer());
    ImGui::Core::Shutdown();
}

std::size_t FlipPool::FreeCount() {
    std::scoped_lock lock{mutex};
    return free.size();
}

std::shared_ptr<FlipPool> GetFlipPool() {
    std::scoped_lock lock{g_pool_lock};
    return g_pool;
}

void SetFlipPool(std::shared_ptr<FlipPool> pool) {
    // Keeps the replaced pool until the lock is released, since dropping the last reference runs
    // the destructor, which may shut the overlay down.
    std::shared_ptr<FlipPool> old;
    {
        std::scoped_lock lock{g_pool_lock};
        old = std::exchange(g_pool, std::move(pool));
    }
}

void SetOverlayDebugFiles(bool on) {
    g_debug_files = on;
}

bool OverlayDebugFiles() {
    return g_debug_files;
}

} // namespace Orvane
