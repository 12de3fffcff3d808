// The renderer's Vulkan context: the dispatcher, instance, window surface, chosen GPU, device,
// queues and the switches of the optional extensions. Made once by Create on the render thread;
// afterwards everyone reads it and calls Vulkan only through its dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/vulkan.h"

struct SDL_Window;

namespace Orvane {

struct Device {
    vk::DispatchLoaderDynamic dispatch;
    vk::Instance instance;
    vk::SurfaceKHR surface;
    vk::PhysicalDevice gpu;
    vk::Device device;
    // Graphics and present: index 0 of queue_family.
    vk::Queue queue;
    // Index 1 of queue_family, for the crash catcher's probe work; null when not made.
    vk::Queue probe_queue;
    std::uint32_t queue_family = 0;
    // The queue frame generation presents through; null when not made.
    vk::Queue frame_generation_queue;
    std::uint32_t frame_generation_family = 0;
    std::uint32_t driver_id = 0;
    // Nanoseconds per timestamp tick; 0 when queue_family has no timestamps.
    double timestamp_period = 0.0;
    bool memory_budget = false;
    bool geometry_shader = false;
    bool tessellation_shader = false;
    bool storage_image_extended_formats = false;
    // One- and two-channel 8-bit images (R8_UNORM, R8G8_UNORM) can be storage images.
    bool storage_8bit_images = false;
    bool vertex_stores_and_atomics = false;
    // Fragment programs may write storage: the catcher's counting programs need it.
    bool fragment_stores_and_atomics = false;
    bool checkpoints = false;
    bool fault_info = false;
    bool fault_vendor_binary = false;
    bool diagnostics_config = false;
    bool buffer_marker = false;
    bool dynamic_blend = false;
    bool hdr_metadata = false;
    bool reflex = false;
    bool anti_lag = false;
    bool device_clock = false;
    vk::PipelineCache pipeline_cache;
    // The low-latency extensions' entry points, which the dispatcher's Vulkan version does not
    // name; null unless the device was made with the extension (reflex, anti_lag).
    struct LatencyCalls {
        VkExtra::PfnSetLatencySleepModeNv vkSetLatencySleepModeNV = nullptr;
        VkExtra::PfnLatencySleepNv vkLatencySleepNV = nullptr;
        VkExtra::PfnSetLatencyMarkerNv vkSetLatencyMarkerNV = nullptr;
        VkExtra::PfnAntiLagUpdateAmd vkAntiLagUpdateAMD = nullptr;
    } latency;

    // Fills `device`; true when instance, surface and device all exist. Once per process.
    static bool Create(SDL_Window* window, Device& device);

    // Whether the loader offers the instance layer of exactly that name.
    static bool HasLayer(const Device& device, std::string_view name);
    // Appends ", " and the name, or the name alone to an empty text.
    static void AppendName(std::string& text, std::string_view name);
    // With the crash catcher on: VK_EXT_debug_utils, when the loader has it and it is not
    // listed yet.
    static void AddDebugUtils(std::vector<const char*>& extensions, const Device& device);
    // A descriptor set layout of the bindings; the null handle when the driver refuses it.
    static vk::DescriptorSetLayout
    CreateDescriptorSetLayout(const Device& device, const VkDescriptorSetLayoutBinding* bindings,
                              std::uint32_t count);
};

// What the device start needs to know of one GPU. The queries fill it; tests fill it by hand.
namespace DeviceDetail {

struct QueueFamilyFacts {
    vk::QueueFlags flags;
    std::uint32_t count = 0;
    // The surface-support query succeeded and said yes.
    bool presents = false;
    std::uint32_t timestamp_bits = 0;
};

struct GpuFacts {
    std::string name;
    std::uint32_t api_version = 0;
    vk::PhysicalDeviceType type = vk::PhysicalDeviceType::eOther;
    std::uint32_t vendor_id = 0;
    std::vector<QueueFamilyFacts> families;
    vk::PhysicalDeviceFeatures core;
    vk::PhysicalDeviceVulkan11Features v11;
    vk::PhysicalDeviceVulkan12Features v12;
    vk::PhysicalDeviceVulkan13Features v13;
    // In the order the driver lists them.
    std::vector<std::string> extensions;
    // Features of the optional extensions, as the driver reports them.
    bool device_fault = false;
    bool device_fault_vendor_binary = false;
    bool anti_lag = false;
    bool shader_device_clock = false;
    bool blend_enable = false;
    bool blend_equation = false;
    bool diagnostics_config = false;
    bool present_id = false;
};

// The required features and extensions the GPU lacks, in the fixed order, ", " between.
std::string Lacks(const GpuFacts& gpu);

struct Pick {
    std::size_t index = 0;
    std::uint32_t queue_family = 0;
};
// Walks the GPUs in order, logging why each one that fails is skipped: the first passing
// discrete GPU, else the first passing one. `describe` is asked only for GPUs examined.
std::optional<Pick> PickGpu(std::size_t count,
                            const std::function<GpuFacts(std::size_t)>& describe);

// Which queues, extensions and features the device is made with.
struct DevicePlan {
    struct QueueRequest {
        std::uint32_t family = 0;
        std::uint32_t count = 0;
    };
    std::vector<QueueRequest> queues;
    bool probe_queue = false;
    bool frame_generation_queue = false;
    std::uint32_t frame_generation_family = 0;
    std::uint32_t frame_generation_index = 0;
    std::vector<std::string> extensions;
    // The records of the taken extensions to chain, with what is switched on in them.
    bool chain_fault = false;
    bool fault_vendor_binary = false;
    bool chain_anti_lag = false;
    bool chain_shader_clock = false;
    bool chain_dynamic_state3 = false;
    bool chain_diagnostics_config = false;
    bool chain_present_id = false;
    // The device's switches as the plan sets them.
    bool memory_budget = false;
    bool geometry_shader = false;
    bool tessellation_shader = false;
    bool storage_image_extended_formats = false;
    bool vertex_stores_and_atomics = false;
    bool fragment_stores_and_atomics = false;
    bool shader_int64 = false;
    bool checkpoints = false;
    bool fault_info = false;
    bool diagnostics_config = false;
    bool buffer_marker = false;
    bool dynamic_blend = false;
    bool hdr_metadata = false;
    bool reflex = false;
    bool anti_lag = false;
    bool device_clock = false;
};
DevicePlan PlanDevice(const GpuFacts& gpu, std::uint32_t queue_family, bool catcher,
                      bool frame_generation);

// The instance layers asked for: the validation layer when asked and present, then Mesa's
// Anti-Lag 2 layer when present.
std::vector<const char*> ChooseLayers(const std::function<bool(std::string_view)>& has_layer,
                                      bool validation_asked);

// The Vulkan-Hpp name of a result, as log lines spell it.
std::string ResultName(vk::Result result);

} // namespace DeviceDetail

} // namespace Orvane
