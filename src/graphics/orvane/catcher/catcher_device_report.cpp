// The device half of the start-up report and the host system's part of it.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_reports.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"
#include "sdl_window/render_glue.h"

namespace Orvane::Catcher {

namespace {

// The variables that pick drivers, layers and windows.
constexpr const char* SteeringVariables[] = {
    "VK_ICD_FILENAMES",
    "VK_DRIVER_FILES",
    "VK_ADD_DRIVER_FILES",
    "VK_INSTANCE_LAYERS",
    "VK_LOADER_LAYERS_ENABLE",
    "VK_LOADER_LAYERS_DISABLE",
    "VK_LAYER_PATH",
    "VK_ADD_LAYER_PATH",
    "VK_LOADER_DEBUG",
    "DISABLE_LAYER_AMD_SWITCHABLE_GRAPHICS_1",
    "DISABLE_LAYER_NV_OPTIMUS_1",
    "__NV_PRIME_RENDER_OFFLOAD",
    "__VK_LAYER_NV_optimus",
    "__GLX_VENDOR_LIBRARY_NAME",
    "__GL_THREADED_OPTIMIZATIONS",
    "DRI_PRIME",
    "MESA_LOADER_DRIVER_OVERRIDE",
    "MESA_VK_DEVICE_SELECT",
    "MESA_VK_VERSION_OVERRIDE",
    "MESA_VK_WSI_PRESENT_MODE",
    "MESA_SHADER_CACHE_DISABLE",
    "ANV_DEBUG",
    "INTEL_DEBUG",
    "RADV_DEBUG",
    "RADV_PERFTEST",
    "AMD_VULKAN_ICD",
    "NVK_DEBUG",
    "MANGOHUD",
    "MANGOHUD_CONFIG",
    "ENABLE_VKBASALT",
    "ENABLE_GAMESCOPE_WSI",
    "GAMESCOPE_WAYLAND_DISPLAY",
    "OBS_VKCAPTURE",
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "SDL_VIDEODRIVER",
    "SDL_VIDEO_DRIVER",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    "WAYLAND_DISPLAY",
    "DISPLAY",
    "APPIMAGE",
    "SteamAppId",
    "SteamDeck",
    "GAMEMODERUNEXEC",
    "ORVANE_VALIDATION",
    "ORVANE_GPU_TRACE",
    "ORVANE_CHECK_ADDRESSES",
};
// The number pins the length of the list, so adding or removing a name stops the build until it is
// changed too.
static_assert(std::size(SteeringVariables) == 48);

// One digit per feature member, in the header's order: the members follow sType and pNext.
template <typename Features>
std::string FeatureDigits(const Features& features, std::size_t first, std::size_t count) {
    // The first argument after the structure is a byte offset, the second a number of VkBool32
    // members; neither is checked here, and a count too large would read past the structure. With
    // 16 and 12, the fourth digit comes from byte 16 + 3 * 4 = 28.
    std::string digits;
    digits.reserve(count);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&features);
    for (std::size_t i = 0; i < count; ++i) {
        VkBool32 value;
        // The copy lets one loop read members of different structures by position, without
        // treating the byte pointer as an array of VkBool32.
        std::memcpy(&value, bytes + first + i * sizeof(VkBool32), sizeof(VkBool32));
        // A nonzero value other than 1 also shows as 1, so a member takes up one character and the
        // positions hold.
        digits += value != 0 ? '1' : '0';
    }
    return digits;
}

// Where the first feature member lies behind sType and pNext: 4 bytes, 4 of padding and an 8-byte
// pointer make 16 on a 64-bit build. The 1.0 structure has no such head, so LogFeatures starts it
// at 0.
constexpr std::size_t ChainedFirst =
    offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess);
// Index 54 for the last member means 55 members, the count LogFeatures passes. The asserts on the
// last members of 1.1, 1.2 and 1.3 tie the counts 12, 47 and 15 in the same way: a header that
// moved those members would stop the build instead of shifting the digits.
static_assert(offsetof(VkPhysicalDeviceFeatures, inheritedQueries) == 54 * sizeof(VkBool32));
static_assert(offsetof(VkPhysicalDeviceVulkan11Features, shaderDrawParameters) ==
              ChainedFirst + 11 * sizeof(VkBool32));
