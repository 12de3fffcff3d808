// The machine's Vulkan driver for the benchmarks run under an X server (xvfb-run): a game
// window, the renderer's device and memory, and one command buffer with its fence.
#pragma once

#include <array>
#include <cstdint>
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

// One submission's GPU time in seconds, from two timestamps of `queries` around `record`.
template <typename F>
double Timed(GpuBase& gpu, vk::QueryPool queries, F&& record) {
    using S = vk::PipelineStageFlagBits2;
    const auto& d = gpu.device.dispatch;
    Begin(gpu);
    gpu.cmd.resetQueryPool(queries, 0, 2, d);
    gpu.cmd.writeTimestamp2(S::eTopOfPipe, queries, 0, d);
    record();
    gpu.cmd.writeTimestamp2(S::eAllCommands, queries, 1, d);
    SubmitAndWait(gpu);
    std::array<std::uint64_t, 2> stamps{};
    static_cast<void>(gpu.device.device.getQueryPoolResults(
        queries, 0, 2, sizeof(stamps), stamps.data(), sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait, d));
    return static_cast<double>(stamps[1] - stamps[0]) * gpu.device.timestamp_period * 1e-9;
}

} // namespace Bench
