/*
 * Picks one GPU to describe, adds up its memory heaps, and works out the machine's physical
 * memory. DescribeGpu loads the source, asks it for devices, chooses among them and unloads it
 * again. The built-in source shares instance_proc_addr between its steps: load sets it,
 * VulkanDevices builds its function table from it, and unload clears it. Replacement sources for
 * both questions are kept in file-level pointers.
 */
#include "launcher/qt/gpu_info.h"

#include <algorithm>

#include <unistd.h>

#include "graphics/orvane/vulkan_gpus.h"
#include "sdl_window/render_glue.h"

namespace Orvane::Launcher {
namespace {

const GpuSource* gpu_source = nullptr;
std::uint64_t (*memory_source)() = nullptr;
void* instance_proc_addr = nullptr;

GpuDevice::Type TypeOf(vk::PhysicalDeviceType type) {
    switch (type) {
    case vk::PhysicalDeviceType::eIntegratedGpu:
        return GpuDevice::Type::Integrated;
    case vk::PhysicalDeviceType::eDiscreteGpu:
        return GpuDevice::Type::Discrete;
    case vk::PhysicalDeviceType::eVirtualGpu:
        return GpuDevice::Type::Virtual;
    case vk::PhysicalDeviceType::eCpu:
        return GpuDevice::Type::Cpu;
    default:
        return GpuDevice::Type::Other;
    }
}

// Needs a successful load first, which sets instance_proc_addr. An empty optional means that the
// question failed; an empty vector means that the instance listed no devices.
std::optional<std::vector<GpuDevice>> VulkanDevices() {
    vk::DispatchLoaderDynamic d;
    d.init(reinterpret_cast<PFN_vkGetInstanceProcAddr>(instance_proc_addr));
    if (d.vkCreateInstance == nullptr) {
        return std::nullopt;
    }
    const vk::ApplicationInfo application{"Orvane", 0, nullptr, 0, VK_API_VERSION_1_3};
    const vk::InstanceCreateInfo info{{}, &application};
    vk::Instance instance;
    if (vk::createInstance(&info, nullptr, &instance, d) != vk::Result::eSuccess) {
        return std::nullopt;
    }
    // The instance's own functions, such as the property queries and destroy, can be loaded only
    // once the instance exists.
    d.init(instance);
    std::vector<vk::PhysicalDevice> gpus;
    const vk::Result result = VkGpus::List(instance, d, gpus);
    std::optional<std::vector<GpuDevice>> devices;
    if (result == vk::Result::eSuccess) {
        devices.emplace();
        for (const vk::PhysicalDevice gpu : gpus) {
            const vk::PhysicalDeviceProperties props = gpu.getProperties(d);
            const vk::PhysicalDeviceMemoryProperties memory = gpu.getMemoryProperties(d);
            GpuDevice device;
            device.name = props.deviceName.data();
            device.type = TypeOf(props.deviceType);
            // memoryHeaps is a fixed array, so the count is held to its length before it becomes a
            // loop bound.
            const std::uint32_t heaps =
                std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
            for (std::uint32_t i = 0; i < heaps; ++i) {
                const vk::MemoryHeap& heap = memory.memoryHeaps[i];
                device.heaps.push_back(
                    {heap.size,
                     static_cast<bool>(heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal)});
            }
            devices->push_back(std::move(device));
        }
    }
    // A plain vk::Instance does not destroy itself, so a failed listing must come through here
    // too.
    instance.destroy(nullptr, d);
    return devices;
}

const GpuSource& GpuSourceInUse() {
    static const GpuSource vulkan{
        [] {
            instance_proc_addr = Frontend::RenderGlue::LoadVulkanLoader();
            return instance_proc_addr != nullptr;
        },
        [] {
            // Cleared before the unload so that this pointer into the library does not outlive it.
            instance_proc_addr = nullptr;
            Frontend::RenderGlue::UnloadVulkanLoader();
        },
        &VulkanDevices,
    };
    return gpu_source != nullptr ? *gpu_source : vulkan;
}

GpuInfo Describe(const GpuDevice& device) {
    GpuInfo info;
    info.name = device.name;
    info.integrated = device.type == GpuDevice::Type::Integrated;
    for (const GpuDevice::Heap& heap : device.heaps) {
        // Heap sizes come from the driver: a sum that would wrap stays at the top.
        std::uint64_t& sum = heap.device_local ? info.device_local_bytes : info.other_bytes;
        sum = heap.size > UINT64_MAX - sum ? UINT64_MAX : sum + heap.size;
    }
    return info;
}

} // namespace

GpuInfo DescribeGpu() {
    const GpuSource& source = GpuSourceInUse();
    if (!source.load()) {
        return {};
    }
    // With a CPU device, an integrated GPU and a discrete GPU in that order, fallback becomes the
    // integrated one and choice the discrete one.
    std::optional<GpuInfo> fallback;
    std::optional<GpuInfo> choice;
    if (const auto devices = source.devices()) {
        for (const GpuDevice& device : *devices) {
            if (device.type == GpuDevice::Type::Cpu) {
                continue;
            }
            GpuInfo info = Describe(device);
            if (!fallback) {
                fallback = info;
            }
            // Virtual and Other devices count as not integrated and end the search too.
            if (!info.integrated) {
                choice = std::move(info);
                break;
            }
        }
    }
    // Reached whether or not devices were listed; a failed load returns earlier and gets no
    // unload.
    source.unload();
    if (choice) {
        return *choice;
    }
    return fallback.value_or(GpuInfo{});
}

std::uint64_t PhysicalMemory() {
    if (memory_source != nullptr) {
        return memory_source();
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for an unknown value; rejecting zero also keeps the division below valid.
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    const auto count = static_cast<std::uint64_t>(pages);
    const auto size = static_cast<std::uint64_t>(page_size);
    // Checked by division, before the product can wrap. 4194304 pages of 4096 bytes give 16 GiB.
    return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

void SetGpuSource(const GpuSource* source) {
    gpu_source = source;
}

void SetPhysicalMemorySource(std::uint64_t (*source)()) {
    memory_source = source;
}

} // namespace Orvane::Launcher