// ChainedFirst is measured on the 1.1 structure alone, so the 1.2 and 1.3 structures have to start
// their members at the same offset.
static_assert(offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge) == ChainedFirst);
static_assert(offsetof(VkPhysicalDeviceVulkan12Features, subgroupBroadcastDynamicId) ==
              ChainedFirst + 46 * sizeof(VkBool32));
static_assert(offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess) == ChainedFirst);
static_assert(offsetof(VkPhysicalDeviceVulkan13Features, maintenance4) ==
              ChainedFirst + 14 * sizeof(VkBool32));
// LogProperties writes these structures out byte for byte, and whoever decodes the hex depends on
// the exact layout. A header or platform with other sizes fails here rather than changing the
// meaning of the logged bytes.
static_assert(sizeof(VkPhysicalDeviceProperties) == 824);
static_assert(sizeof(VkPhysicalDeviceVulkan11Properties) == 112);
static_assert(sizeof(VkPhysicalDeviceVulkan12Properties) == 736);
static_assert(sizeof(VkPhysicalDeviceVulkan13Properties) == 216);

// The query is handed just the head, so the 1.1 to 1.3 records can be filled only through the
// chain behind it. Where the entry point is null the line still appears, with the records as
// CoreFeatures constructs them.
void LogFeatures(const Device& device, VkPhysicalDevice gpu) {
    CoreFeatures records;
    if (device.dispatch.vkGetPhysicalDeviceFeatures2 != nullptr) {
        device.dispatch.vkGetPhysicalDeviceFeatures2(gpu, &records.head);
    }
    LOG_INFO(
        Render_Vulkan,
        "Orvane catcher: features, in the Vulkan header's order: 1.0 {}; 1.1 {}; 1.2 {}; "
        "1.3 {}",
        FeatureDigits(records.head.features, 0, 55), FeatureDigits(records.v11, ChainedFirst, 12),
        FeatureDigits(records.v12, ChainedFirst, 47), FeatureDigits(records.v13, ChainedFirst, 15));
}

// Logs chosen limits in a readable line, then the four structures whole as hex, so that a value
// left out of the first can still be looked up. As in LogFeatures, a null entry point leaves the
// records as constructed and the lines are written all the same.
void LogProperties(const Device& device, VkPhysicalDevice gpu) {
    CoreProperties records;
    if (device.dispatch.vkGetPhysicalDeviceProperties2 != nullptr) {
        device.dispatch.vkGetPhysicalDeviceProperties2(gpu, &records.head);
    }
    const VkPhysicalDeviceProperties2& properties = records.head;
    // References into the records: Hex below takes their address and their sizeof, which for a
    // reference is the size of the structure itself.
    const VkPhysicalDeviceVulkan11Properties& v11 = records.v11;
    const VkPhysicalDeviceVulkan12Properties& v12 = records.v12;
    const VkPhysicalDeviceVulkan13Properties& v13 = records.v13;
    const VkPhysicalDeviceLimits& l = properties.properties.limits;
    LOG_INFO(Render_Vulkan,
             "Orvane catcher: limits: {} memory allocations, {} sampler allocations, buffer and "
             "image granularity {}, compute groups {}x{}x{} of {} threads, subgroups of {}, push "
             "constants {} bytes, {} bound sets, timestamps every {} ns, anisotropy {}, image "
             "side {}, viewport {}x{}, non-coherent atom {}, lines {} to {}",
             l.maxMemoryAllocationCount, l.maxSamplerAllocationCount, l.bufferImageGranularity,
             l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1],
             l.maxComputeWorkGroupCount[2], l.maxComputeWorkGroupInvocations, v11.subgroupSize,
             l.maxPushConstantsSize, l.maxBoundDescriptorSets, l.timestampPeriod,
             l.maxSamplerAnisotropy, l.maxImageDimension2D, l.maxViewportDimensions[0],
             l.maxViewportDimensions[1], l.nonCoherentAtomSize, l.lineWidthRange[0],
             l.lineWidthRange[1]);
    // The whole records as laid out in memory, pNext and padding included.
    LOG_INFO(Render_Vulkan, "Orvane catcher: properties 1.0, the header's structure as bytes: {}",
             Hex(&properties.properties, sizeof(properties.properties)));
    LOG_INFO(Render_Vulkan, "Orvane catcher: properties 1.1 as bytes: {}", Hex(&v11, sizeof(v11)));
    LOG_INFO(Render_Vulkan, "Orvane catcher: properties 1.2 as bytes: {}", Hex(&v12, sizeof(v12)));
    LOG_INFO(Render_Vulkan, "Orvane catcher: properties 1.3 as bytes: {}", Hex(&v13, sizeof(v13)));
}

