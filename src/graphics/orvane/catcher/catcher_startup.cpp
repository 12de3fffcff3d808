// The instance half of the start-up report, the driver's messages and the memory heaps.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_reports.h"
#include "graphics/orvane/device.h"

namespace Orvane {
namespace Catcher {

namespace {

// A message numbered above this is written only if it is an error, and OnMessage gives such errors
// a second allowance of the same size. At most 400 + 400 = 800 driver messages are therefore
// written between two calls of ResetDriverMessages.
constexpr std::uint32_t MessageLimit = 400;

// The counters are atomic because Vulkan may call OnMessage from several threads at once. Relaxed
// order is enough: each is a plain count, and no other data is handed over through it.
std::atomic<std::uint64_t> g_validation_errors{0};
std::atomic<std::uint32_t> g_driver_messages{0};
// Errors written after the shared limit was used up.
std::atomic<std::uint32_t> g_late_errors_written{0};

// One messenger per instance that LogInstance saw; tests make instances of their own.
std::mutex g_messengers_mutex;
// Callers hold g_messengers_mutex for as long as they use the list. It is made on first use and
// never deleted, so no destructor takes it away at exit while an instance may still be coming to
// its end.
std::vector<std::pair<VkInstance, VkDebugUtilsMessengerEXT>>& Messengers() {
    static auto* messengers = new std::vector<std::pair<VkInstance, VkDebugUtilsMessengerEXT>>();
    return *messengers;
}

// For the flag kinds, value is the bit's own value and not its position, since FlagWord passes 1u
// << bit: bit 6 of a queue's flags arrives as 0x40.
struct ExtraNameEntry {
    std::string_view kind;
    std::uint32_t value;
    const char* name;
};

// Names newer than the Vulkan-Hpp headers we build against, as the registry gives them.
constexpr ExtraNameEntry ExtraNames[] = {
    {"DriverId", 26, "MesaHoneykrisp"},
    {"DriverId", 27, "VulkanScEmulationOnVulkan"},
    {"DriverId", 28, "MesaKosmickrisp"},
    {"QueueFlagBits", 0x40, "VideoEncodeKHR"},
    {"QueueFlagBits", 0x400, "DataGraphARM"},
    {"MemoryHeapFlagBits", 0x8, "TileMemoryQCOM"},
    {"ImageUsageFlagBits", 0x2000, "VideoEncodeDstKHR"},
    {"ImageUsageFlagBits", 0x4000, "VideoEncodeSrcKHR"},
    {"ImageUsageFlagBits", 0x8000, "VideoEncodeDpbKHR"},
};

} // namespace

// Matches on kind and value together, because the same number means different things in different
// enums. The result is a string literal, so it stays valid for the whole run. Null tells Name to
// fall back on vk::to_string.
const char* ExtraName(std::string_view kind, std::uint32_t value) {
    // An enum without its own NameKind arrives with an empty kind; no entry has one, so the walk
    // can be skipped.
    if (kind.empty()) {
        return nullptr;
    }
    for (const ExtraNameEntry& entry : ExtraNames) {
        if (entry.kind == kind && entry.value == value) {
            return entry.name;
        }
    }
    return nullptr;
}

// A packed version holds 3 bits of variant, 7 of major, 10 of minor and 12 of patch, and the masks
// cut each part out. 4206872, which is (1 << 22) + (3 << 12) + 280, reads "1.3.280".
std::string VersionText(std::uint32_t version) {
    return fmt::format("{}.{}.{}", (version >> 22) & 0x7F, (version >> 12) & 0x3FF,
                       version & 0xFFF);
}

// The high half of a byte comes first: the bytes 0x0f 0xa0 give "0fa0". A count of 0 gives an
// empty text and reads nothing.
std::string Hex(const void* bytes, std::size_t count) {
    static constexpr char Digits[] = "0123456789abcdef";
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = Digits[at[i] >> 4];
        text[2 * i + 1] = Digits[at[i] & 0xF];
    }
    return text;
}

// Without the entry point nothing is asked and the line is made from the zeroed records: an empty
// name, vendor 0x0000 and Vulkan 0.0.0. A caller thus gets a line in either case.
std::string DescribeGpu(PFN_vkGetPhysicalDeviceProperties2 get_properties, VkPhysicalDevice gpu) {
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    // What a driver leaves unfilled reads as this first value.
    driver.driverID = VK_DRIVER_ID_AMD_PROPRIETARY;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &driver;
    if (get_properties != nullptr) {
        get_properties(gpu, &properties);
    }
    const VkPhysicalDeviceProperties& p = properties.properties;
    // The driver fills these arrays, and fmt reads them up to a terminator. Setting the last byte
    // keeps that read inside the array whatever the driver wrote.
    driver.driverName[VK_MAX_DRIVER_NAME_SIZE - 1] = '\0';
    driver.driverInfo[VK_MAX_DRIVER_INFO_SIZE - 1] = '\0';
    // One byte longer than the driver's array: a name that fills all of it keeps every character
    // and still ends in a zero.
    char name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE + 1] = {};
    std::memcpy(name, p.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE);
    // The width 6 in #06x counts the "0x", so IDs have at least four digits: 0x2 is written as
    // 0x0002.
    return fmt::format("\"{}\", {}, vendor {:#06x} device {:#06x}, Vulkan {}, driver version "
                       "{:#x}, driver {} \"{}\" \"{}\", conformance {}.{}.{}.{}",
                       name, Name(static_cast<vk::PhysicalDeviceType>(p.deviceType)), p.vendorID,
                       p.deviceID, VersionText(p.apiVersion), p.driverVersion,
                       Name(static_cast<vk::DriverId>(driver.driverID)), driver.driverName,
                       driver.driverInfo, driver.conformanceVersion.major,
                       driver.conformanceVersion.minor, driver.conformanceVersion.subminor,
                       driver.conformanceVersion.patch);
}

