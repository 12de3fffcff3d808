/*
 * Collects rendering diagnostics: driver messages with a count of validation errors, GPU
 * timestamps per section of a frame, and a device loss line that a later scan of the log can find.
 * Timings pass through a query pool split into one block per frame set: Start creates it,
 * BeginFrame resets a block and stamps the start, Mark adds stamps, WriteRow reads the block after
 * the set's fence, and Rows hands out copies. Without a pool the recording and reading steps
 * return at once. Several other entry points have empty bodies, so calling them changes nothing.
 */
#include "graphics/orvane/catcher.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/scene_ring.h"

namespace Orvane {

namespace Catcher {

bool enabled = false;

namespace {
std::atomic<std::uint64_t> g_validation_errors{0};

// Vulkan may call this from whichever thread triggers a message, so the counter is atomic.
// Validation errors are counted as well as logged; errors of other types are just logged.
VKAPI_ATTR VkBool32 VKAPI_CALL DriverMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                             VkDebugUtilsMessageTypeFlagsEXT types,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void*) {
    // Either pointer may be null; the empty string keeps a null out of the log formatter.
    const char* text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
        if ((types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0) {
            g_validation_errors.fetch_add(1, std::memory_order_relaxed);
        }
        LOG_ERROR(Render_Vulkan, "Orvane catcher: {}", text);
    } else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0) {
        LOG_WARNING(Render_Vulkan, "Orvane catcher: {}", text);
    } else {
        LOG_DEBUG(Render_Vulkan, "Orvane catcher: {}", text);
    }
    // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE asks for it to be
    // aborted.
    return VK_FALSE;
}
} // namespace

int RunOutside(std::uint32_t) {
    return 0;
}

void InstallCrashHandlers(const std::filesystem::path&) {}

void StartOutsideWatcher(const std::filesystem::path&) {}

// Registers DriverMessage on the instance. A missing entry point or a failed creation costs the
// messages but does not stop startup.
void LogInstance(const Device& device) {
    if (device.dispatch.vkCreateDebugUtilsMessengerEXT == nullptr) {
        LOG_WARNING(Render_Vulkan, "Orvane catcher: the driver's messages cannot be taken");
        return;
    }
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &DriverMessage;
    VkDebugUtilsMessengerEXT messenger{};
    // Kept for the instance's life, like the instance itself.
    const VkResult result = device.dispatch.vkCreateDebugUtilsMessengerEXT(
        static_cast<VkInstance>(device.instance), &info, nullptr, &messenger);
    if (result != VK_SUCCESS) {
        LOG_WARNING(Render_Vulkan, "Orvane catcher: the driver's messages cannot be taken");
    }
}

void WrapCommands(Device&) {}

void LogDevice(const Device&) {}

std::uint64_t ValidationErrors() {
    // Relaxed order is enough because the number stands alone and publishes no other data.
    return g_validation_errors.load(std::memory_order_relaxed);
}

namespace {
std::atomic<std::uint64_t> g_game_frames{0};
}

std::uint64_t GameFrameCount() {
    return g_game_frames.load(std::memory_order_relaxed);
}

void AdvanceGameFrame() {
    g_game_frames.fetch_add(1, std::memory_order_relaxed);
}

void Start(Memory&) {}

// While the catcher is enabled the requested size is replaced: a request for 64 bytes yields 128.
// Otherwise it is returned unchanged.
std::uint32_t PushConstantBytes(std::uint32_t bytes) {
    return enabled ? 128 : bytes;
}

void NoteLayout(std::uint64_t, std::uint32_t) {}

void BeginFrame(const Scene::Header&) {}

void EnterPhase(std::uint32_t) {}

void EndFrame(bool, std::uint32_t) {}

void NoteEvent(std::uint32_t, const char*, std::uint64_t) {}

void CountFrame() {}

void LoopHook(std::uint32_t, std::uint32_t) {}

} // namespace Catcher

namespace CatcherTest {
void Say(std::uint64_t) {}
void Say(const Device&, VkCommandBuffer, std::uint64_t) {}
} // namespace CatcherTest

