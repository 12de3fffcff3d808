/*
 * Wraps SDL2's window, display, fullscreen, Vulkan and message box calls behind plain types. Most
 * functions are thin and stateless, turning SDL's error codes into false or an empty optional. The
 * message boxes carry the real machinery: the text is wrapped, SIGTERM and SIGINT are redirected
 * for as long as the box is open, and then SDL blocks until it is answered. During that time a
 * signal travels from a handler through a pipe to a watcher thread, which ends the helper
 * processes and then the program.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_vulkan.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "sdl_window/render_glue.h"
#include "sdl_window/sdl_glue.h"

namespace Frontend::RenderGlue {

namespace {

DisplayMode FromSdl(const SDL_DisplayMode& mode) {
    return {static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h),
            mode.refresh_rate};
}

// SDL's user data is the callback itself, put there by AddEventWatch. SDL calls a watch on the
// thread that adds the event, so the callback may run outside the main thread. Events that match
// no case keep the kind Other and are not passed on.
int Watch(void* userdata, SDL_Event* event) {
    const auto watch = reinterpret_cast<EventWatch>(userdata);
    WatchedEvent seen{};
    switch (event->type) {
    case SDL_WINDOWEVENT:
        seen.window_id = event->window.windowID;
        switch (event->window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED: {
            seen.kind = WatchedEvent::Kind::PixelSizeChanged;
            // SDL2 reports the size in window units; the drawable may be larger.
            seen.width = event->window.data1;
            seen.height = event->window.data2;
            // The size from the event stays as the fallback when the window can no longer be
            // found.
            if (SDL_Window* window = SDL_GetWindowFromID(seen.window_id)) {
                SDL_GetWindowSizeInPixels(window, &seen.width, &seen.height);
            }
            break;
        }
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            seen.kind = WatchedEvent::Kind::WindowDisplayChanged;
            break;
        default:
            break;
        }
        break;
    case SDL_DISPLAYEVENT:
        seen.kind = WatchedEvent::Kind::DisplayChanged;
        break;
    case SDL_KEYDOWN: {
        seen.kind = WatchedEvent::Kind::KeyDown;
        seen.window_id = event->key.windowID;
        seen.keycode = static_cast<std::uint32_t>(event->key.keysym.sym);
        seen.repeat = event->key.repeat != 0;
        seen.modifiers = event->key.keysym.mod;
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        // Print Screen is looked up in the keyboard state because the event names only the key
        // that went down, not the others held with it.
        seen.print_screen_held = keys != nullptr && keys[SDL_SCANCODE_PRINTSCREEN] != 0;
        break;
    }
    default:
        break;
    }
    if (seen.kind != WatchedEvent::Kind::Other) {
        watch(seen);
    }
    return 1;
}

} // namespace

// The window starts hidden, so nothing appears until ShowWindow. A negative display, which is also
// what a failed display lookup returns, falls back to display 0.
SDL_Window* CreateGameWindow(const char* title, int display, int width, int height, bool vulkan) {
    const int position =
        static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    return SDL_CreateWindow(title, position, position, width, height,
                            vulkan ? flags | SDL_WINDOW_VULKAN : flags);
}

int DisplayForPoint(int x, int y) {
    const SDL_Point point{x, y};
    return SDL_GetPointDisplayIndex(&point);
}

int PrimaryDisplay() {
    // SDL2 lists the primary display first.
    return 0;
}

int DisplayForWindow(SDL_Window* window) {
    return SDL_GetWindowDisplayIndex(window);
}

void ShowWindow(SDL_Window* window) {
    SDL_ShowWindow(window);
}

bool SetRelativeMouse(bool on) {
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

namespace {

// What one of SDL's window size calls says, a negative side read as none.
PixelSize AskSize(void (*ask)(SDL_Window*, int*, int*), SDL_Window* window) {
    int width = 0;
    int height = 0;
    ask(window, &width, &height);
    return {static_cast<std::uint32_t>(width < 0 ? 0 : width),
            static_cast<std::uint32_t>(height < 0 ? 0 : height)};
}

} // namespace

PixelSize WindowPixelSize(SDL_Window* window) {
    return AskSize(&SDL_GetWindowSizeInPixels, window);
}

PixelSize WindowSize(SDL_Window* window) {
    return AskSize(&SDL_GetWindowSize, window);
}

void WarpMouse(SDL_Window* window, int x, int y) {
    struct Warp {
        SDL_Window* window;
        int x;
        int y;
    };
    // The request lives on the heap so that it can outlast this function. `run` takes ownership
    // and frees it after the warp; it is deleted here only when the call reports failure, since
    // `run` then does not get it.
    auto* warp = new Warp{window, x, y};
    const auto run = [](void* data) {
        const std::unique_ptr<Warp> held{static_cast<Warp*>(data)};
        SDL_WarpMouseInWindow(held->window, held->x, held->y);
    };
    if (!SDL_RunOnMainThread(run, warp, false)) {
        delete warp;
    }
}

std::uint32_t WindowId(SDL_Window* window) {
    return SDL_GetWindowID(window);
}

SDL_Window* WindowFromId(std::uint32_t id) {
    // SDL does not give a window the id 0, so it stands for no window.
    return id == 0 ? nullptr : SDL_GetWindowFromID(id);
}

void SetWindowSize(SDL_Window* window, int width, int height) {
    SDL_SetWindowSize(window, width, height);
}

std::optional<DisplayMode> CurrentDisplayMode(int display) {
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        return std::nullopt;
    }
    return FromSdl(mode);
}

HostFacts ReadHostFacts() {
    HostFacts facts;
    const char* driver = SDL_GetCurrentVideoDriver();
    facts.video_driver = driver != nullptr ? driver : "none";
    int seconds = -1;
    int percent = -1;
    // SDL2 numbers its power states from 0 for unknown, so the stored value is 1 for unknown and 2
    // for running on battery.
    facts.power_state = static_cast<int>(SDL_GetPowerInfo(&seconds, &percent)) + 1;
    // Stays -1 when SDL cannot tell the charge.
    facts.battery_percent = percent;
    facts.ram_mb = SDL_GetSystemRAM();
    facts.cpu_threads = SDL_GetCPUCount();
    // Without a video driver there are no displays to ask about, and the list stays empty.
    const int count = driver != nullptr ? SDL_GetNumVideoDisplays() : 0;
    // A display is listed even when some of its queries fail; the fields concerned then keep their
    // defaults.
    for (int i = 0; i < count; ++i) {
        HostDisplay display;
        if (const char* name = SDL_GetDisplayName(i)) {
            display.name = name;
        }
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(i, &bounds) == 0) {
            display.x = bounds.x;
            display.y = bounds.y;
            display.width = bounds.w;
            display.height = bounds.h;
        }
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
            display.mode_width = mode.w;
            display.mode_height = mode.h;
            display.refresh_rate = static_cast<float>(mode.refresh_rate);
            display.pixel_density = 1.0f;
        }
        float dpi = 0.0f;
        if (SDL_GetDisplayDPI(i, &dpi, nullptr, nullptr) == 0 && dpi > 0.0f) {
            // 96 dpi counts as a scale of 1, so 144 dpi gives 1.5.
            display.content_scale = dpi / 96.0f;
        }
        facts.displays.push_back(std::move(display));
    }
    return facts;
}

std::vector<DisplayMode> FullscreenModes(int display) {
    std::vector<DisplayMode> modes;
    const int count = display < 0 ? 0 : SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetDisplayMode(display, i, &mode) == 0) {
            modes.push_back(FromSdl(mode));
        }
    }
    return modes;
}

std::optional<DisplayMode> ClosestFullscreenMode(int display, int width, int height,
                                                 int refresh_rate) {
    SDL_DisplayMode wanted{};
    wanted.w = width;
    wanted.h = height;
    wanted.refresh_rate = refresh_rate;
    SDL_DisplayMode closest{};
    // SDL returns null when no mode of the display is large enough for the request.
    if (display < 0 || SDL_GetClosestDisplayMode(display, &wanted, &closest) == nullptr) {
        return std::nullopt;
    }
    return FromSdl(closest);
}

// A null mode means borderless fullscreen at the desktop's mode. Otherwise the mode is stored on
// the window first, because real fullscreen switches the display to whatever mode the window holds
// at that moment.
bool EnterFullscreen(SDL_Window* window, const DisplayMode* mode) {
    if (mode == nullptr) {
        return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    }
    SDL_DisplayMode sdl_mode{};
    sdl_mode.w = static_cast<int>(mode->width);
    sdl_mode.h = static_cast<int>(mode->height);
    sdl_mode.refresh_rate = mode->refresh_rate;
    if (SDL_SetWindowDisplayMode(window, &sdl_mode) != 0) {
        return false;
    }
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

bool LeaveFullscreen(SDL_Window* window) {
    return SDL_SetWindowFullscreen(window, 0) == 0;
}

bool IsFullscreen(SDL_Window* window) {
    // The desktop kind carries the same bit.
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool AddEventWatch(EventWatch watch) {
    // The function pointer travels as SDL's user data, and Watch casts it back to the same type.
    SDL_AddEventWatch(&Watch, reinterpret_cast<void*>(watch));
    return true;
}

std::string LastError() {
    return SDL_GetError();
}

void* VulkanGetInstanceProcAddr() {
    void* loader = SDL_Vulkan_GetVkGetInstanceProcAddr();
    // A window made for Vulkan loads the library; without one it is loaded here.
    if (loader == nullptr && SDL_Vulkan_LoadLibrary(nullptr) == 0) {
        loader = SDL_Vulkan_GetVkGetInstanceProcAddr();
    }
    return loader;
}

bool StartVideo() {
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void StopVideo() {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool VideoOnADisplay() {
    const char* driver = SDL_GetCurrentVideoDriver();
    // These two drivers run without showing anything on a screen, so video can be started and
    // still have no display.
    return driver != nullptr && std::string_view{driver} != "offscreen" &&
           std::string_view{driver} != "dummy";
}

// A successful load is matched by one UnloadVulkanLoader. When the entry point is missing, the
// load is undone here, so a null result leaves the caller nothing to release.
void* LoadVulkanLoader() {
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
        return nullptr;
    }
    void* loader = SDL_Vulkan_GetVkGetInstanceProcAddr();
    if (loader == nullptr) {
        SDL_Vulkan_UnloadLibrary();
    }
    return loader;
}

void UnloadVulkanLoader() {
    SDL_Vulkan_UnloadLibrary();
}

bool VulkanInstanceExtensions(SDL_Window* window, std::vector<const char*>& names) {
    unsigned int count = 0;
    // The first call only asks for the count, and the second fills an array of that size.
    if (SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr) != SDL_TRUE || count == 0) {
        return false;
    }
    std::vector<const char*> found(count);
    if (SDL_Vulkan_GetInstanceExtensions(window, &count, found.data()) != SDL_TRUE) {
        return false;
    }
    found.resize(count);
    // Names are appended after both calls have succeeded, so a failure leaves the caller's list as
    // it was.
    names.insert(names.end(), found.begin(), found.end());
    return count != 0;
}

bool VulkanCreateSurface(SDL_Window* window, void* instance, std::uint64_t* surface) {
    VkSurfaceKHR made{};
    if (SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(instance), &made) != SDL_TRUE) {
        return false;
    }
    *surface = reinterpret_cast<std::uint64_t>(made);
    return true;
}

// Breaks lines at spaces so that they hold at most `width` bytes, and keeps the text's own
// newlines. With a width of 5, "ab cd ef" becomes "ab cd" and "ef": "cd" fits since 2 + 1 + 2 is
// 5, but "ef" would make 8. A word longer than the width is not split and gets a line to itself.
std::string WrapForBox(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line = 0;
    while (true) {
        // A search that finds nothing is clamped to the text's size, which marks the last
        // paragraph; the search for spaces below does the same for the last word.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view paragraph = text.substr(0, end);
        std::size_t used = 0;
        while (true) {
            const std::size_t space = std::min(paragraph.find(' '), paragraph.size());
            const std::string_view word = paragraph.substr(0, space);
            if (used != 0 && used + 1 + word.size() > width) {
                out += '\n';
                // `line` is where the current paragraph starts in the output. While it equals the
                // output's size nothing has been written yet, so no space goes in front; after a
                // wrap, the newline takes the space's place.
                used = 0;
            } else if (line != out.size()) {
                out += ' ';
                ++used;
            }
            out += word;
            used += word.size();
            if (space == paragraph.size()) {
                break;
            }
            paragraph.remove_prefix(space + 1);
        }
        if (end == text.size()) {
            return out;
        }
        out += '\n';
        line = out.size();
        text.remove_prefix(end + 1);
    }
}

namespace {

// The write end of the open box's signal pipe; -1 while no box is open.
std::atomic<int> box_signal_pipe{-1};

// Runs as a signal handler, so it does no more than an atomic load and a write, both allowed
// there; logging and ending processes are left to the watcher thread. errno is restored because
// the interrupted code may be about to read it.
void NoteBoxSignal(int sig) {
    const int saved = errno;
    if (const int fd = box_signal_pipe.load(); fd >= 0) {
        const auto byte = static_cast<unsigned char>(sig);
        [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Ends every process this one started (the box's helper, which SDL forks and waits for).
void EndChildren() {
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat{entry.path() / "stat"};
        std::string line;
        // A process may end between the listing and this read, so an unreadable entry is skipped.
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        // For "42 (a) b) S 1000" the scan starts after the last bracket and reads state S and
        // parent 1000. Only direct children match.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == self) {
            ::kill(static_cast<pid_t>(std::stoi(name)), SIGKILL);
        }
    }
}

// While a box is open the program waits inside SDL for the box's helper process, and SIGTERM
// and SIGINT would only become a quit event nobody reads: meanwhile they end the program and
// its helper. One box at a time.
class BoxSignals {
public:
    // The mutex is held for the object's whole life, even when the pipe fails. Without it, a
    // second box would save the first one's handlers as the old ones and restore them too late.
    BoxSignals() : lock{mutex} {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            LOG_ERROR(Frontend, "No signal pipe for the message box: {}", std::strerror(errno));
            fds[0] = fds[1] = -1;
            return;
        }
        watcher = std::thread([this] { Watch(); });
        // The pipe is published before the handlers go in, since a handler that finds -1 drops its
        // signal.
        box_signal_pipe.store(fds[1]);
        struct sigaction action {};
        action.sa_handler = &NoteBoxSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &old_term);
        ::sigaction(SIGINT, &action, &old_int);
    }
    // The order matters: the old handlers return first so that no new signal enters the pipe, then
    // a zero byte wakes the watcher, and the pipe is closed only after the join, because the
    // watcher reads from it. Without a pipe nothing was installed, so there is nothing to undo.
    ~BoxSignals() {
        if (fds[1] < 0) {
            return;
        }
        ::sigaction(SIGTERM, &old_term, nullptr);
        ::sigaction(SIGINT, &old_int, nullptr);
        box_signal_pipe.store(-1);
        const unsigned char closed = 0;
        [[maybe_unused]] const auto written = ::write(fds[1], &closed, 1);
        watcher.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    BoxSignals(const BoxSignals&) = delete;
    BoxSignals& operator=(const BoxSignals&) = delete;

private:
    void Watch() {
        unsigned char sig = 0;
        // A read broken off by a signal is tried again.
        while (::read(fds[0], &sig, 1) < 0 && errno == EINTR) {
        }
        // No signal has the number 0, so it can mean that the box was closed. `sig` also stays 0
        // when the read fails for another reason.
        if (sig == 0) {
            return;
        }
        LOG_CRITICAL(Frontend, "Orvane: ended by {} while a message box was open",
                     sig == SIGTERM ? "SIGTERM" : "SIGINT");
        // The helper is ended before the program, or its box could stay on the screen with nobody
        // waiting for it. The log is flushed now because the last call does not come back.
        EndChildren();
        Common::Log::Flush();
        // Ended by the signal itself, as its sender expects.
        Common::EndBySignal(sig);
    }

    static inline std::mutex mutex;
    // Declared before the other members, so it is released after the thread member is gone.
    std::scoped_lock<std::mutex> lock;
    int fds[2] = {-1, -1};
    std::thread watcher;
    struct sigaction old_term {};
    struct sigaction old_int {};
};

// SDL's own X11 box is as wide as the text's longest line, whatever the screen holds: its
// lines are broken at spaces first. When no box can be shown at all (no box program and no
// core fonts for SDL's own, say), the reason and the text are logged. The button chosen, -1
// for none; nothing when no box was shown.
std::optional<int> ShowBox(Uint32 kind, const char* title, const char* text,
                           std::span<const SDL_MessageBoxButtonData> buttons, SDL_Window* parent) {
    // The box data only points at the text and buttons, so this string has to live until SDL
    // returns.
    const std::string wrapped = WrapForBox(text, BoxLineCharacters);
    const SDL_MessageBoxData box{
        kind,           parent, title, wrapped.c_str(), static_cast<int>(buttons.size()),
        buttons.data(), nullptr};
    // Covers just the blocking call: the earlier signal handling returns as soon as this function
    // ends.
    const BoxSignals signals;
    int chosen = -1;
    if (SDL_ShowMessageBox(&box, &chosen) == 0) {
        return chosen;
    }
    LOG_ERROR(Frontend, "No message box could be shown ({}): {}: {}", SDL_GetError(), title, text);
    return std::nullopt;
}

// One button, the default for Enter and Escape alike, as SDL's simple boxes have.
bool ShowNotice(Uint32 kind, const char* title, const char* text, SDL_Window* parent) {
    constexpr SDL_MessageBoxButtonData Ok{
        SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
    return ShowBox(kind, title, text, {&Ok, 1}, parent).has_value();
}

} // namespace

bool ShowErrorBox(const char* title, const char* text, SDL_Window* parent) {
    return ShowNotice(SDL_MESSAGEBOX_ERROR, title, text, parent);
}

bool ShowWarningBox(const char* title, const char* text, SDL_Window* parent) {
    return ShowNotice(SDL_MESSAGEBOX_WARNING, title, text, parent);
}

bool ShowInfoBox(const char* title, const char* text, SDL_Window* parent) {
    return ShowNotice(SDL_MESSAGEBOX_INFORMATION, title, text, parent);
}

bool ShowPlainBox(const char* title, const char* text, SDL_Window* parent) {
    // With no kind flag set, the box is not marked as an error, warning or information.
    return ShowNotice(0, title, text, parent);
}

// The result is an index into `buttons`: for "Retry" and "Quit", choosing "Quit" gives 1. A box
// closed without a choice gives -1, and an empty result means that none was shown.
std::optional<int> AskInBox(const char* title, const char* text,
                            const std::vector<std::string>& buttons, SDL_Window* parent) {
    std::vector<SDL_MessageBoxButtonData> data;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The label pointers refer to the caller's strings, which stay in place until the box is
        // closed.
        data.push_back({0, static_cast<int>(i), buttons[i].c_str()});
    }
    return ShowBox(0, title, text, data, parent);
}

} // namespace Frontend::RenderGlue
