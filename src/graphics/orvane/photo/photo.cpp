/*
 * Brings a photo from the GPU to the encoder through one read-back buffer. Record puts the copy
 * into a frame's command buffer and notes that frame set as pending; Collect, called for the same
 * frame set, moves the bytes into the shared pixels and wakes the waiting thread; Read takes them
 * from there. The buffer and the pending fields are used without a lock, so Record and Collect
 * must stay on one thread, while the pixels, their extent and frame numbers are shared under the
 * mutex.
 */
#include "graphics/orvane/photo/photo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/photo/clock_reading.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/scene_ring.h"

namespace Orvane::Photo {

namespace {

constexpr std::int64_t WaitNanoseconds = 2'000'000'000;

struct State {
    // The render thread's.
    Buffer buffer;
    // The frame set whose commands hold the copy, or -1. There is one buffer, so one copy can be
    // under way.
    std::int32_t pending = -1;
    std::uint64_t pending_frame = 0;
    vk::Extent2D pending_extent;
    // Under the mutex.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::uint8_t> pixels;
    vk::Extent2D extent;
    std::uint64_t frame = 0;
    // The photo in `pixels` counts as new while `frame` is greater than this. Both start at 0, so
    // frame number 0 stands for no photo.
    std::uint64_t handed_out = 0;
    bool debug_files = false;
    bool save_inline = false;
    PhotoDetail::Clock clock = nullptr;
};

State& The() {
    static State state;
    return state;
}

// Read calls this with the mutex held, which is also what SetClock holds to change the clock.
std::int64_t Now() {
    return ClockReading::Nanoseconds<std::chrono::steady_clock>(The().clock);
}

} // namespace

void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set) {
    State& s = The();
    std::uint32_t target;
    std::memcpy(&target,
                reinterpret_cast<const std::uint8_t*>(&header) +
                    UiCapture::HeaderField::PhotoTarget,
                sizeof(target));
    // The field is the target's number plus one, so 0 names no photo and 3 names target 2. While a
    // copy is pending the buffer belongs to it, so further photos are skipped until Collect.
    if (target == 0 || s.pending != -1) {
        return;
    }
    const vk::Extent2D extent = Ui::ExtentOf(Ui::TargetExtent(target - 1));
    const std::uint64_t size = std::uint64_t{extent.width} * extent.height * 4;
    if (size == 0) {
        return;
    }
    // On failure nothing is pending, so a later frame that names a photo tries again.
    if (!ReadBack::Fit(memory, s.buffer, size, Common::CallSite::current())) {
        LOG_ERROR(Render_Vulkan, "Orvane photo: no memory to read back {}x{}", extent.width,
                  extent.height);
        return;
    }
    Ui::ReadTarget(cmd, target - 1, s.buffer.buffer);
    // Frame number and extent are kept with the copy, because Collect runs later and has no header
    // to take them from.
    s.pending = static_cast<std::int32_t>(frame_set);
    s.pending_frame = header.frame;
    s.pending_extent = extent;
}

void Collect(std::uint32_t frame_set) {
    State& s = The();
    // Only the frame set that recorded the copy may collect it: with 1 pending, Collect(0) leaves
    // it alone and Collect(1) takes it.
    if (s.pending != static_cast<std::int32_t>(frame_set)) {
        return;
    }
    s.pending = -1;
    const std::size_t size = std::size_t{s.pending_extent.width} * s.pending_extent.height * 4;
    {
        std::scoped_lock lock{s.mutex};
        // Replaces the previous photo even if Read never took it.
        s.pixels.assign(s.buffer.mapped, s.buffer.mapped + size);
        s.extent = s.pending_extent;
        s.frame = s.pending_frame;
    }
    s.arrived.notify_all();
    LOG_INFO(Render_Vulkan, "Orvane photo: frame {} read back, {}x{}", s.pending_frame,
             s.pending_extent.width, s.pending_extent.height);
}

