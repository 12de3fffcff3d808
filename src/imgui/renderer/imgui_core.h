// The in-game overlay: one Dear ImGui context drawn over the game's picture. Everything visible
// in it is an ImGui::Layer that its owner adds and removes from any thread. The main thread only
// queues window events (ProcessEvent); every overlay frame (NewFrame, then Render) runs on the
// presenting thread, which applies the waiting layer changes, replays the queued events and
// draws every layer. Layers that take the gamepad from the game count themselves in the capture.
#pragma once

#include <cstddef>
#include <cstdint>

union SDL_Event;

namespace Frontend {
class WindowSDL;
}

namespace ImGui {

class Layer {
public:
    Layer() = default;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    virtual ~Layer() = default;

    // Draws the layer's windows into the current overlay frame.
    virtual void Draw() = 0;
    // Whether the overlay must keep running frames while the game shows none.
    virtual bool NeedsFrames() {
        return true;
    }
    // Once every overlay frame, before any Draw: whether the layer draws anything in it. Until
    // some layer first does, frames draw no layer and the fonts are not built; then none is
    // drawn until they are.
    virtual bool Shows() {
        return true;
    }

    // Any thread. A layer is drawn from the first frame that starts after its AddLayer until the
    // first that starts after its RemoveLayer, and must stay valid until that frame began.
    static void AddLayer(Layer* layer);
    static void RemoveLayer(Layer* layer);
};

// The clock of something the overlay shows for a while (a pop-up, a notification): it stands
// still until the renderer has taken a frame that drew it, so a renderer whose first pictures
// are slow takes none of its time. Without a renderer it runs from its first frame.
class ShownClock {
public:
    // From the layer's Draw, once a frame: the seconds this frame adds.
    float Tick();

private:
    std::uint64_t first_frame = 0;
    bool shown = false;
};

namespace Core {

// The thread that will run the overlay frames, once; the game window must outlive Shutdown.
// Saves "imgui.ini" in the user folder; with `debug_files`, ImGui's log goes to the log folder.
void Initialize(Frontend::WindowSDL& window, bool debug_files = false);
void Shutdown();
bool IsInitialized();

// Main thread: queues the event for the next overlay frame; true when the overlay takes it, as
// the last rendered frame decides.
bool ProcessEvent(const SDL_Event& event);

// The presenting thread: one overlay frame. `repeat` marks a frame that shows the previous game
// frame again.
void NewFrame(bool repeat);
void Render();
// Whether a frame must run while the game shows none: a layer wants frames, a layer's removal
// waits, or two changes wait.
bool NeedsFrames();

// Any thread: layers that take the gamepad from the game while they are open.
void AcquireGamepadInputCapture();
void ReleaseGamepadInputCapture();
bool HasGamepadInputCapture();

} // namespace Core

namespace CoreDetail {
// For tests: the next Initialize builds its fonts without the CJK collection (its atlas takes
// about a second to build).
void LeaveOutCjkFonts(bool leave_out);
// For tests: the longest the quick-exit save waits for a running frame to end.
void SetQuickExitWait(int milliseconds);
// For tests: the frame that first shows something waits for the fonts it starts and draws, as
// though they were built in place.
void BuildFontsInPlace(bool in_place);
// For tests, on the presenting thread: whether the fonts are built and in use.
bool FontsBuilt();
// For tests: the quick-exit save, as the C library's quick_exit runs it.
void SaveAtQuickExit();
// For tests: the events waiting for the next frame.
std::size_t QueuedEventCount();
// For tests, while the overlay is shut down: no layer, no waiting change or event, no gamepad
// capture and nothing wanted, as before the process's first Initialize.
void ResetForTests();
} // namespace CoreDetail

} // namespace ImGui
