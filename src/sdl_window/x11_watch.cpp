// Compiled alone: the X11 headers SDL_syswm.h brings define words (None, Bool, Status) that the
// other files of the module use.
#include <atomic>
#include <cstdlib>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/x11_watch.h"

namespace Frontend::X11Watch {
namespace {

std::atomic<XID> game_window{0};
std::atomic_flag refusal_told;
std::atomic_flag ending;
std::atomic<decltype(&XGetErrorText)> error_text{nullptr};

int EndWithTheXServer(Display* /*display*/) {
    // The quick exit runs once; a second thread that loses the connection waits for it.
    if (ending.test_and_set()) {
        while (true) {
            ::pause();
        }
    }
    LOG_TELL_USER(Frontend, Critical, "Orvane: the X server went away; the game ends");
    // Nothing after this uses the connection, and the exit handlers record the time played.
    std::quick_exit(1);
}

int OnRefusedRequest(Display* display, XErrorEvent* error) {
    // The window's other requests fail the same way until the main loop ends: told once.
    if (refusal_told.test_and_set()) {
        return 0;
    }
    char text[128] = "";
    if (const auto describe = error_text.load()) {
        describe(display, error->error_code, text, sizeof(text));
    }
    const std::string_view reason = text;
    if (error->resourceid == game_window.load()) {
        LOG_CRITICAL(Frontend,
                     "Orvane: the X server refused a request on the game window ({}, request "
                     "{}.{}); the game ends as a closed window does",
                     reason, error->request_code, error->minor_code);
    } else {
        LOG_CRITICAL(Frontend,
                     "Orvane: the X server refused a request on resource {:#x} ({}, request "
                     "{}.{}); the game ends as a closed window does",
                     error->resourceid, reason, error->request_code, error->minor_code);
    }
    PushQuitEvent();
    return 0;
}

} // namespace

void Install() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::string_view{driver} != "x11") {
        return;
    }
    // The library SDL opened; nothing is opened here.
    void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) {
        LOG_WARNING(Frontend, "Orvane: libX11 is not open; the X connection ends the game as "
                              "Xlib does");
        return;
    }
    error_text.store(reinterpret_cast<decltype(&XGetErrorText)>(::dlsym(x11, "XGetErrorText")));
    if (const auto set =
            reinterpret_cast<decltype(&XSetIOErrorHandler)>(::dlsym(x11, "XSetIOErrorHandler"))) {
        set(&EndWithTheXServer);
    }
    if (const auto set =
            reinterpret_cast<decltype(&XSetErrorHandler)>(::dlsym(x11, "XSetErrorHandler"))) {
        set(&OnRefusedRequest);
    }
    ::dlclose(x11);
}

void SetGameWindow(SDL_Window* window) {
    SDL_SysWMinfo info{};
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
        info.subsystem == SDL_SYSWM_X11) {
        game_window.store(info.info.x11.window);
    }
}

} // namespace Frontend::X11Watch
