// The photo that the game's photo mode draws into one of the interface targets: the render
// thread copies that target into a host-readable buffer whenever a frame names a photo and
// nothing is pending, keeps the newest photo collected, and hands it once to the photo layer's
// JPEG encoder, with red and blue exchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
class Memory;
namespace Scene {
struct Header;
}
} // namespace Orvane

namespace Orvane::Photo {

// Render thread, right before the screenshot's Record.
void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set);
// Render thread, right after the fence wait, before the screenshot's Collect.
void Collect(std::uint32_t frame_set);
// The encoder's thread: waits up to 2 seconds for a photo newer than the last one handed out;
// appends its pixels (B, G, R, A) to `out`. False, with `out` and the sizes untouched, when none
// came.
bool Read(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height,
          std::uint32_t& stride);
// Whether Read also writes the photo as "pt_photo.png" into the log folder; set once at start.
void SetDebugFiles(bool on);
// The body of that thread.
void SavePicture(std::vector<unsigned char> pixels, vk::Extent2D extent);

} // namespace Orvane::Photo

namespace Orvane::PhotoDetail {
// For tests: the steady clock in nanoseconds that Read's deadline uses (null: the real one;
// with a test clock Read does not sleep, it looks again at once); whether the debug picture is
// saved on the calling thread; a fresh state (the buffer destroyed through `memory` when given);
// the frame set pending, -1 for none.
using Clock = std::int64_t (*)();
void SetClock(Clock clock);
void SetSaveInline(bool inline_save);
void Reset(Memory* memory);
std::int32_t Pending();
// A collected photo (RGBA rows), as Collect leaves it.
void Put(std::vector<std::uint8_t> pixels, vk::Extent2D extent, std::uint64_t frame);
} // namespace Orvane::PhotoDetail