// Asks for the count first and for the families second. A missing entry point ends the function
// without a line.
void LogQueues(const Device& device, VkPhysicalDevice gpu) {
    const auto query = device.dispatch.vkGetPhysicalDeviceQueueFamilyProperties;
    if (query == nullptr) {
        return;
    }
    std::uint32_t count = 0;
    query(gpu, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    query(gpu, &count, families.data());
    // The second call writes back how many families it filled in, which may be fewer than there
    // was room for; the minimum keeps a larger answer from growing the vector with blank entries.
    // With room for 4 and 3 filled, 3 are logged.
    families.resize(std::min<std::size_t>(count, families.size()));
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        const std::string flags = FlagWord<vk::QueueFlagBits>(families[i].queueFlags);
        // The position in the array is the family's index in Vulkan, so it can be compared with
        // the device's own.
        if (i == device.queue_family) {
            LOG_INFO(Render_Vulkan,
                     "Orvane catcher: queue family {} (the renderer's): {} queues, {}, timestamps "
                     "of {} bits",
                     i, families[i].queueCount, flags, families[i].timestampValidBits);
        } else {
            LOG_INFO(Render_Vulkan,
                     "Orvane catcher: queue family {}: {} queues, {}, timestamps of {} bits", i,
                     families[i].queueCount, flags, families[i].timestampValidBits);
        }
    }
}

// Makes three separate queries on the surface. One that is missing or fails drops its own line,
// and the others still run.
void LogSurface(const Device& device, VkPhysicalDevice gpu) {
    const auto& d = device.dispatch;
    const auto surface = static_cast<VkSurfaceKHR>(device.surface);
    VkSurfaceCapabilitiesKHR c{};
    if (d.vkGetPhysicalDeviceSurfaceCapabilitiesKHR != nullptr &&
        d.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &c) == VK_SUCCESS) {
        // Two values are logged raw: an upper image count of 0 is Vulkan's way of saying no limit,
        // and a current side of 4294967295 leaves the size to the swapchain.
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: surface: {} to {} images, now {}x{}, from {}x{} to {}x{}, "
                 "transforms {}, now {}, alpha {}, usage {}",
                 c.minImageCount, c.maxImageCount, c.currentExtent.width, c.currentExtent.height,
                 c.minImageExtent.width, c.minImageExtent.height, c.maxImageExtent.width,
                 c.maxImageExtent.height,
                 FlagWord<vk::SurfaceTransformFlagBitsKHR>(c.supportedTransforms),
                 Name(static_cast<vk::SurfaceTransformFlagBitsKHR>(c.currentTransform)),
                 FlagWord<vk::CompositeAlphaFlagBitsKHR>(c.supportedCompositeAlpha),
                 FlagWord<vk::ImageUsageFlagBits>(c.supportedUsageFlags));
    }
    std::vector<VkSurfaceFormatKHR> formats;
    // The lambda binds the GPU and the surface, leaving the count and array that EnumerateAll
    // supplies. The null test comes first because the lambda calls the pointer unchecked.
    if (d.vkGetPhysicalDeviceSurfaceFormatsKHR != nullptr &&
        EnumerateAll(formats, [&](std::uint32_t* count, VkSurfaceFormatKHR* out) {
            return d.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, count, out);
        })) {
        std::vector<std::string> items;
        for (const VkSurfaceFormatKHR& format : formats) {
            // A format is listed with its colour space because a surface offers the two as pairs,
            // and one format can appear in several.
            items.push_back(fmt::format("{} {}", Name(static_cast<vk::Format>(format.format)),
                                        Name(static_cast<vk::ColorSpaceKHR>(format.colorSpace))));
        }
        LogList("surface formats", items);
    }
    std::vector<VkPresentModeKHR> modes;
    if (d.vkGetPhysicalDeviceSurfacePresentModesKHR != nullptr &&
        EnumerateAll(modes, [&](std::uint32_t* count, VkPresentModeKHR* out) {
            return d.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, count, out);
        })) {
        std::vector<std::string> items;
        for (const VkPresentModeKHR mode : modes) {
            items.push_back(Name(static_cast<vk::PresentModeKHR>(mode)));
        }
        LogList("present modes", items);
    }
}

} // namespace

