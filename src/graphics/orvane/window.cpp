/*
 * Owns the game window and keeps what is known about it in one process-wide State. Open creates
 * the window and registers OnEvent, which keeps the pixel size, mode list and display rate
 * current. Show, Apply and FreeCursor pass their work to the main thread, and of these only Show
 * waits for it. Other threads read the size and window id through atomics and the mode list under
 * a mutex. Open has to come first: without a window, Show and Apply return at once.
 */
#include "graphics/orvane/window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <set>
#include <utility>

#include <dlfcn.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/vulkan.h"
#include "input/input_mouse.h"
#include "sdl_window/sdl_glue.h"

namespace Orvane::Window {

namespace {

namespace Glue = Frontend::RenderGlue;

// The settings that place and size the window, copied together so that ApplyOnMainThread can
// compare them with the ones last applied. `monitor` matters only in ChosenDisplay, `refresh_rate`
// only for exclusive fullscreen.
struct DisplayGroup {
    bool fullscreen = false;
    bool exclusive_fullscreen = false;
    std::optional<Settings::Point> monitor;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_rate = 0;
};

DisplayGroup DisplayGroupOf(const Settings::Values& values) {
    return {values.fullscreen, values.exclusive_fullscreen, values.monitor,
            values.width,      values.height,               values.refresh_rate};
}

struct State {
    std::atomic<SDL_Window*> window{nullptr};
    std::atomic<std::uint32_t> window_id{0};
    // Both dimensions in one atomic, so a reader never pairs the width of one size with the height
    // of another.
    std::atomic<std::uint64_t> pixel_size{0};
    std::mutex modes_mutex;
    std::vector<Size> modes;
    // Main thread only.
    DisplayGroup applied;
    // Meaningful only while `cursor_holders` is above zero: the first holder writes it, the last
    // one to leave restores it.
    int saved_mouse_mode = 0;
    // The save-data dialog and the developer tools each free the mouse while they show: it goes
    // back to the game once neither does.
    int cursor_holders = 0;
};

State& TheState() {
    // Never freed: the event watch may run until the process ends.
    static State* state = new State();
    return *state;
}

// Width goes in the low 32 bits and height in the high ones: 1920 x 1080 is stored as
// 0x0000043800000780. PixelSize undoes this.
void StorePixelSize(std::uint32_t width, std::uint32_t height) {
    TheState().pixel_size.store(static_cast<std::uint64_t>(width) |
                                    (static_cast<std::uint64_t>(height) << 32),
                                std::memory_order_release);
}

void ReadPixelSize(SDL_Window* window) {
    const Glue::PixelSize size = Glue::WindowPixelSize(window);
    StorePixelSize(size.width, size.height);
}

// The setting holds a point on the desktop, not a display number. A negative answer means no
// display was found for it, and the primary display is used.
int ChosenDisplay(const DisplayGroup& group) {
    if (group.monitor) {
        const int display = Glue::DisplayForPoint(group.monitor->x, group.monitor->y);
        if (display >= 0) {
            return display;
        }
    }
    return Glue::PrimaryDisplay();
}

// A failure is only logged.
void EnterFullscreen(int display, const DisplayGroup& group) {
    SDL_Window* window = TheState().window;
    bool done = false;
    if (group.exclusive_fullscreen) {
        const auto mode = Glue::ClosestFullscreenMode(display, static_cast<int>(group.width),
                                                      static_cast<int>(group.height),
                                                      static_cast<int>(group.refresh_rate));
        // Without a mode close to the wanted one the window still goes fullscreen, over the
        // desktop.
        done = Glue::EnterFullscreen(window, mode ? &*mode : nullptr);
    } else {
        // Without a mode the window covers the desktop as it is; the width, height and refresh
        // rate settings play no part.
        done = Glue::EnterFullscreen(window, nullptr);
    }
    if (!done) {
        LOG_ERROR(Render_Vulkan, "Orvane: no fullscreen: {}", Glue::LastError());
    }
}

// Runs when the window is shown and again from OnEvent, since a move to another display changes
// both the pacing rate and the modes on offer.
void RefreshDisplay() {
    State& state = TheState();
    SDL_Window* window = state.window;
    if (window == nullptr) {
        return;
    }
    const int display = Glue::DisplayForWindow(window);
    const auto current = Glue::CurrentDisplayMode(display);
    // 0.0 stands for a display whose current mode could not be read.
    Pacing::SetDisplayRate(current ? static_cast<double>(current->refresh_rate) : 0.0);
    std::vector<Size> list = ModeList(Glue::FullscreenModes(display), current);
    // Taken only after the list is built, so DisplayModes callers wait for no more than the move.
    std::scoped_lock lock{state.modes_mutex};
    state.modes = std::move(list);
}

void ShowOnMainThread(void*) {
    State& state = TheState();
    SDL_Window* window = state.window;
    const Settings::Values values = Settings::Get();
    const DisplayGroup group = DisplayGroupOf(values);
    Glue::ShowWindow(window);
    if (group.fullscreen) {
        EnterFullscreen(ChosenDisplay(group), group);
    }
    if (!Input::IsTouchpadSwipeEnabled() && !Glue::SetRelativeMouse(true)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the window cannot hold the mouse: {}",
                  Glue::LastError());
    }
    // Read after the fullscreen switch, which can change the drawable size.
    ReadPixelSize(window);
    RefreshDisplay();
    // Makes a following Apply with the same settings do nothing.
    state.applied = group;
}

void ApplyOnMainThread(void*) {
    State& state = TheState();
    SDL_Window* window = state.window;
    const DisplayGroup group = DisplayGroupOf(Settings::Get());
    const DisplayGroup& applied = state.applied;
    // A change of monitor or refresh rate alone does not get past this test; the new values are
    // picked up with the next change that does.
    if (group.fullscreen == applied.fullscreen &&
        group.exclusive_fullscreen == applied.exclusive_fullscreen &&
        group.width == applied.width && group.height == applied.height) {
        return;
    }
    // `applied` refers to this same record, so the comparison has to come before this store. It is
    // stored before the switch is tried, so a failed switch is not repeated by an Apply with
    // unchanged settings.
    state.applied = group;
    if (group.fullscreen) {
        // Stays on the display the window is on now; the `monitor` setting counts only in Open and
        // Show.
        EnterFullscreen(Glue::DisplayForWindow(window), group);
        return;
    }
    if (Glue::IsFullscreen(window) && !Glue::LeaveFullscreen(window)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no windowed mode: {}", Glue::LastError());
    }
    // Fullscreen is left first so that the size goes to a windowed window.
    Glue::SetWindowSize(window, static_cast<int>(group.width), static_cast<int>(group.height));
}

void FreeCursorOnMainThread(void*) {
    State& state = TheState();
    // Only the step from 0 to 1 frees the mouse; a second holder just raises the count to 2.
    // Saving the mode again then would overwrite the game's mode with the freed one.
    if (state.cursor_holders++ != 0) {
        return;
    }
    state.saved_mouse_mode = Input::GetMouseMode();
    Input::SetMouseMode(0);
    Glue::SetRelativeMouse(false);
}

// One shared object, so that Open waits for the same work LoadVulkanAhead began.
Common::AheadWork& VulkanAhead() {
    static Common::AheadWork ahead;
    return ahead;
}

// A head start only: each failure returns silently and leaves the loading to window creation.
void LoadVulkanDrivers() {
    // The loader SDL opens for a window made for Vulkan, by the same name.
    const char* const named = std::getenv("SDL_VULKAN_LIBRARY");
    // Never closed: the drivers stay loaded for the window, and the renderer uses them.
    void* const loader = dlopen(named != nullptr ? named : "libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (loader == nullptr) {
        return;
    }
    const auto get = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        dlsym(loader, "vkGetInstanceProcAddr"));
    if (get == nullptr) {
        return;
    }
    // Vulkan hands out this function for a null instance, so no instance has to be created.
    const auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
        get(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
    if (enumerate != nullptr) {
        // Listing the extensions loads every driver; they stay in the process once loaded.
        std::uint32_t count = 0;
        enumerate(nullptr, &count, nullptr);
    }
}

void TakeCursorOnMainThread(void*) {
    State& state = TheState();
    // Giving back with no holder is ignored, so the count never goes negative. With two holders
    // the first call goes from 2 to 1 and returns, the second reaches 0 and restores the mouse.
    if (state.cursor_holders == 0 || --state.cursor_holders != 0) {
        return;
    }
    Input::SetMouseMode(state.saved_mouse_mode);
    // The same touchpad condition as in ShowOnMainThread: the mouse is not held while swipes are
    // enabled.
    Glue::SetRelativeMouse(!Input::IsTouchpadSwipeEnabled());
}

} // namespace

