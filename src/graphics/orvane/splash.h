// The splash: the game's title picture fitted on black, with the line "Compiling shaders NN%"
// in white with a dark halo near the top-left corner, redrawn four times a second by the
// thread "Orvane Splash" while the renderer starts and its pipelines build.
#pragma once

#include <cstdint>

#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/swapchain.h"

namespace Orvane::Splash {

// Render thread, once: draws the first frame and starts the thread. The objects are borrowed
// until Hide.
void Show(const Device& device, Memory& memory, Swapchain& swapchain, vk::CommandPool pool,
          vk::CommandBuffer commands, vk::Fence fence, vk::Semaphore acquired);
// Render thread: stops the thread and releases everything; nothing when not shown.
void Hide();

// Where the text goes on the current layout; size 0 when there is none.
struct TextBox {
    std::uint32_t font_size = 0;
    std::uint32_t halo = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
TextBox CurrentBox();
// Frames the thread has presented with text.
std::uint64_t TextFrames();

} // namespace Orvane::Splash
