/*
 * Makes the window and device once, on first use, and wraps every GPU test in a check of the
 * validation error count. SetUp notes the count, and TearDown waits for the device to go idle and
 * compares the growth with expected_errors. The helpers in between drive the window's event loop
 * and run single command buffers on the shared queue, so what one test does to the window or the
 * device is still there for the next.
 */
#include "graphics/orvane/gpu_fixture.h"

#include <chrono>
#include <thread>

#include <SDL.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/window.h"
#include "sdl_window/sdl_glue.h"

namespace Test {

Gpu& SharedGpu() {
    // Never freed: the device and its surface live as long as the process, as in the program.
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        Frontend::WindowHooks hooks;
        hooks.open_window = [] { return Orvane::Window::Open(); };
        Frontend::SetWindowHooks(hooks);
        // Constructed after the hooks are set, so that they are in place whenever the window asks
        // for them.
        made->window = std::make_unique<Frontend::WindowSDL>(&made->slots);
        // The catcher takes the driver's messages, so validation errors are counted.
        Orvane::Catcher::On = true;
        made->made = Orvane::Device::Create(made->window->GetSDLWindow(), made->device);
        // The shared device never writes its cache: runs of the tests stay alike.
        Orvane::PipelineDetail::ForgetPipelineCache();
        // Memory needs a working device; a failure of either leaves made false, and later tests
        // see the same failed object instead of trying again.
        if (made->made) {
            made->memory = std::make_unique<Orvane::Memory>(made->device);
            made->made = made->memory->Create();
        }
        return made;
    }();
    return *gpu;
}

void GpuTest::SetUp() {
    LoggedTest::SetUp();
    gpu = &SharedGpu();
    // A failed ASSERT here skips the test's body, but TearDown still runs, hence its own check of
    // made.
    ASSERT_TRUE(gpu->made) << Logged();
    errors_before = Orvane::Catcher::ValidationErrors();
}

void GpuTest::TearDown() {
    if (gpu != nullptr && gpu->made) {
        // Work still on the queue could report errors after the count was read.
        static_cast<void>(gpu->device.device.waitIdle(gpu->device.dispatch));
        EXPECT_EQ(Orvane::Catcher::ValidationErrors() - errors_before, expected_errors)
            << "validation errors: " << Logged();
        // A pool left running would stamp the next test's passes into queries never reset.
        Orvane::PassTimesDetail::StopForTests();
    }
    LoggedTest::TearDown();
}

// The condition is tested before any event is pumped, so one that already holds returns at once;
// otherwise it gives up after 60 seconds.
bool GpuTest::PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // A timer event keeps the loop from waiting for input that never comes.
        Frontend::PushUserEvent(0x80FE);
        gpu->window->WaitEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

bool GpuTest::PlaceWindow(std::uint32_t width, std::uint32_t height) {
    SDL_Window* const window = gpu->window->GetSDLWindow();
    SDL_SetWindowPosition(window, 0, 0);
    SDL_SetWindowSize(window, static_cast<int>(width), static_cast<int>(height));
    // Resizing takes effect through events, so the size is polled, and in pixels rather than
    // window units.
    return PumpUntil([&] { return Orvane::Window::PixelSize() == Orvane::Window::Size{width, height}; });
}

void GpuTest::RunCommands(const std::function<void(vk::CommandBuffer)>& record,
                          vk::Semaphore wait, vk::Semaphore signal) {
    const auto& d = device().dispatch;
    const vk::Device dev = device().device;
    const vk::CommandPoolCreateInfo pool_info{{}, device().queue_family};
    vk::CommandPool pool;
    ASSERT_EQ(dev.createCommandPool(&pool_info, nullptr, &pool, d), vk::Result::eSuccess);
    const vk::CommandBufferAllocateInfo allocate{pool, vk::CommandBufferLevel::ePrimary, 1};
    vk::CommandBuffer commands;
    ASSERT_EQ(dev.allocateCommandBuffers(&allocate, &commands, d), vk::Result::eSuccess);
    const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    ASSERT_EQ(commands.begin(&begin, d), vk::Result::eSuccess);
    record(commands);
    ASSERT_EQ(commands.end(d), vk::Result::eSuccess);
    const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
    // A null semaphore gives a count of 0, and Vulkan then ignores the pointer beside it.
    const vk::SubmitInfo submit{wait ? 1u : 0u, &wait, &stage, 1, &commands, signal ? 1u : 0u,
                                &signal};
    ASSERT_EQ(device().queue.submit(1, &submit, {}, d), vk::Result::eSuccess);
    // Replaces a fence: the pool may be destroyed, and its command buffer with it, once the queue
    // has finished.
    ASSERT_EQ(device().queue.waitIdle(d), vk::Result::eSuccess);
    dev.destroyCommandPool(pool, nullptr, d);
}

} // namespace Test
