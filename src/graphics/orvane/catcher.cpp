#include "graphics/orvane/catcher.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "graphics/orvane/device.h"

namespace Orvane {

namespace Catcher {

bool enabled = false;

namespace {
std::atomic<std::uint64_t> g_validation_errors{0};

VKAPI_ATTR VkBool32 VKAPI_CALL DriverMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                             VkDebugUtilsMessageTypeFlagsEXT types,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void*) {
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
    return VK_FALSE;
}
} // namespace

int RunOutside(std::uint32_t) {
    return 0;
}

void InstallCrashHandlers(const std::filesystem::path&) {}

void StartOutsideWatcher(const std::filesystem::path&) {}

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
void Start(const Device&, std::uint32_t) {}
void BeginFrame(VkCommandBuffer, std::uint32_t, const Scene::Header&) {}
void Mark(VkCommandBuffer, std::uint32_t) {}
void WriteRow(std::uint32_t) {}
void Report() {}
} // namespace PassTimes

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
std::map<std::uint64_t, BufferRange> g_ranges;
} // namespace

bool LastRunLostDevice(const std::filesystem::path& log_file) {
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
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        carry.append(piece.data(), static_cast<std::size_t>(got));
        if (carry.find(Marker) != std::string::npos) {
            found = true;
            break;
        }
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
    g_ranges.insert_or_assign(address, BufferRange{size, where});
}

void RemoveBuffer(std::uint64_t address) {
    std::scoped_lock lock{g_ranges_mutex};
    g_ranges.erase(address);
}

void Check(const Device&, std::int32_t result, std::string_view step) {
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
