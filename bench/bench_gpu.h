// The machine's Vulkan driver for the benchmarks run under an X server (xvfb-run): a game
// window, the renderer's device and memory, and one command buffer with its fence.
#pragma once

#include <memory>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/window.h"
#include "sdl_window/sdl_window.h"

namespace Bench {

struct GpuBase {
    Input::GameControllers controllers;
    std::unique_ptr<Frontend::WindowSDL> window;
    Orvane::Device device;
    std::unique_ptr<Orvane::Memory> memory;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::Fence fence;
};

// False when the device, its memory, the command buffer or the fence could not be made.
inline bool MakeGpu(GpuBase& gpu) {
    Frontend::WindowHooks hooks;
    hooks.open_window = [] { return Orvane::Window::Open(); };
    Frontend::SetWindowHooks(hooks);
    gpu.window = std::make_unique<Frontend::WindowSDL>(&gpu.controllers);
    if (!Orvane::Device::Create(gpu.window->GetSDLWindow(), gpu.device)) {
        return false;
    }
    const Orvane::Device& device = gpu.device;
    const auto& d = device.dispatch;
    gpu.memory = std::make_unique<Orvane::Memory>(device);
    if (!gpu.memory->Create()) {
        return false;
    }
    gpu.pool =
        device.device
            .createCommandPool(vk::CommandPoolCreateInfo{{}, device.queue_family}, nullptr, d)
            .value;
    const vk::CommandBufferAllocateInfo allocate{gpu.pool, vk::CommandBufferLevel::ePrimary, 1};
    static_cast<void>(device.device.allocateCommandBuffers(&allocate, &gpu.cmd, d));
    gpu.fence = device.device.createFence(vk::FenceCreateInfo{}, nullptr, d).value;
    return gpu.cmd && gpu.fence;
}

inline void Begin(GpuBase& gpu) {
    const auto& d = gpu.device.dispatch;
    gpu.device.device.resetCommandPool(gpu.pool, {}, d);
    static_cast<void>(gpu.cmd.begin(
        vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, d));
}

inline void SubmitAndWait(GpuBase& gpu) {
    const auto& d = gpu.device.dispatch;
    static_cast<void>(gpu.cmd.end(d));
    const vk::SubmitInfo submit{{}, {}, gpu.cmd};
    static_cast<void>(gpu.device.queue.submit(1, &submit, gpu.fence, d));
    static_cast<void>(gpu.device.device.waitForFences(1, &gpu.fence, VK_TRUE, ~0ull, d));
    static_cast<void>(gpu.device.device.resetFences(1, &gpu.fence, d));
}

} // namespace Bench
