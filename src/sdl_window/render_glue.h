// What the renderer asks of SDL, for modules that never include SDL or Vulkan headers: the
// game window and its displays, an event watch, the Vulkan loader and window surface, and the
// message boxes of a failed start. Displays are SDL's display indices; -1 names none.
// Window calls belong on the main thread (hand them over with SDL_RunOnMainThread); the Vulkan
// calls and the error box may be made from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;

namespace Frontend::RenderGlue {

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Whole hertz; 0 when the display does not say.
    int refresh_rate = 0;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An event as the game window's watch needs it.
struct WatchedEvent {
    enum class Kind : std::uint8_t {
        Other,
        // The window's drawable size changed (or its size, which changes it).
        PixelSizeChanged,
        // The window moved to another display.
        WindowDisplayChanged,
        // A display was connected, removed or changed; for any display.
        DisplayChanged,
        KeyDown,
    };
    Kind kind = Kind::Other;
    std::uint32_t window_id = 0;
    // PixelSizeChanged: the window's size in pixels, read when the event was added.
    std::int32_t width = 0;
    std::int32_t height = 0;
    // KeyDown.
    std::uint32_t keycode = 0;
    bool repeat = false;
    std::uint16_t modifiers = 0;
    bool print_screen_held = false;
};
using EventWatch = void (*)(const WatchedEvent& event);

// Key facts, numbered as SDL numbers them.
inline constexpr std::uint32_t KeyF2 = 0x4000003B;
inline constexpr std::uint16_t ShiftModifiers = 0x0003;

// Hidden, resizable and high-density, made for Vulkan when `vulkan` is set; centred on
// `display`. Null on failure.
SDL_Window* CreateGameWindow(const char* title, int display, int width, int height, bool vulkan);
// The display that holds the desktop point, or -1.
int DisplayForPoint(int x, int y);
int PrimaryDisplay();
int DisplayForWindow(SDL_Window* window);
void ShowWindow(SDL_Window* window);
// The mouse held by the window (relative mode) or free. False when SDL refused.
bool SetRelativeMouse(bool on);
PixelSize WindowPixelSize(SDL_Window* window);
// The window's size in window coordinates, those of its mouse events.
PixelSize WindowSize(SDL_Window* window);
// Moves the mouse to (x, y) of the window; any thread (queued for the main thread).
void WarpMouse(SDL_Window* window, int x, int y);
std::uint32_t WindowId(SDL_Window* window);
// The window of an id, or null when no window has it.
SDL_Window* WindowFromId(std::uint32_t id);
void SetWindowSize(SDL_Window* window, int width, int height);
std::optional<DisplayMode> CurrentDisplayMode(int display);
std::vector<DisplayMode> FullscreenModes(int display);
std::optional<DisplayMode> ClosestFullscreenMode(int display, int width, int height,
                                                 int refresh_rate);
// Fullscreen in `mode` (exclusive) or, with null, over the desktop. False when SDL refused.
bool EnterFullscreen(SDL_Window* window, const DisplayMode* mode);
bool LeaveFullscreen(SDL_Window* window);
bool IsFullscreen(SDL_Window* window);
// The watch sees every event as it is added to SDL's queue; it never takes one.
bool AddEventWatch(EventWatch watch);
// SDL's last error text.
std::string LastError();

// The host as SDL sees it, for the crash catcher's report. Any thread: SDL answers these from
// what it keeps of its displays, with no window call.
struct HostDisplay {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // All 0 when the display has no current mode.
    int mode_width = 0;
    int mode_height = 0;
    float refresh_rate = 0.0f;
    float pixel_density = 0.0f;
    // From the display's DPI against 96; 1 when SDL does not know it.
    float content_scale = 1.0f;
};
struct HostFacts {
    // "none" when SDL's video has no driver.
    std::string video_driver;
    // SDL's power state plus one: 1 unknown, 2 on battery, 3 no battery, 4 charging, 5 charged.
    int power_state = 0;
    // -1 when not known.
    int battery_percent = -1;
    int ram_mb = 0;
    int cpu_threads = 0;
    std::vector<HostDisplay> displays;
};
HostFacts ReadHostFacts();

// The loader's vkGetInstanceProcAddr, or null when SDL has no Vulkan loader.
void* VulkanGetInstanceProcAddr();
// SDL's video subsystem started for a caller of its own (counted, so the game window's stays);
// false with the reason in LastError.
bool StartVideo();
void StopVideo();
// Whether SDL's video runs on a display that shows windows, not on its offscreen or dummy
// driver.
bool VideoOnADisplay();
// Loads the system's Vulkan loader for a caller of its own (counted like StartVideo, and needs
// it) and gives its vkGetInstanceProcAddr; null with the reason in LastError.
void* LoadVulkanLoader();
void UnloadVulkanLoader();
// The instance extensions the window's surface needs; false (and nothing added) when SDL has
// none. The names stay valid while SDL's video runs.
bool VulkanInstanceExtensions(SDL_Window* window, std::vector<const char*>& names);
// Makes the window's surface on a VkInstance; `surface` receives the VkSurfaceKHR.
bool VulkanCreateSurface(SDL_Window* window, void* instance, std::uint64_t* surface);

// `text` with its lines broken at spaces into lines of at most `width` characters where the
// words allow; its own line breaks stay.
std::string WrapForBox(std::string_view text, std::size_t width);
// The longest line of a message box's text: about 560 pixels in SDL's own box.
constexpr std::size_t BoxLineCharacters = 72;

// An error box, over `parent` when given, its long lines broken to fit a screen; blocks until
// it is closed. False when none could be shown, after logging why.
bool ShowErrorBox(const char* title, const char* text, SDL_Window* parent = nullptr);
// The same with a warning icon.
bool ShowWarningBox(const char* title, const char* text, SDL_Window* parent = nullptr);
// The same with an information icon.
bool ShowInfoBox(const char* title, const char* text, SDL_Window* parent = nullptr);
// The same without an icon.
bool ShowPlainBox(const char* title, const char* text, SDL_Window* parent = nullptr);
// A question without an icon, its buttons left to right and none of them the default for Enter
// or Escape: the index of the button chosen, -1 when the box was closed without one, nothing
// when none could be shown (after logging why).
std::optional<int> AskInBox(const char* title, const char* text,
                            const std::vector<std::string>& buttons, SDL_Window* parent = nullptr);

} // namespace Frontend::RenderGlue
