/*
 * Takes a screenshot in stages that run on different threads and meet in one static State. Request
 * raises two flags: ShowPopup consumes one to open the game's pop-up, and Record consumes the
 * other when it copies the display target and notes the frame set as pending. Collect must follow
 * that frame set's fence wait; it copies the pixels out and hands them to Save, which encodes,
 * writes and notifies. One buffer and one pending number allow a single read-back at a time. The
 * ReadBack helpers keep no state of their own.
 */
#include "graphics/orvane/photo/screenshot.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "common/elf_info.h"
#include "common/error.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/photo/clock_reading.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "imgui/notifications.h"

namespace Orvane::ReadBack {

// The old buffer is destroyed at once, so the GPU must be done with it before this call; Record
// ensures that by returning early while a frame set is pending. A mapped buffer that is large
// enough is kept, even when a smaller one would do.
bool Fit(Memory& memory, Buffer& buffer, std::uint64_t size, Common::CallSite where) {
    if (buffer.size >= size && buffer.mapped != nullptr) {
        return true;
    }
    memory.Destroy(buffer);
    buffer = memory.CreateBuffer(size, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback,
                                 where);
    if (buffer.mapped == nullptr) {
        memory.Destroy(buffer);
        buffer = {};
        return false;
    }
    return true;
}

std::vector<unsigned char> OpaquePng(std::vector<unsigned char>& pixels, vk::Extent2D extent) {
    // Alpha is every fourth byte: 3, 7, 11 and so on. The caller's own vector is changed, not a
    // copy.
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    std::vector<unsigned char> png;
    // The writer may deliver the file in several pieces, so each is added at the end. The lambda
    // captures nothing, because it has to convert to a plain function pointer; the vector travels
    // as the context.
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<unsigned char>*>(context);
        const auto* bytes = static_cast<const unsigned char*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    // The size check comes before the writer, which reads width * height * 4 bytes without knowing
    // the vector's length: a 2x2 picture needs 16 bytes, and 15 give an empty result.
    if (extent.width == 0 || extent.height == 0 ||
        pixels.size() < std::size_t{extent.width} * extent.height * 4 ||
        stbi_write_png_to_func(append, &png, static_cast<int>(extent.width),
                               static_cast<int>(extent.height), 4, pixels.data(),
                               static_cast<int>(extent.width * 4)) == 0) {
        return {};
    }
    return png;
}

} // namespace Orvane::ReadBack

