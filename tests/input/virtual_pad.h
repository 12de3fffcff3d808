// A virtual game controller with every button and axis, made with SDL in this process, that
// records what SDL sends to it.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "input/controller.h"

namespace InputTest {

class VirtualPad {
public:
    // SDL keeps `this` as user data for the callbacks, so the object must stay at its address
    // while attached. The mutex member already prevents copying and moving.
    explicit VirtualPad(std::uint16_t product = 0, std::uint16_t vendor = 0) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        // Sets one bit for each button. With six axes, the same formula on the next line gives
        // 0x3F.
        desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
        desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
        desc.name = "Virtual pad";
        desc.userdata = this;
        // SDL takes a plain function pointer here, so the lambda captures nothing and finds its
        // pad through the user data. Returning 0 reports success.
        desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
            auto* pad = static_cast<VirtualPad*>(self);
            std::scoped_lock lock{pad->mutex};
            pad->rumbles.push_back({low, high});
            return 0;
        };
        desc.SetLED = [](void* self, Uint8 r, Uint8 g, Uint8 b) {
            auto* pad = static_cast<VirtualPad*>(self);
            std::scoped_lock lock{pad->mutex};
            pad->leds.push_back(Input::PackColor(r, g, b));
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // A device index shifts when other joysticks come or go, while the instance id stays. The
        // id is what Detach later searches for.
        id = SDL_JoystickGetDeviceInstanceID(index);
        joystick = SDL_JoystickOpen(index);
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
    }
    ~VirtualPad() {
        Detach();
    }

    // May be called by a test and again by the destructor: the null handle turns the second call
    // into a no-op.
    void Detach() {
        if (joystick == nullptr) {
            return;
        }
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
            }
        }
    }

    // SDL applies the new state at its next joystick update, not at once. The same goes for Axis.
    void Button(SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
    }
    void Axis(SDL_GameControllerAxis axis, Sint16 value) {
        SDL_JoystickSetVirtualAxis(joystick, axis, value);
    }
    std::vector<std::array<Uint16, 2>> Rumbles() {
        std::scoped_lock lock{mutex};
        return rumbles;
    }
    std::vector<std::uint32_t> Leds() {
        std::scoped_lock lock{mutex};
        return leds;
    }
    // The newest rumble and colour; zero before the first.
    std::array<Uint16, 2> Rumble() {
        std::scoped_lock lock{mutex};
        return rumbles.empty() ? std::array<Uint16, 2>{} : rumbles.back();
    }
    std::uint32_t Led() {
        std::scoped_lock lock{mutex};
        return leds.empty() ? 0 : leds.back();
    }

    SDL_JoystickID id = -1;

private:
    SDL_Joystick* joystick = nullptr;
    std::mutex mutex;
    std::vector<std::array<Uint16, 2>> rumbles;
    std::vector<std::uint32_t> leds;
};

} // namespace InputTest
