/*
 * Opens the game window, keeps its size and state, and passes SDL's events to hooks set from
 * outside. The hooks form one immutable set that SetWindowHooks swaps as a whole, while each user
 * works on a snapshot. The constructor starts video, makes the window and then begins taking
 * main-thread calls. After that WaitEvent handles one event per call: hooks may claim it first,
 * and what is left goes through a switch to the key, gamepad and user event handlers. SDL timers
 * update the pads, poll the mouse and send wheel releases back as user events.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <SDL.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/png_image.h"
#include "core/devtools/run_state.h"
#include "core/emulator_settings.h"
#include "input/input_mouse.h"
#include "resources/embedded_fs.h"
#include "sdl_window/render_glue.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_glue_internal.h"
#include "sdl_window/sdl_window.h"
#include "sdl_window/x11_watch.h"

namespace Frontend {

namespace WindowDetail {

// Timer periods in milliseconds: 4 gives about 250 pad updates a second, 33 about 30 mouse polls.
constexpr Uint32 PadTimerMs = 4;
constexpr Uint32 MouseTimerMs = 33;
// A wheel has no release event of its own, so one is made this long after each turn.
constexpr Uint32 WheelReleaseMs = 33;
constexpr int PadTimerSlots = 4;
// A game's icon0.png is 512 x 512; a window icon needs no more than this.
constexpr std::uint32_t MaxIconSide = 4096;

std::atomic<WindowSDL*> current_window{nullptr};

// `hooks` is never null: it starts as an empty set and is only swapped for another set. Users
// therefore test the single functions, not the pointer.
struct HookStore {
    std::mutex lock;
    std::shared_ptr<const WindowHooks> hooks = std::make_shared<const WindowHooks>();
};

HookStore& StoredHooks() {
    static HookStore store;
    return store;
}

// A snapshot: a timer callback still running while the hooks are replaced keeps its own.
std::shared_ptr<const WindowHooks> Hooks() {
    HookStore& store = StoredHooks();
    std::scoped_lock guard{store.lock};
    return store.hooks;
}

// `param` is the slot's controller as InitTimers passed it, so it must outlive the timer.
// Returning the interval keeps the timer running.
Uint32 PadTimer(Uint32 interval, void* param) {
    static_cast<Input::GameController*>(param)->UpdateState();
    return interval;
}

Uint32 MouseTimer(Uint32 interval, void*) {
    const auto hooks = Hooks();
    if (hooks->mouse_poll) {
        hooks->mouse_poll();
    }
    return interval;
}

// Sends the wheel event back as the release of its wheel key.
Uint32 WheelReleaseTimer(Uint32, void* param) {
    auto* copy = static_cast<SDL_Event*>(param);
    // Only the type changes; the wheel fields stay in place for HandleUserEvent, which turns the
    // type back.
    copy->type = ReplayKeyMouse;
    if (SDL_PushEvent(copy) < 0) {
        LOG_ERROR(Input, "Failed to push the wheel release: {}", SDL_GetError());
    }
    // SDL queues its own copy of the event, so this one is freed whether or not the push worked.
    delete copy;
    // Zero ends the timer: one release for each wheel turn.
    return 0;
}

SDL_Window* OpenDefaultWindow() {
    return SDL_CreateWindow("Orvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                            SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
}

bool SetHintOrEnvironment(const char* name, const char* value) {
    // A hint given in the environment wins over ours; that is the user's choice, not a failure.
    return SDL_SetHint(name, value) == SDL_TRUE || std::getenv(name) != nullptr;
}

void SetWindowIcon(SDL_Window* window, const std::vector<std::uint8_t>& png) {
    std::string error;
    std::optional<Common::PngImage::Picture> icon =
        Common::PngImage::DecodeRgba(png, MaxIconSide, error);
    if (!icon) {
        LOG_ERROR(Core, "Failed to load window icon image: {}", error);
        return;
    }
    const int width = static_cast<int>(icon->width);
    // The surface borrows the decoded pixels instead of copying them, so `icon` must outlive it.
    // Rows are width * 4 bytes apart: 2048 for an icon 512 wide.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(icon->rgba.data(), width, static_cast<int>(icon->height),
                                           32, width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) {
        LOG_ERROR(Core, "Failed to create SDL surface for window icon: {}", SDL_GetError());
    } else {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
}

std::vector<std::uint8_t> BuiltInIcon() {
    try {
        const Resources::FileView file =
            Resources::IconsFilesystem().Open("src/resources/orvane.png");
        return {file.begin, file.end};
    } catch (const std::system_error& e) {
        LOG_ERROR(Core, "Failed to open the built-in window icon: {}", e.what());
        // An empty result tells SetIcon to leave the window's icon alone.
        return {};
    }
}

// The slot whose gamepad sent the event, or -1.
int SlotOfJoystick(const Input::GameControllers& controllers, SDL_JoystickID id) {
    const std::uint8_t slot = controllers.GetGamepadIndexFromJoystickId(id);
    return slot == Input::GameControllers::NoSlot ? -1 : slot;
}

// Each event kind keeps its joystick id in a different member of the union, so the type decides
// which one may be read. Other kinds give -1, SDL's invalid id.
SDL_JoystickID JoystickOf(const SDL_Event& event) {
    switch (event.type) {
    case SDL_CONTROLLERAXISMOTION:
        return event.caxis.which;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return event.cbutton.which;
    case SDL_CONTROLLERTOUCHPADDOWN:
    case SDL_CONTROLLERTOUCHPADMOTION:
    case SDL_CONTROLLERTOUCHPADUP:
        return event.ctouchpad.which;
    case SDL_CONTROLLERSENSORUPDATE:
        return event.csensor.which;
    default:
        return -1;
    }
}

// The pointer serves only as a flag and is never followed: null turns text input off, anything
// else on. This form fits SDL_RunOnMainThread's callback.
void SetTextInput(void* on) {
    if (on != nullptr) {
        SDL_StartTextInput();
    } else {
        SDL_StopTextInput();
    }
}

// Runs in the constructor's initializer list, so a null pointer is caught before the reference
// member is bound to it.
const Input::GameControllers& CheckedSlots(const Input::GameControllers* controllers) {
    ASSERT_MSG(controllers != nullptr, "The window needs the pad slots");
    return *controllers;
}

} // namespace WindowDetail

using namespace WindowDetail;

void SetWindowHooks(WindowHooks hooks) {
    auto replacement = std::make_shared<const WindowHooks>(std::move(hooks));
    HookStore& store = StoredHooks();
    std::scoped_lock guard{store.lock};
    // After the swap `replacement` holds the old set. It is declared before the guard and so
    // destroyed after it, which means old hooks are released outside the lock.
    store.hooks.swap(replacement);
}

void EndWithoutDisplay(std::string_view reason) {
    LOG_TELL_USER(Frontend, Critical,
                  "Orvane: no display: {}. Start Orvane from a desktop session, or set DISPLAY "
                  "(X11) or WAYLAND_DISPLAY (Wayland) to a running display; SDL_VIDEODRIVER, "
                  "when set, must name a video driver that works there.",
                  reason);
    // std::_Exit runs no destructors or exit handlers, so the message has to be written out now.
    Common::Log::Flush();
    // Shown only where SDL's video started (a window without a Vulkan surface). Without it
    // a display that answers late would still take the box, which then waits for ever.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
        RenderGlue::ShowErrorBox("Orvane", "Orvane found no display to show the game on. The "
                                           "log says what is missing and what to do.");
    }
    // Never returns; the constructor relies on this and goes on without checking the window again.
    std::_Exit(1);
}

WindowSDL* GetWindow() {
    return current_window.load(std::memory_order_acquire);
}

void SetWindow(WindowSDL* window) {
    // Pairs with the acquire in GetWindow: a thread that sees the pointer also sees everything
    // written to the window before it was stored.
    current_window.store(window, std::memory_order_release);
}

WindowSDL::WindowSDL(Input::GameControllers* controllers_)
    : controllers{CheckedSlots(controllers_)} {
    if (!SetHintOrEnvironment(SDL_HINT_APP_NAME, "Orvane")) {
        UNREACHABLE_MSG("Failed to set SDL window hint: {}", SDL_GetError());
    }
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        EndWithoutDisplay(fmt::format("SDL has no video driver here ({})", SDL_GetError()));
    }
    X11Watch::Install();
    SDL_InitSubSystem(SDL_INIT_AUDIO);

    // Holding the snapshot keeps the reference below valid even if a hook or another thread
    // replaces the hooks meanwhile.
    const auto hooks_held = Hooks();
    const WindowHooks& hooks = *hooks_held;
    window = hooks.open_window ? hooks.open_window() : OpenDefaultWindow();
    if (window == nullptr) {
        EndWithoutDisplay(fmt::format("the game window cannot be made ({})", SDL_GetError()));
    }
    X11Watch::SetGameWindow(window);
    // Text input is off until someone asks for it.
    SDL_StopTextInput();
    SDL_SetWindowMinimumSize(window, 640, 360);
    // Fills in the size now, as no event has reported it yet.
    RefreshSize();

    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    // Makes the constructing thread the main thread, so WaitEvent must be called on it too. Calls
    // queued from here on wait until that thread next runs the queue.
    Glue::StartMainThreadCalls();

    if (hooks.parse_input_config) {
        hooks.parse_input_config();
    }
    if (hooks.mouse_speed) {
        Input::SetMouseSpeed(hooks.mouse_speed());
    }
    const int mouse_mode = hooks.mouse_mode ? hooks.mouse_mode() : 0;
    if (mouse_mode == 1 || mouse_mode == 2) {
        SDL_SetRelativeMouseMode(SDL_TRUE);
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    if (settings->input.background_controller_input.Get(settings->config_mode)) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    }
}

WindowSDL::~WindowSDL() {
    // Timers go first, since their callbacks work on the controllers and hooks. An id of 0 from a
    // failed start matches no timer and is ignored.
    for (const int timer : timers) {
        SDL_RemoveTimer(timer);
    }
    // Comes before the window is destroyed: calls still queued run here and may use it.
    Glue::StopMainThreadCalls();
    // Another window may have been made current since; that one stays.
    if (GetWindow() == this) {
        SetWindow(nullptr);
    }
    SDL_DestroyWindow(window);
    // SDL counts the starts of each subsystem, so video started by another caller keeps running.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_AUDIO | SDL_INIT_VIDEO);
}

void WindowSDL::SetIcon(const void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        SetWindowIcon(window, std::vector<std::uint8_t>(bytes, bytes + size));
        return;
    }
    LOG_WARNING(Core, "No window icon data available, using default icon.");
    const std::vector<std::uint8_t> icon = BuiltInIcon();
    if (!icon.empty()) {
        SetWindowIcon(window, icon);
    }
}

void WindowSDL::InitTimers() {
    // A second call would add a second set of timers and double the polling.
    if (timers_started) {
        return;
    }
    timers_started = true;
    for (int slot = 0; slot < PadTimerSlots; ++slot) {
        timers.push_back(SDL_AddTimer(PadTimerMs, &PadTimer, controllers[slot]));
    }
    timers.push_back(SDL_AddTimer(MouseTimerMs, &MouseTimer, nullptr));
    for (const int timer : timers) {
        // A failed timer is only logged; the others keep working.
        if (timer == 0) {
            LOG_ERROR(Input, "Failed to start an input timer: {}", SDL_GetError());
        }
    }
    const auto hooks = Hooks();
    if (hooks->start_light_bar) {
        hooks->start_light_bar();
    }
}

std::uint32_t WindowSDL::GetWindowId() const {
    return SDL_GetWindowID(window);
}

void WindowSDL::RefreshSize() {
    int w = 0;
    int h = 0;
    // Pixels, not window coordinates: at a display scale of 2, a 1280 x 720 window can give 2560 x
    // 1440.
    SDL_GetWindowSizeInPixels(window, &w, &h);
    width = w;
    height = h;
}

void WindowSDL::RequestTextInput() {
    // Only the step from 0 to 1 turns text input on; further requests just raise the count.
    if (text_input_requests++ == 0) {
        SDL_RunOnMainThread(&SetTextInput, this, true);
    }
}

void WindowSDL::ReleaseTextInput() {
    ASSERT_MSG(text_input_requests > 0, "Text input released without a request");
    // Only the last release turns it off: after two requests, the first release leaves 1 and input
    // stays on.
    if (--text_input_requests == 0) {
        SDL_RunOnMainThread(&SetTextInput, nullptr, true);
    }
}

void WindowSDL::WaitEvent() {
    SDL_Event event;
    if (!Glue::WaitEvent(event)) {
        return;
    }
    const auto hooks_held = Hooks();
    const WindowHooks& hooks = *hooks_held;
    // Sees every event, including those a later hook claims.
    if (hooks.observe_event) {
        hooks.observe_event(event);
    }
    // The first hook to return true claims the event: the hooks after it are not asked and the
    // switch below is skipped, even for a quit.
    if ((hooks.guest_mouse && hooks.guest_mouse(event)) ||
        (hooks.guest_keyboard && hooks.guest_keyboard(event)) ||
        (hooks.overlay && hooks.overlay(event))) {
        return;
    }

    const std::uint32_t type = Glue::TypeOf(event);
    switch (type) {
    case Glue::EventQuit:
    case Glue::EventWindowCloseRequested:
        // Only clears the flag; the window itself lasts until the destructor.
        open = false;
        break;
    case Glue::EventWindowExposed:
        shown = true;
        RefreshSize();
        break;
    case Glue::EventWindowMinimized:
        shown = false;
        RefreshSize();
        break;
    case Glue::EventWindowResized:
    case Glue::EventWindowMaximized:
    case Glue::EventWindowRestored:
    case Glue::EventWindowEnterFullscreen:
    case Glue::EventWindowLeaveFullscreen:
        RefreshSize();
        break;
    case Glue::EventWindowFocusGained:
        if (hooks.focus_gained) {
            hooks.focus_gained();
        }
        break;
    case Glue::EventKeyDown:
    case Glue::EventKeyUp:
    case Glue::EventMouseButtonDown:
    case Glue::EventMouseButtonUp:
    case Glue::EventMouseWheel:
        HandleKeyMouseEvent(event, false);
        break;
    case Glue::EventMouseMotion:
        if (hooks.mouse_motion) {
            hooks.mouse_motion(static_cast<float>(event.motion.xrel),
                               static_cast<float>(event.motion.yrel));
        }
        break;
    case Glue::EventGamepadAxisMotion:
    case Glue::EventGamepadButtonDown:
    case Glue::EventGamepadButtonUp:
    case Glue::EventGamepadTouchpadDown:
    case Glue::EventGamepadTouchpadMotion:
    case Glue::EventGamepadTouchpadUp:
    case Glue::EventGamepadSensorUpdate:
        HandleGamepadEvent(event);
        break;
    case Glue::EventGamepadAdded:
    case Glue::EventGamepadRemoved:
        if (hooks.gamepads_changed) {
            hooks.gamepads_changed(controllers);
        }
        break;
    default:
        // Window events without a number of their own arrive as 0 and are dropped here.
        if (type >= Glue::EventUser) {
            HandleUserEvent(event);
        }
        break;
    }
}

void WindowSDL::HandleKeyMouseEvent(const SDL_Event& event, bool replayed) {
    const auto hooks_held = Hooks();
    const WindowHooks& hooks = *hooks_held;
    // Asked for replayed wheel events too. When it claims a fresh wheel turn, no release timer is
    // started for it.
    if (hooks.key_mouse_intercept && hooks.key_mouse_intercept(event)) {
        return;
    }
    // Without the `replayed` test each release would start another timer, and one wheel turn would
    // repeat for ever.
    if (event.type == SDL_MOUSEWHEEL && !replayed) {
        // The caller's event is gone by the time the timer fires, so the timer gets a heap copy.
        // WheelReleaseTimer frees it, or the branch below does when no timer starts.
        auto* copy = new SDL_Event(event);
        if (SDL_AddTimer(WheelReleaseMs, &WheelReleaseTimer, copy) == 0) {
            LOG_ERROR(Input, "Failed to start the wheel release timer: {}", SDL_GetError());
            delete copy;
        }
    }
    if (hooks.key_mouse_bindings) {
        hooks.key_mouse_bindings(event, replayed);
    }
}

void WindowSDL::HandleGamepadEvent(const SDL_Event& event) {
    const int slot = SlotOfJoystick(controllers, JoystickOf(event));
    // Input from a gamepad that holds no slot is dropped.
    if (slot < 0) {
        return;
    }
    const auto hooks = Hooks();
    if (hooks->gamepad_input) {
        hooks->gamepad_input(event, slot);
    }
}

void WindowSDL::HandleUserEvent(const SDL_Event& event) {
    const auto hooks_held = Hooks();
    const WindowHooks& hooks = *hooks_held;
    const auto call = [](const std::function<void()>& hook) {
        // Calling an empty std::function throws, so an unset hook is skipped.
        if (hook) {
            hook();
        }
    };
    switch (event.type) {
    case ToggleFullscreen:
        call(hooks.toggle_fullscreen);
        break;
    case TogglePause: {
        auto& run_state = Core::Devtools::RunState::Instance();
        if (run_state.IsPaused()) {
            LOG_INFO(Frontend, "Game Resumed");
            run_state.Resume();
        } else {
            LOG_INFO(Frontend, "Game Paused");
            run_state.Pause();
        }
        break;
    }
    case ShowFrameInfo:
        call(hooks.show_frame_info);
        break;
    case ReloadInputs:
        call(hooks.parse_input_config);
        break;
    case QuitConfirmation:
        call(hooks.toggle_quit_confirmation);
        break;
    case ReplayKeyMouse: {
        // Undoes the type change made by WheelReleaseTimer. The bindings then get an ordinary
        // wheel event, with `replayed` true to mark it as the release.
        SDL_Event wheel = event;
        wheel.type = SDL_MOUSEWHEEL;
        HandleKeyMouseEvent(wheel, true);
        break;
    }
    case ToggleMouseSwipe:
        if (hooks.toggle_mouse_swipe) {
            // The hook's answer sets the mouse mode: true holds the mouse in the window, false
            // frees it.
            const bool was_on = hooks.toggle_mouse_swipe();
            SDL_SetRelativeMouseMode(was_on ? SDL_TRUE : SDL_FALSE);
        }
        break;
    case BadDump:
        if (hooks.show_bad_files_message) {
            hooks.show_bad_files_message(*this);
        }
        // The window closes even when no hook is set to show the message.
        open = false;
        break;
    default:
        break;
    }
}

} // namespace Frontend
