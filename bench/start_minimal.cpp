// The least a start of ours can do before the game runs: the game window made and shown the way
// the program makes it, and the renderer's Vulkan device on the same driver. Then it starts a
// thread named "Game:Main", which the start-up clock (start_clock.cpp) waits for, and idles
// until it is ended.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/thread.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/window.h"
#include "sdl_window/sdl_window.h"

int main() {
    Input::GameControllers slots;
    Frontend::WindowHooks hooks;
    hooks.open_window = [] { return Orvane::Window::Open(); };
    Frontend::SetWindowHooks(hooks);
    const auto window = std::make_unique<Frontend::WindowSDL>(&slots);
    SDL_Window* shown = Orvane::Window::Show();
    static Orvane::Device device;
    if (shown == nullptr || !Orvane::Device::Create(shown, device)) {
        std::fprintf(stderr, "no window or no Vulkan device\n");
        return 1;
    }
    std::thread marker{[] {
        Common::SetCurrentThreadName("Game:Main");
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }};
    marker.join();
    return 0;
}