// KeepDevice comes before the queries, and LogSystem comes last because it flushes the log, which
// then covers the lines written here as well.
void LogDevice(const Device& device) {
    const auto& d = device.dispatch;
    const auto gpu = static_cast<VkPhysicalDevice>(device.gpu);
    CatcherDetail::KeepDevice(device);
    LOG_INFO(Render_Vulkan, "Orvane catcher: the picked GPU: {}",
             DescribeGpu(d.vkGetPhysicalDeviceProperties2, gpu));
    LogFeatures(device, gpu);
    LogProperties(device, gpu);
    LogMemory(device);
    LogQueues(device, gpu);
    std::vector<VkExtensionProperties> extensions;
    if (d.vkEnumerateDeviceExtensionProperties != nullptr &&
        EnumerateAll(extensions, [&](std::uint32_t* count, VkExtensionProperties* out) {
            // The null layer name asks for the extensions of the driver and of implicit layers,
            // not those of a named layer.
            return d.vkEnumerateDeviceExtensionProperties(gpu, nullptr, count, out);
        })) {
        std::vector<std::string> items;
        for (VkExtensionProperties& extension : extensions) {
            // The name is formatted as a C string, so a terminator is forced into its last
            // character; a name that ends earlier is unchanged. This write is why the loop takes a
            // non-const reference.
            extension.extensionName[VK_MAX_EXTENSION_NAME_SIZE - 1] = '\0';
            items.push_back(fmt::format("{} {}", extension.extensionName, extension.specVersion));
        }
        LogList("device extensions", items);
    }
    LogSurface(device, gpu);
    LOG_INFO(Render_Vulkan,
             "Orvane catcher: the device has checkpoints {}, fault information {}, the fault's "
             "binary {}, the driver's own diagnostics {}, buffer markers {}, memory budget {}",
             device.checkpoints, device.fault_info, device.fault_vendor_binary,
             device.diagnostics_config, device.buffer_marker, device.memory_budget);
    LogSystem();
}

// Needs no Device: what it logs comes from the host, the environment, the settings and the
// process.
void LogSystem() {
    // The power query runs whatever the level.
    const Frontend::RenderGlue::HostFacts host = Frontend::RenderGlue::ReadHostFacts();
    LOG_INFO(Render_Vulkan,
             "Orvane catcher: window system {}, power state {} (0 error, 1 unknown, 2 on "
             "battery, 3 no battery, 4 charging, 5 charged), battery {}%, {} MB of RAM, {} CPU "
             "threads",
             host.video_driver, host.power_state, host.battery_percent, host.ram_mb,
             host.cpu_threads);
    for (std::size_t i = 0; i < host.displays.size(); ++i) {
        const Frontend::RenderGlue::HostDisplay& s = host.displays[i];
        LOG_INFO(Render_Vulkan,
                 "Orvane catcher: display {} \"{}\" at {},{} of {}x{}, mode {}x{} at {:.2f} Hz, "
                 "pixel density {:.2f}, content scale {:.2f}",
                 i, s.name, s.x, s.y, s.width, s.height, s.mode_width, s.mode_height,
                 s.refresh_rate, s.pixel_density, s.content_scale);
    }
    std::vector<std::string> set;
    for (const char* name : SteeringVariables) {
        // An unset variable gives null and is left out, while one set to nothing is listed as its
        // name and an equals sign. The text is copied at once, as the pointer belongs to the
        // environment.
        if (const char* value = std::getenv(name)) {
            set.push_back(fmt::format("{}={}", name, value));
        }
    }
    LogList("environment variables set, of those that pick drivers, layers and windows", set);
    LOG_INFO(Render_Vulkan, "Orvane catcher: settings {}", Settings::Describe());
    std::vector<std::string> libraries = LoadedLibraries();
    // Logged before the list is handed over, since the move on the next line leaves its contents
    // unspecified.
    LogList("files loaded into the process", libraries);
    CatcherDetail::KeepLibrariesAtStart(std::move(libraries));
    // The flush has to stay after the last line; moved up, it would not cover the lines that
    // follow it.
    Common::Log::Flush();
}

} // namespace Orvane::Catcher