namespace PassTimes {

namespace {
// The frame's start stamp, then one stamp after each of the 61 sections.
constexpr std::uint32_t QueriesPerSet = 62;
// One less than the queries, as the first query of a set is the start stamp. Valid sections are
// therefore 0 to 60, which also fit as bits in a 64-bit mask.
constexpr std::uint32_t Sections = QueriesPerSet - 1;
constexpr std::size_t KeptRows = 64;

// Render thread only, except the rows, which tests read.
const Device* g_device = nullptr;
vk::QueryPool g_pool;
std::uint32_t g_sets = 0;
// Set chosen by the latest BeginFrame. Mark takes no set argument and writes into this one, so
// BeginFrame must come first.
std::uint32_t g_set = 0;
std::vector<std::uint64_t> g_pending_frame;
// True from a set's BeginFrame until WriteRow takes it, so a set that recorded nothing new gives
// no second row.
std::vector<bool> g_pending;
std::mutex g_rows_mutex;
std::deque<PassTimesDetail::Row> g_rows;
} // namespace

void Start(const Device& device, std::uint32_t frame_sets) {
    // A later call after a successful one does nothing, so the pool and its set count stay as
    // first made.
    if (g_pool || frame_sets == 0) {
        return;
    }
    if (device.timestamp_period == 0.0) {
        LOG_INFO(Render_Vulkan, "Orvane: no pass times, the GPU's queue has no timestamps");
        return;
    }
    const auto pool = device.device.createQueryPool(
        vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, QueriesPerSet * frame_sets}, nullptr,
        device.dispatch);
    if (pool.result != vk::Result::eSuccess) {
        LOG_WARNING(Render_Vulkan, "Orvane: no pass times, the timestamp queries cannot be made");
        return;
    }
    // The address is kept, not a copy, so the device must outlive the use of these timings.
    g_device = &device;
    g_pool = pool.value;
    g_sets = frame_sets;
    g_pending.assign(frame_sets, false);
    g_pending_frame.assign(frame_sets, 0);
}

void BeginFrame(VkCommandBuffer cmd, std::uint32_t frame_set, const Scene::Header& header) {
    if (!g_pool || frame_set >= g_sets) {
        return;
    }
    const vk::CommandBuffer commands{cmd};
    g_set = frame_set;
    // Queries must be reset before they are written again, and Vulkan allows this reset only
    // outside a render pass. It also makes the stamps of sections this frame skips read as
    // unavailable.
    commands.resetQueryPool(g_pool, frame_set * QueriesPerSet, QueriesPerSet, g_device->dispatch);
    commands.writeTimestamp2(vk::PipelineStageFlagBits2::eTopOfPipe, g_pool,
                             frame_set * QueriesPerSet, g_device->dispatch);
    g_pending[frame_set] = true;
    g_pending_frame[frame_set] = header.frame;
}

void Mark(VkCommandBuffer cmd, std::uint32_t section) {
    if (!g_pool || section >= Sections) {
        return;
    }
    // The stamp waits for all earlier commands to finish, so it marks a section's end. The added
    // one skips the start stamp: section 5 of set 1 lands in query 62 + 5 + 1 = 68.
    vk::CommandBuffer{cmd}.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, g_pool,
                                           g_set * QueriesPerSet + section + 1, g_device->dispatch);
}

// After the set's fence: the stamps its frame wrote, each with its availability, since only the
// sections the frame recorded are marked.
void WriteRow(std::uint32_t frame_set) {
    if (!g_pool || frame_set >= g_sets || !g_pending[frame_set]) {
        return;
    }
    // Cleared before the read, so a failed read drops this row instead of being retried.
    g_pending[frame_set] = false;
    std::array<std::uint64_t, 2 * QueriesPerSet> results{};
    const vk::Result read = g_device->device.getQueryPoolResults(
        g_pool, frame_set * QueriesPerSet, QueriesPerSet, sizeof(results), results.data(),
        2 * sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWithAvailability,
        g_device->dispatch);
    // No wait flag is passed, so a frame that skipped sections gives eNotReady. That is normal
    // here: the availability words still tell which stamps are good.
    if (read != vk::Result::eSuccess && read != vk::Result::eNotReady) {
        return;
    }
    PassTimesDetail::Row row;
    row.game_frame = g_pending_frame[frame_set];
    row.started = results[1] != 0;
    row.start = results[0];
    for (std::uint32_t section = 0; section < Sections; ++section) {
        // Results come in pairs of value and availability. Section 0 uses query 1, so its tick is
        // results[2] and its availability results[3]; section 60 ends the array at 122 and 123.
        if (results[2 * (section + 1) + 1] != 0) {
            row.marked |= std::uint64_t{1} << section;
            row.ticks[section] = results[2 * (section + 1)];
        }
    }
    std::scoped_lock lock{g_rows_mutex};
    g_rows.push_back(row);
    // The 65th row pushes out the oldest, which bounds the memory used.
    if (g_rows.size() > KeptRows) {
        g_rows.pop_front();
    }
}

