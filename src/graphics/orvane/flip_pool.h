// The bound on the game's frames in flight: three tokens that every video-out flip takes before
// it is queued and that the present thread gives back when it carries the flip out. Giving a
// token back also runs one frame of the in-game overlay, so its layers are drawn at the game's
// flip rate.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Frontend {
class WindowSDL;
}

namespace Orvane {

class FlipPool {
public:
    // Only the address of a frame matters.
    struct Frame {
        std::uint8_t unused = 0;
    };

    // With a window the overlay runs on the thread that presents, set up at its first frame;
    // without one (no game window yet) only the tokens circulate.
    explicit FlipPool(Frontend::WindowSDL* window, bool debug_files = false);
    ~FlipPool();
    FlipPool(const FlipPool&) = delete;
    FlipPool& operator=(const FlipPool&) = delete;

    // Blocks while every token is out; tokens come back first in, first out.
    Frame* TakeFree();
    // The token presented last; null before the first presentation. Present thread only.
    Frame* LastFrame() const {
        return last;
    }
    // Present thread only: one overlay frame, then, unless `again`, the token goes back and
    // `count` adds one to the overlay's flip-frame counter.
    void Present(Frame* token, bool again, bool count);
    // Present thread, as it ends: takes the developer overlay away and shuts the overlay down.
    void StopOverlay();

    std::size_t FreeCount();

private:
    Frame frames[3];
    std::deque<Frame*> free;
    Frame* last = nullptr;
    std::mutex mutex;
    std::condition_variable returned;
    Frontend::WindowSDL* const window;
    const bool debug_files;
    bool overlay_on = false;
};

// The process-wide pool. Registering the graphics driver replaces it; whoever still presents
// on the old one keeps it alive.
std::shared_ptr<FlipPool> GetFlipPool();
void SetFlipPool(std::shared_ptr<FlipPool> pool);
// Whether the overlay writes its own log into the log folder; set before the pool is made.
void SetOverlayDebugFiles(bool on);
bool OverlayDebugFiles();

} // namespace Orvane