bool Read(std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height,
          std::uint32_t& stride) {
    State& s = The();
    std::unique_lock lock{s.mutex};
    const std::int64_t deadline = Now() + WaitNanoseconds;
    // The loop compares again after each wake, so a spurious one does no harm. With photo 7 handed
    // out it keeps waiting at 7 and ends at 8.
    while (s.frame <= s.handed_out) {
        const std::int64_t now = Now();
        if (now >= deadline) {
            break;
        }
        if (s.clock != nullptr) {
            // A test clock moves by itself: look again without sleeping.
            lock.unlock();
            // The mutex is released around the yield so that Collect or Put can store a photo
            // meanwhile.
            std::this_thread::yield();
            lock.lock();
        } else {
            s.arrived.wait_for(lock, std::chrono::nanoseconds(deadline - now));
        }
    }
    if (s.frame <= s.handed_out) {
        LOG_WARNING(Render_Vulkan, "Orvane photo: no photo drawn for the encoder");
        return false;
    }
    s.handed_out = s.frame;
    if (s.debug_files) {
        // Copied before red and blue are exchanged, and owned by the saving thread, so the next
        // photo can replace `pixels` while the file is written.
        std::vector<unsigned char> copy(s.pixels.begin(), s.pixels.end());
        if (s.save_inline) {
            SavePicture(std::move(copy), s.extent);
        } else {
            std::thread(SavePicture, std::move(copy), s.extent).detach();
        }
    }
    width = s.extent.width;
    height = s.extent.height;
    stride = width * 4;
    const std::size_t start = out.size();
    out.resize(start + s.pixels.size());
    std::uint8_t* to = out.data() + start;
    // RGBA bytes 10, 20, 30, 255 become 30, 20, 10, 255. The bound `i + 3` keeps the loop to whole
    // pixels.
    for (std::size_t i = 0; i + 3 < s.pixels.size(); i += 4) {
        to[i] = s.pixels[i + 2];
        to[i + 1] = s.pixels[i + 1];
        to[i + 2] = s.pixels[i];
        to[i + 3] = s.pixels[i + 3];
    }
    return true;
}

void SetDebugFiles(bool on) {
    std::scoped_lock lock{The().mutex};
    The().debug_files = on;
}

// Takes the pixels by value because it may outlive the Read that started it. A file that can't be
// opened or written does not change Read's result.
void SavePicture(std::vector<unsigned char> pixels, vk::Extent2D extent) {
    const std::vector<unsigned char> png = ReadBack::OpaquePng(pixels, extent);
    Common::FS::IOFile file(Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "pt_photo.png",
                            Common::FS::FileAccessMode::Create);
    if (!file.IsOpen()) {
        return;
    }
    static_cast<void>(file.WriteRaw<unsigned char>(png.data(), png.size()));
    static_cast<void>(file.Flush());
}

} // namespace Orvane::Photo

namespace Orvane::PhotoDetail {
void SetClock(Clock clock) {
    std::scoped_lock lock{Photo::The().mutex};
    Photo::The().clock = clock;
}
void SetSaveInline(bool inline_save) {
    std::scoped_lock lock{Photo::The().mutex};
    Photo::The().save_inline = inline_save;
}
// With a null `memory` the buffer is forgotten, not destroyed. The render thread's fields are
// cleared outside the lock, so neither Record nor Collect may run meanwhile. The clock and the two
// saving switches keep their values.
void Reset(Memory* memory) {
    Photo::State& s = Photo::The();
    if (memory != nullptr) {
        memory->Destroy(s.buffer);
    }
    s.buffer = {};
    s.pending = -1;
    s.pending_frame = 0;
    s.pending_extent = vk::Extent2D{};
    std::scoped_lock lock{s.mutex};
    s.pixels.clear();
    s.extent = vk::Extent2D{};
    s.frame = 0;
    s.handed_out = 0;
}
std::int32_t Pending() {
    return Photo::The().pending;
}
void Put(std::vector<std::uint8_t> pixels, vk::Extent2D extent, std::uint64_t frame) {
    Photo::State& s = Photo::The();
    {
        std::scoped_lock lock{s.mutex};
        s.pixels = std::move(pixels);
        s.extent = extent;
        s.frame = frame;
    }
    s.arrived.notify_all();
}
} // namespace Orvane::PhotoDetail