void Report() {}
} // namespace PassTimes

namespace PassTimesDetail {
// Copies under the lock, so the caller can walk the rows while WriteRow adds more.
std::vector<Row> Rows() {
    std::scoped_lock lock{PassTimes::g_rows_mutex};
    return {PassTimes::g_rows.begin(), PassTimes::g_rows.end()};
}
} // namespace PassTimesDetail

namespace Overlays {
void LogOverlays() {}
} // namespace Overlays

namespace CatcherMarks {
bool max_mode = false;

void WrapCommands(Device&) {}
} // namespace CatcherMarks

namespace DeviceLost {

namespace {
std::atomic<bool> g_trace_on{false};
std::atomic<bool> g_lost_logged{false};

struct BufferRange {
    std::uint64_t size;
    std::source_location where;
};
std::mutex g_ranges_mutex;
// Keyed by the buffer's start address; RemoveBuffer must be given that same address, as one inside
// the range matches nothing.
std::map<std::uint64_t, BufferRange> g_ranges;
} // namespace

bool LastRunLostDevice(const std::filesystem::path& log_file) {
    // Must stay identical to the start of the message Check logs, or the search finds nothing.
    static constexpr std::string_view Marker = "Orvane: the device is lost";
    // A pipe in the log's place would hold the start.
    const Common::FS::OpenedFile in = Common::FS::OpenRegularFile(log_file, O_RDONLY);
    if (in.fd < 0) {
        return false;
    }
    // Pieces overlap by the marker's length so a marker split between two reads is found.
    std::string carry;
    std::string piece(1 << 20, '\0');
    bool found = false;
    for (;;) {
        const ssize_t got = ::read(in.fd, piece.data(), piece.size());
        // A signal interrupted the read before it returned data, so it is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file and read errors both end the search, leaving the answer false.
        if (got <= 0) {
            break;
        }
        carry.append(piece.data(), static_cast<std::size_t>(got));
        if (carry.find(Marker) != std::string::npos) {
            found = true;
            break;
        }
        // Keeps the last 26 bytes, the marker's length, and drops the rest. After a full first
        // read of 1048576 bytes, 1048550 go, so memory stays near one piece however long the log
        // is. A shorter carry is kept whole.
        carry.erase(0, carry.size() > Marker.size() ? carry.size() - Marker.size() : 0);
    }
    ::close(in.fd);
    return found;
}

void TurnOnTrace(std::string_view reason) {
    g_trace_on = true;
    LOG_INFO(Render_Vulkan, "Orvane: GPU pass trace on ({})", reason);
}

bool TraceOn() {
    return g_trace_on;
}

void AddBuffer(std::uint64_t address, std::uint64_t size, const std::source_location& where,
               void*, std::uint64_t) {
    if (address == 0) {
        return;
    }
    std::scoped_lock lock{g_ranges_mutex};
    // A repeated address replaces the old entry, so a reused address describes its newest buffer.
    g_ranges.insert_or_assign(address, BufferRange{size, where});
}

void RemoveBuffer(std::uint64_t address) {
    std::scoped_lock lock{g_ranges_mutex};
    g_ranges.erase(address);
}

void Check(const Device&, std::int32_t result, std::string_view step) {
    // The result is tested first, so other results never set the flag. The exchange lets one
    // caller through even when several threads see the loss together.
    if (result != VK_ERROR_DEVICE_LOST || g_lost_logged.exchange(true)) {
        return;
    }
    LOG_CRITICAL(Render_Vulkan, "Orvane: the device is lost ({})", step);
}

void Start(const Device&, Memory&, std::uint32_t) {}

void MarkSubmit() {}

void Note(std::uint64_t) {}

void ForgetPacket(std::uint64_t) {}

void MarkPass(const Device&, VkCommandBuffer, std::uint32_t) {}

void MarkPassInRendering(const Device&, VkCommandBuffer, std::uint32_t) {}

} // namespace DeviceLost

} // namespace Orvane