SDL_Window* Open(bool for_renderer) {
    State& state = TheState();
    const DisplayGroup group = DisplayGroupOf(Settings::Get());
    SDL_Window* window = Glue::CreateGameWindow(
        "Quillon\u2122", ChosenDisplay(group), static_cast<int>(group.width),
        static_cast<int>(group.height), for_renderer);
    // Stands before the null check so that the loading is waited for even when no window was made.
    VulkanAhead().Wait();
    if (window == nullptr) {
        LOG_ERROR(Render_Vulkan, "Orvane: no window: {}", Glue::LastError());
        return nullptr;
    }
    state.window = window;
    ReadPixelSize(window);
    state.window_id = Glue::WindowId(window);
    // Registered last because OnEvent compares events with the stored id and RefreshDisplay needs
    // the stored window.
    Glue::AddEventWatch(&OnEvent);
    return window;
}

void LoadVulkanAhead() {
    VulkanAhead().Begin(&LoadVulkanDrivers);
}

SDL_Window* Show() {
    SDL_Window* window = TheState().window;
    if (window == nullptr) {
        return nullptr;
    }
    if (!SDL_RunOnMainThread(&ShowOnMainThread, nullptr, true)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the main thread did not show the window: {}",
                  Glue::LastError());
        return nullptr;
    }
    return window;
}