namespace Orvane::Screenshot {

namespace {

// Game addresses of the game's own screenshot pop-up.
constexpr std::uint64_t PopupOwner = 0x1f207a0;
constexpr std::uint64_t FindMessage = 0x14cd100;
constexpr std::uint64_t MakePopup = 0x14e3370;
constexpr std::uint64_t ShowMessage = 0x675cd0;
constexpr std::uint64_t PopupMessage = 0x40ff9f6;

// The game's routine fills this through a pointer, so the layout is fixed: `first` at byte 0, then
// words[3] at byte 16 and words[4] at byte 20.
struct Result {
    std::int32_t first;
    std::uint32_t words[7];
};
static_assert(sizeof(Result) == 32);
using FindRoutine = void (*)(Result*, std::uint64_t);
using MakeRoutine = std::int32_t (*)(std::int32_t, std::uint32_t, std::uint32_t, std::uint64_t,
                                     float);
using ShowRoutine = void (*)(std::int32_t, std::uint32_t);

struct State {
    std::atomic<bool> popup_allowed{false};
    std::atomic<bool> requested{false};
    std::atomic<bool> popup_wanted{false};
    // The render thread's.
    Buffer buffer;
    // The frame set whose command buffer holds the copy, or -1 when none does. While it is set,
    // the buffer belongs to the GPU.
    std::int32_t pending = -1;
    vk::Extent2D extent;
    std::uint64_t counter = 0;
    std::int64_t (*clock)() = nullptr;
    bool save_inline = false;
    ScreenshotDetail::Notifier notify = &vosNotifications::ShowImageNotification;
    // Whether a notice has named the screenshots' folder in this run.
    std::atomic<bool> folder_named{false};
};

// Long enough to read why, and where.
constexpr float FailureSeconds = 6.0f;

State& The() {
    static State state;
    return state;
}

std::int64_t Now() {
    return ClockReading::Nanoseconds<std::chrono::system_clock>(The().clock);
}

template <typename Routine>
Routine GameRoutine(std::uint64_t address) {
    return reinterpret_cast<Routine>(MenuText::GamePointer(address));
}

} // namespace

void EnablePopup() {
    The().popup_allowed.store(true, std::memory_order_relaxed);
}

// Each flag has its own consumer, so neither waits for the other: the pop-up does not depend on
// the picture having been copied or written.
void Request() {
    State& s = The();
    s.popup_wanted.store(s.popup_allowed.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
    s.requested.store(true, std::memory_order_release);
}

void ShowPopup() {
    State& s = The();
    // The plain load keeps the usual call, with nothing wanted, free of an atomic write. The
    // exchange then lets one caller through. The flag is spent from here on, so a pop-up that
    // fails below is not tried again.
    if (!s.popup_wanted.load(std::memory_order_relaxed) ||
        !s.popup_wanted.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    const auto* owner = static_cast<const std::uint64_t*>(MenuText::GamePointer(PopupOwner));
    const auto find = GameRoutine<FindRoutine>(FindMessage);
    const auto make = GameRoutine<MakeRoutine>(MakePopup);
    const auto show = GameRoutine<ShowRoutine>(ShowMessage);
    if (owner == nullptr || *owner == 0 || find == nullptr || make == nullptr || show == nullptr) {
        return;
    }
    Result record{};
    find(&record, PopupMessage);
    if (record.first < 0) {
        return;
    }
    const std::int32_t popup = make(record.first, record.words[3], record.words[4], 0, 1.0f);
    if (popup < 0) {
        return;
    }
    show(popup, 0x8000);
}

void Record(Memory& memory, vk::CommandBuffer cmd, const Scene::Header& header,
            std::uint32_t frame_set) {
    State& s = The();
    // This returns before the request is taken, so a request made during a read-back stays raised
    // and is served by a later frame.
    if (s.pending != -1) {
        return;
    }
    std::uint32_t target;
    // Copied byte by byte because the field is reached by its offset in the header, not through a
    // typed member.
    std::memcpy(&target,
                reinterpret_cast<const std::uint8_t*>(&header) + UiCapture::HeaderField::Display,
                sizeof(target));
    const vk::Extent2D extent = Ui::ExtentOf(Ui::TargetExtent(target));
    // Four bytes per pixel, widened before the multiplication: 1920x1080 gives 8,294,400 bytes.
    const std::uint64_t size = std::uint64_t{extent.width} * extent.height * 4;
    if (size == 0) {
        return;
    }
    // Taken only after the extent proved non-zero, so a frame without a picture leaves the request
    // for the next one. A failed buffer below does use it up.
    if (!s.requested.exchange(false, std::memory_order_acq_rel)) {
        return;
    }
    if (!ReadBack::Fit(memory, s.buffer, size, Common::CallSite::current())) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory to read back a screenshot of {}x{}",
                  extent.width, extent.height);
        return;
    }
    Ui::ReadTarget(cmd, target, s.buffer.buffer);
    s.pending = static_cast<std::int32_t>(frame_set);
    s.extent = extent;
}

// For example 1'700'000'000'123'000'000 ns splits into 1'700'000'000 s and 123 ms, and counter 7
// is printed as 000007. The counter keeps two names apart when they fall in the same millisecond.
std::string FileName(std::string_view serial, std::int64_t nanoseconds, std::uint64_t counter) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    const std::int64_t milliseconds = (nanoseconds / 1'000'000) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{}_{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}_game_{:06}.png", serial,
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                       local.tm_min, local.tm_sec, milliseconds, counter);
}

