// One game window and one renderer device for the whole test program, made by the first test
// that needs them (a device is made once per process, as in the program). Every GPU test checks
// that the validation layer reported no error while it ran.
#pragma once

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "sdl_window/sdl_window.h"
#include "support/logged_test.h"

namespace Test {

struct Gpu {
    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    Orvane::Device device;
    std::unique_ptr<Orvane::Memory> memory;
    bool made = false;
};

// Made on first use; ASSERTs in the caller when it could not be made.
Gpu& SharedGpu();

class GpuTest : public LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the main loop until `done` holds (bounded, like WaitUntil).
    bool PumpUntil(const std::function<bool()>& done);
    // Puts the shared window at 0, 0 of the screen with a drawable of `width` x `height`: the
    // test that made it, or one before, may have left it another size. False when it did not
    // get there.
    bool PlaceWindow(std::uint32_t width, std::uint32_t height);
    // Records and submits one command buffer on the device's queue and waits for it; the
    // submission may wait for one semaphore and signal another.
    void RunCommands(const std::function<void(vk::CommandBuffer)>& record,
                     vk::Semaphore wait = {}, vk::Semaphore signal = {});

    const Orvane::Device& device() {
        return gpu->device;
    }
    Orvane::Memory& memory() {
        return *gpu->memory;
    }

    Gpu* gpu = nullptr;
    // Validation errors a test causes on purpose.
    std::uint64_t expected_errors = 0;

private:
    std::uint64_t errors_before = 0;
};

} // namespace Test