void Apply() {
    if (TheState().window == nullptr) {
        return;
    }
    // The settings are read when the callback runs, not here, so after several quick calls the
    // first callback may already take the newest values and the others find nothing to change.
    if (!SDL_RunOnMainThread(&ApplyOnMainThread, nullptr, false)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the main thread did not take the display settings: {}",
                  Glue::LastError());
    }
}

// Leaves the applied record alone, so a later Apply with unchanged settings does not undo the
// toggle.
void ToggleFullscreen() {
    SDL_Window* window = TheState().window;
    if (window == nullptr) {
        return;
    }
    if (Glue::IsFullscreen(window)) {
        if (!Glue::LeaveFullscreen(window)) {
            LOG_ERROR(Render_Vulkan, "Orvane: no windowed mode: {}", Glue::LastError());
        }
        return;
    }
    EnterFullscreen(Glue::DisplayForWindow(window), DisplayGroupOf(Settings::Get()));
}

void FreeCursor(bool free) {
    // Both callbacks count on the main thread, which is why `cursor_holders` needs no lock.
    if (!SDL_RunOnMainThread(free ? &FreeCursorOnMainThread : &TakeCursorOnMainThread, nullptr,
                             false)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the main thread did not take the cursor: {}",
                  Glue::LastError());
    }
}

Size PixelSize() {
    // The acquire pairs with the release in StorePixelSize. Before Open has read a size this gives
    // 0 x 0.
    const std::uint64_t packed = TheState().pixel_size.load(std::memory_order_acquire);
    return {static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(packed >> 32)};
}

std::uint32_t WindowId() {
    return TheState().window_id;
}

std::vector<Size> DisplayModes() {
    State& state = TheState();
    std::scoped_lock lock{state.modes_mutex};
    // Copied while the lock is held, so the caller's list is untouched by a later refresh.
    return state.modes;
}

void WaitEventHook() {}

void OnEvent(const Glue::WatchedEvent& event) {
    using Kind = Glue::WatchedEvent::Kind;
    const std::uint32_t own_id = TheState().window_id;
    switch (event.kind) {
    case Kind::PixelSizeChanged:
        if (event.window_id == own_id) {
            // Clamped before the cast, as -1 would otherwise become 4294967295.
            StorePixelSize(static_cast<std::uint32_t>(std::max(event.width, 0)),
                           static_cast<std::uint32_t>(std::max(event.height, 0)));
            // SDL2 tells no mode change of its own: a new size may come from one.
            RefreshDisplay();
        }
        break;
    case Kind::WindowDisplayChanged:
        if (event.window_id == own_id) {
            RefreshDisplay();
        }
        break;
    case Kind::DisplayChanged:
        // No window id is compared here: a change to a display is not tied to one window.
        RefreshDisplay();
        break;
    case Kind::KeyDown:
        // Shift+F2 with Print Screen held; ignoring repeats makes a held key toggle the capture
        // once.
        if (event.keycode == Glue::KeyF2 && !event.repeat &&
            (event.modifiers & Glue::ShiftModifiers) != 0 && event.print_screen_held) {
            ToggleCapture();
        }
        break;
    case Kind::Other:
        break;
    }
}

std::vector<Size> ModeList(const std::vector<Glue::DisplayMode>& modes,
                           const std::optional<Glue::DisplayMode>& current) {
    // The set drops duplicates and sorts by width, then height: 2560 x 1440 at 60 and at 144 Hz
    // becomes one entry.
    std::set<std::pair<std::uint32_t, std::uint32_t>> sizes;
    const auto add = [&sizes](const Glue::DisplayMode& mode) {
        // The rate is rounded first, so 1.5 Hz counts as 2 and passes while 1.4 Hz does not.
        if (mode.width >= 800 && mode.height >= 600 &&
            std::lround(static_cast<float>(mode.refresh_rate)) >= 2) {
            sizes.emplace(mode.width, mode.height);
        }
    };
    for (const Glue::DisplayMode& mode : modes) {
        add(mode);
    }
    if (current) {
        add(*current);
    }
    std::vector<Size> list;
    list.reserve(sizes.size());
    for (const auto& [width, height] : sizes) {
        list.push_back({width, height});
    }
    return list;
}

} // namespace Orvane::Window

namespace Orvane::WindowDetail {
void ForgetCursorHolders() {
    // The saved mouse mode can stay as it is, because the next first holder overwrites it.
    Window::TheState().cursor_holders = 0;
}
} // namespace Orvane::WindowDetail