void Collect(std::uint32_t frame_set) {
    State& s = The();
    if (s.pending != static_cast<std::int32_t>(frame_set)) {
        return;
    }
    // From here Record may fill or replace the buffer again. That is why the pixels are copied
    // into a vector of their own before the slow encoding starts on another thread.
    s.pending = -1;
    const std::size_t size = std::size_t{s.extent.width} * s.extent.height * 4;
    std::vector<unsigned char> pixels;
    if (size != 0) {
        pixels.assign(s.buffer.mapped, s.buffer.mapped + size);
    }
    const std::int64_t now = Now();
    const std::uint64_t n = s.counter++;
    const std::string name = FileName(Common::ElfInfo::Instance().GameSerial(), now, n);
    std::filesystem::path path = Common::FS::GetUserPath(Common::FS::PathType::UserDir) /
                                 "screenshots" /
                                 std::filesystem::path(std::u8string(name.begin(), name.end()));
    if (s.save_inline) {
        Save(std::move(pixels), s.extent, std::move(path));
        return;
    }
    std::thread(Save, std::move(pixels), s.extent, std::move(path)).detach();
}

void Save(std::vector<unsigned char> pixels, vk::Extent2D extent, std::filesystem::path path) {
    State& s = The();
    std::vector<unsigned char> png = ReadBack::OpaquePng(pixels, extent);
    const std::filesystem::path folder = path.parent_path();
    // Why, for the log and in the player's words.
    std::string reason;
    std::string shown_reason;
    std::error_code ec;
    // Each later branch does its work in its own condition, so a step runs only if the one before
    // it succeeded, and an empty reason after the chain means that the file was written. An error
    // from making the folder is ignored when the folder exists anyway.
    if (png.empty()) {
        reason = "the picture could not be encoded";
        shown_reason = reason;
    } else if (std::filesystem::create_directories(folder, ec);
               ec && !std::filesystem::is_directory(folder)) {
        reason = "its folder cannot be made: " + ec.message();
        shown_reason = ec.message();
    } else if (const Common::FS::WriteError error = Common::FS::WriteDurably(
                   path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
               error.Failed()) {
        reason = error.Text();
        shown_reason = Common::ErrorText(error.error_number);
    }
    // The player is told where the pictures go once; after that the file's name is enough.
    const std::string shown_folder = Common::FS::PathForDisplay(folder);
    if (!reason.empty()) {
        LOG_ERROR(Render_Vulkan, "Orvane: the screenshot was not saved to {}: {}",
                  Common::FS::PathToUtf8String(path), reason);
        s.notify("Screenshot not saved:\n" + shown_reason + "\nin " + shown_folder, 3, {}, false,
                 FailureSeconds);
        return;
    }
    LOG_INFO(Render_Vulkan, "Orvane: saved a screenshot of {}x{} to {}", extent.width,
             extent.height, Common::FS::PathToUtf8String(path));
    // The setting silences only the notice of success; a failure was already shown above
    // regardless of it.
    if (Settings::Get().screenshot_popup) {
        std::string text = "Saved screenshot:\n" + Common::FS::PathToUtf8String(path.filename());
        // Several Save threads can run at once; the exchange lets just one of them add the folder.
        if (!s.folder_named.exchange(true)) {
            text += "\nin " + shown_folder;
        }
        s.notify(std::move(text), 3, std::move(png), false, 3.0f);
    }
}

} // namespace Orvane::Screenshot

namespace Orvane::ScreenshotDetail {
void SetClock(std::int64_t (*clock)()) {
    Screenshot::The().clock = clock;
}
void SetSaveInline(bool inline_save) {
    Screenshot::The().save_inline = inline_save;
}
void SetNotifier(Notifier notify) {
    Screenshot::The().notify =
        notify != nullptr ? notify : &vosNotifications::ShowImageNotification;
}
// The clock, the inline switch and the notifier are kept; they have to be set back through their
// own functions.
void Reset(Memory* memory) {
    Screenshot::State& s = Screenshot::The();
    if (memory != nullptr) {
        memory->Destroy(s.buffer);
    }
    s.buffer = {};
    s.pending = -1;
    s.extent = vk::Extent2D{};
    s.counter = 0;
    s.requested = false;
    s.popup_wanted = false;
    s.popup_allowed = false;
    s.folder_named = false;
}
std::uint64_t Counter() {
    return Screenshot::The().counter;
}
std::int32_t Pending() {
    return Screenshot::The().pending;
}
bool PopupAllowed() {
    return Screenshot::The().popup_allowed.load();
}
} // namespace Orvane::ScreenshotDetail
