// The GPU the game will most likely use, and the machine's memory, for the Graphics tab's
// automatic texture-streaming entry; asked of the system's Vulkan loader with an instance that
// lives only for the question.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Launcher {

struct GpuInfo {
    // Empty when no GPU was found.
    std::string name;
    std::uint64_t device_local_bytes = 0;
    std::uint64_t other_bytes = 0;
    bool integrated = false;
};

// The first discrete (not integrated) device, else the first one; CPU devices never count.
// Every failure gives an empty answer.
GpuInfo DescribeGpu();
// Physical pages times page size; 0 when either is unknown.
std::uint64_t PhysicalMemory();

// What DescribeGpu walks: the loader, and the devices an instance lists.
struct GpuDevice {
    enum class Type { Other, Integrated, Discrete, Virtual, Cpu };
    std::string name;
    Type type = Type::Other;
    struct Heap {
        std::uint64_t size;
        bool device_local;
    };
    std::vector<Heap> heaps;
};
struct GpuSource {
    std::function<bool()> load;
    std::function<void()> unload;
    // Nothing when no instance could be made or the devices could not be listed.
    std::function<std::optional<std::vector<GpuDevice>>()> devices;
};
// Test seam: null goes back to the system's Vulkan loader.
void SetGpuSource(const GpuSource* source);
// Test seam: the machine's memory (null: the C library's).
void SetPhysicalMemorySource(std::uint64_t (*source)());

} // namespace Orvane::Launcher