// Needs the dispatch table to be initialised with the instance, as CreateInstance does before the
// call. Each part of the report stands by itself: an entry point that is null or a list that fails
// leaves out that part and the next one still runs. The messenger made at the end is paired with
// EndDriverMessages.
void LogInstance(const Device& device) {
    const auto& d = device.dispatch;
    const auto instance = static_cast<VkInstance>(device.instance);

    std::uint32_t version = 0;
    // A Vulkan 1.0 loader does not have this function, so null is an ordinary answer and is
    // reported as an unknown version.
    const bool versioned = d.vkEnumerateInstanceVersion != nullptr &&
                           d.vkEnumerateInstanceVersion(&version) == VK_SUCCESS;
    LOG_INFO(Render_Vulkan, "Orvane catcher: this build catches lost devices; Vulkan loader {}",
             versioned ? VersionText(version) : std::string{"of no known version"});

    std::vector<VkLayerProperties> layers;
    if (d.vkEnumerateInstanceLayerProperties != nullptr &&
        EnumerateAll(layers, [&](std::uint32_t* count, VkLayerProperties* out) {
            return d.vkEnumerateInstanceLayerProperties(count, out);
        })) {
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: {} layers the loader knows; those that are on by themselves sit "
                 "between the game and the driver",
                 layers.size());
        for (VkLayerProperties& layer : layers) {
            // Both texts are logged as C strings, so each array gets a certain end first. Vulkan
            // sizes layerName with the extension name constant too.
            layer.layerName[VK_MAX_EXTENSION_NAME_SIZE - 1] = '\0';
            layer.description[VK_MAX_DESCRIPTION_SIZE - 1] = '\0';
            LOG_INFO(Render_Vulkan, "Orvane catcher: layer {} {} (for Vulkan {}): {}",
                     layer.layerName, layer.implementationVersion, VersionText(layer.specVersion),
                     layer.description);
        }
    }

    std::vector<VkExtensionProperties> extensions;
    if (d.vkEnumerateInstanceExtensionProperties != nullptr &&
        EnumerateAll(extensions, [&](std::uint32_t* count, VkExtensionProperties* out) {
            // A null layer name asks for the extensions of the implementation and of implicitly
            // enabled layers; those that come with other layers are not listed.
            return d.vkEnumerateInstanceExtensionProperties(nullptr, count, out);
        })) {
        std::vector<std::string> names;
        names.reserve(extensions.size());
        for (VkExtensionProperties& extension : extensions) {
            extension.extensionName[VK_MAX_EXTENSION_NAME_SIZE - 1] = '\0';
            names.emplace_back(extension.extensionName);
        }
        LogList("instance extensions", names);
    }

    std::vector<VkPhysicalDevice> gpus;
    if (d.vkEnumeratePhysicalDevices != nullptr &&
        EnumerateAll(gpus, [&](std::uint32_t* count, VkPhysicalDevice* out) {
            return d.vkEnumeratePhysicalDevices(instance, count, out);
        })) {
        for (std::size_t i = 0; i < gpus.size(); ++i) {
            // The index counts from 0, so two GPUs read "GPU 0 of 2" and "GPU 1 of 2".
            LOG_INFO(Render_Vulkan, "Orvane catcher: GPU {} of {}: {}", i, gpus.size(),
                     DescribeGpu(d.vkGetPhysicalDeviceProperties2, gpus[i]));
        }
    }

    // The entry point is missing when the instance was made without the debug utils extension,
    // which Device::AddDebugUtils adds where it is offered. The return ends the whole report, so a
    // part that does not need the messenger belongs above this line.
    if (d.vkCreateDebugUtilsMessengerEXT == nullptr) {
        LOG_INFO(Render_Vulkan, "Orvane catcher: the driver's messages cannot be taken");
        return;
    }
    // Verbose messages are left out of the severities. pUserData stays null, since OnMessage keeps
    // its state in this namespace's counters.
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &OnMessage;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    // Messages come from here on. What the driver says during vkCreateInstance itself is not
    // heard, because no messenger record is chained to the instance's create info.
    const VkResult result = d.vkCreateDebugUtilsMessengerEXT(instance, &info, nullptr, &messenger);
    if (result == VK_SUCCESS) {
        // The pair is what lets EndDriverMessages find the messenger by its instance; the lock
        // covers the list alone.
        std::scoped_lock lock{g_messengers_mutex};
        Messengers().emplace_back(instance, messenger);
    }
    if (result == VK_SUCCESS) {
        LOG_INFO(Render_Vulkan, "Orvane catcher: the driver's messages come into the log");
    } else {
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: the driver's messages could not be taken into the log");
    }
}

