// Screenshots of the game's finished picture (the scene with the game's own interface, without
// the relayed overlay windows): the hotkey asks, the render thread copies the display target
// into a host-readable buffer while it records the frame, picks the pixels up after that frame
// set's fence wait, and a detached thread writes them as a PNG into "screenshots" of the user
// folder. The game's own screenshot pop-up and a notification with the picture may follow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include <string>
#include <string_view>

#include "common/call_site.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
class Memory;
struct Buffer;
namespace Scene {
struct Header;
}
} // namespace Orvane

namespace Orvane::Screenshot {

// Once, by the hook installer, when the port's exit rows went into the game's menus.
void EnablePopup();
// Input thread: one screenshot, however often it is asked before the next recorded frame.
void Request();
// On every pad read, on the game's thread: the game's own pop-up for a request, once.
void ShowPopup();
// Render thread, after the interface drew the frame's picture and before the overlays.
void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set);
// Render thread, right after the fence wait of the frame set.
void Collect(std::uint32_t frame_set);
// The body of the detached thread Collect starts.
void Save(std::vector<unsigned char> pixels, vk::Extent2D extent, std::filesystem::path path);
// The file name of screenshot `counter` taken at `nanoseconds` since the epoch (local time).
std::string FileName(std::string_view serial, std::int64_t nanoseconds, std::uint64_t counter);

} // namespace Orvane::Screenshot

namespace Orvane::ScreenshotDetail {
// For tests: the system clock in nanoseconds (null: the real one); whether Collect starts its
// thread or saves on the calling thread; what shows the saved picture (null: the overlay's
// notification, the arguments of vosNotifications::ShowImageNotification); a fresh state (the
// buffer destroyed through `memory` when given); the counter; the frame set pending, -1 for none.
void SetClock(std::int64_t (*clock)());
void SetSaveInline(bool inline_save);
using Notifier = void (*)(std::string text, int corner, std::vector<std::uint8_t> png,
                          bool icon_background, float duration_seconds);
void SetNotifier(Notifier notify);
void Reset(Memory* memory);
std::uint64_t Counter();
std::int32_t Pending();
bool PopupAllowed();
} // namespace Orvane::ScreenshotDetail

// The read-back steps the photo read-back shares.
namespace Orvane::ReadBack {
// Makes `buffer` at least `size` bytes of host-readable memory (a smaller one is destroyed and
// one of exactly `size` made); false when the new buffer has no mapped pointer.
bool Fit(Memory& memory, Buffer& buffer, std::uint64_t size, Common::CallSite where);
// A PNG of RGBA rows with every pixel made opaque; empty when the writer failed.
std::vector<unsigned char> OpaquePng(std::vector<unsigned char>& pixels, vk::Extent2D extent);
} // namespace Orvane::ReadBack
