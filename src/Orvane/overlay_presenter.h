// Runs the in-game overlay until the renderer's flip pool and present thread take it over: a
// thread "Orvane:PresentThread" sets the overlay up with the developer overlay's layer, then
// runs one overlay frame per vertical blank of the settings' rate, as a game that flips at every
// blank would get, and counts the presented frames. Nothing draws the frames yet: the UI relay
// keeps them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Frontend {
class WindowSDL;
}

namespace Orvane {

class OverlayPresenter {
public:
    // The window must outlive the presenter.
    OverlayPresenter(Frontend::WindowSDL& window, bool debug_files);
    // Removes the developer overlay's layer and shuts the overlay down on its thread. On the
    // main thread it keeps answering that thread's calls to the main thread until it ended.
    ~OverlayPresenter();
    OverlayPresenter(const OverlayPresenter&) = delete;
    OverlayPresenter& operator=(const OverlayPresenter&) = delete;

private:
    void Run(std::stop_token stop, Frontend::WindowSDL& window, bool debug_files);

    std::mutex lock;
    std::condition_variable_any wake;
    std::atomic<bool> ended{false};
    std::jthread thread;
};

} // namespace Orvane