// Takes the instance's messengers off the list under the lock and destroys them after it is
// released, so the driver is not called with the mutex held. Once off the list they cannot be
// destroyed twice, nor be matched to a later instance that happens to get the same handle value. A
// second call finds nothing to do.
void EndDriverMessages(const Device& device) {
    const auto instance = static_cast<VkInstance>(device.instance);
    std::vector<VkDebugUtilsMessengerEXT> ended;
    {
        std::scoped_lock lock{g_messengers_mutex};
        auto& all = Messengers();
        for (auto it = all.begin(); it != all.end();) {
            if (it->first == instance) {
                ended.push_back(it->second);
                // erase returns the element after the removed one, so the iterator moves on by
                // itself only in the other branch.
                it = all.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (device.dispatch.vkDestroyDebugUtilsMessengerEXT == nullptr) {
        return;
    }
    for (VkDebugUtilsMessengerEXT messenger : ended) {
        device.dispatch.vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    }
}

// Counts first and decides afterwards whether to write, so the totals also hold messages that are
// not logged. It returns VK_FALSE on each path: VK_TRUE would ask for the Vulkan call that caused
// the message to be abandoned.
VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    const bool error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
    // The renderer's tests count the validation layer's errors, logged or not.
    if (error && (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0) {
        g_validation_errors.fetch_add(1, std::memory_order_relaxed);
    }
    // fetch_add returns the old value, so the first message is number 1 and number 401 is the
    // first one past the limit. The number in the log shows gaps where messages were dropped.
    const std::uint32_t n = g_driver_messages.fetch_add(1, std::memory_order_relaxed) + 1;
    // A start's warnings alone can use up the limit: errors past it have as much room again of
    // their own, or the one a test fails on would never be seen.
    const auto late_error_room = [] {
        // The || and && below stop early, so this runs just for errors past the limit and the
        // first 400 messages use up none of the extra room. If message 401 is a warning it is
        // dropped; if 402 is an error it finds a count of 0 and is written.
        return g_late_errors_written.fetch_add(1, std::memory_order_relaxed) < MessageLimit;
    };
    if (data == nullptr || (n > MessageLimit && !(error && late_error_room()))) {
        return VK_FALSE;
    }
    // Error wins over warning, and whatever is neither counts as a note.
    const char* word = error ? "error"
                       : (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0
                           ? "warning"
                           : "note";
    const char* id = data->pMessageIdName != nullptr ? data->pMessageIdName : "no name";
    const char* text = data->pMessage != nullptr ? data->pMessage : "";
    if (error) {
        LOG_ERROR(Render_Vulkan, "Orvane catcher: driver message {} ({}, type {:#x}, {}): {}", n,
                  word, types, id, text);
        // An error may be the last thing said before the process dies; the flush brings the line
        // out before the driver carries on. Notes and warnings do without that cost.
        Common::Log::Flush();
    } else {
        LOG_INFO(Render_Vulkan, "Orvane catcher: driver message {} ({}, type {:#x}, {}): {}", n,
                 word, types, id, text);
    }
    return VK_FALSE;
}

std::uint32_t DriverMessages() {
    return g_driver_messages.load(std::memory_order_relaxed);
}

// ResetDriverMessages leaves this total as it is, so the errors of one stretch of a run are the
// difference between two readings.
std::uint64_t ValidationErrors() {
    return g_validation_errors.load(std::memory_order_relaxed);
}

// Writes one line per heap, with the memory types that live in it. Needs device.memory_budget to
// be set, which CreateDevice does from its plan.
void LogMemory(const Device& device) {
    const auto& d = device.dispatch;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    properties.pNext = &budget;
    if (d.vkGetPhysicalDeviceMemoryProperties2 == nullptr) {
        return;
    }
    d.vkGetPhysicalDeviceMemoryProperties2(static_cast<VkPhysicalDevice>(device.gpu), &properties);
    const VkPhysicalDeviceMemoryProperties& memory = properties.memoryProperties;
    // The counts come from the driver and index arrays of fixed size; the clamp keeps both loops
    // inside them.
    const std::uint32_t heaps =
        std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
    const std::uint32_t types =
        std::min<std::uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    // Divides by 1024 * 1024, so a heap of 8589934592 bytes is logged as 8192 MB.
    const auto mib = [](VkDeviceSize bytes) { return static_cast<float>(bytes) / 1048576.0f; };
    for (std::uint32_t j = 0; j < heaps; ++j) {
        // Asked before the type list is built, so that no text is put together for a line nobody
        // will see.
        if (!Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan, Common::Log::Level::Info)) {
            return;
        }
        std::string kinds;
        for (std::uint32_t i = 0; i < types; ++i) {
            if (memory.memoryTypes[i].heapIndex == j) {
                // A type with just the device-local bit adds " [type 0 { DeviceLocal }]"; one
                // without any property reads "{}".
                kinds += fmt::format(
                    " [type {} {}]", i,
                    FlagWord<vk::MemoryPropertyFlagBits>(memory.memoryTypes[i].propertyFlags));
            }
        }
        // Without the memory budget extension the driver has no duty to fill the budget record, so
        // both figures are logged as 0.
        const bool known = device.memory_budget;
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: memory heap {}: {:.0f} MB {}, budget {:.0f} MB, in use {:.0f} "
                 "MB;{}",
                 j, mib(memory.memoryHeaps[j].size),
                 FlagWord<vk::MemoryHeapFlagBits>(memory.memoryHeaps[j].flags),
                 known ? mib(budget.heapBudget[j]) : 0.0f, known ? mib(budget.heapUsage[j]) : 0.0f,
                 kinds);
    }
}

} // namespace Catcher

namespace CatcherDetail {
// The allowance for late errors goes back together with the count; otherwise a second test in the
// process could find it already used up.
void ResetDriverMessages() {
    Catcher::g_driver_messages.store(0, std::memory_order_relaxed);
    Catcher::g_late_errors_written.store(0, std::memory_order_relaxed);
}
} // namespace CatcherDetail

} // namespace Orvane
