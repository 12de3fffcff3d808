// The one game window: made hidden on the main thread while the program starts, shown by the
// renderer, switched between windowed, borderless and exclusive fullscreen from the display
// settings, and watched for size, display and refresh-rate changes. Operations that other
// threads may call hand their work to the main thread. Without Vulkan headers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sdl_window/render_glue.h"

struct SDL_Window;

namespace Orvane::Window {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Main thread, once: the hidden window on the display of the `monitor` setting, or null. Without
// `for_renderer` the window can never hold a Vulkan surface: a window made for Vulkan loads
// every Vulkan driver of the machine, which a title that starts no renderer never needs.
SDL_Window* Open(bool for_renderer = true);
// Any thread, once a window for the renderer is sure to come: loads the Vulkan loader and the
// drivers it lists on a thread of its own, so that Open finds them loaded instead of loading
// them on the main thread. Open waits for that thread.
void LoadVulkanAhead();
// Any thread; waits until the main thread has shown the window. Null when it was not shown.
SDL_Window* Show();
// Any thread, without waiting: takes changed fullscreen, exclusive, width and height settings.
void Apply();
// Main thread: windowed from fullscreen, else the fullscreen kind the settings ask for.
void ToggleFullscreen();
// Any thread, without waiting: frees the mouse (true) or takes it back (false). Each holder
// that frees it gives it back once; the game takes it again when the last one has.
void FreeCursor(bool free);
// Any thread: the window's drawable size in pixels.
Size PixelSize();
std::uint32_t WindowId();
// Any thread: the fullscreen resolutions offered to the player.
std::vector<Size> DisplayModes();
// The main loop calls it when the window gains focus; nothing to do.
void WaitEventHook();
// The event watch; never takes an event.
void OnEvent(const Frontend::RenderGlue::WatchedEvent& event);

// Distinct sizes of at least 800 x 600 at 2 Hz or more, of the modes and then the current one,
// by width and then height.
std::vector<Size> ModeList(const std::vector<Frontend::RenderGlue::DisplayMode>& modes,
                           const std::optional<Frontend::RenderGlue::DisplayMode>& current);

} // namespace Orvane::Window

namespace Orvane::WindowDetail {
// For tests, with no main loop running: nothing holds the mouse freed, as in a fresh process.
void ForgetCursorHolders();
} // namespace Orvane::WindowDetail
