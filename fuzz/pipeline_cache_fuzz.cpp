// Loads arbitrary bytes as the pipeline cache file into a software Vulkan device (the first
// device the loader offers, lavapipe when it is the only driver listed), as the renderer's start
// does, then saves what the driver made of it and lets the cache go. Each input is loaded as it
// came and once more with the standard header the device expects, so the driver reads on into
// the data behind it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fmt/format.h>

#include "common/path_util.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/pipeline.h"

namespace {

constexpr std::uint64_t Key = 0x0123456789abcdefull;
// The standard header: its length, version, vendor, device and cache UUID.
constexpr std::uint32_t HeaderSize = 32;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

Orvane::Device& TheDevice() {
    static Orvane::Device device = [] {
        // Only the software driver, which every machine that builds this has.
        ::setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.json", 0);
        // Mesa would otherwise keep a shader cache in the user's cache folder.
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        void* const library = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            Fail("no Vulkan loader");
        }
        const auto loader =
            reinterpret_cast<PFN_vkGetInstanceProcAddr>(::dlsym(library, "vkGetInstanceProcAddr"));
        Orvane::Device made;
        auto& d = made.dispatch;
        d.init(loader);
        const vk::ApplicationInfo application{"Orvane", 0, nullptr, 0, VK_API_VERSION_1_3};
        const auto instance = vk::createInstance(vk::InstanceCreateInfo{{}, &application}, nullptr, d);
        if (instance.result != vk::Result::eSuccess) {
            Fail("no Vulkan instance");
        }
        made.instance = instance.value;
        d.init(made.instance);
        const auto gpus = made.instance.enumeratePhysicalDevices(d);
        if (gpus.result != vk::Result::eSuccess || gpus.value.empty()) {
            Fail("no Vulkan device");
        }
        made.gpu = gpus.value.front();
        const float priority = 1.0f;
        const vk::DeviceQueueCreateInfo queue{{}, 0, 1, &priority};
        const auto device = made.gpu.createDevice(vk::DeviceCreateInfo{{}, queue}, nullptr, d);
        if (device.result != vk::Result::eSuccess) {
            Fail("no logical Vulkan device");
        }
        made.device = device.value;
        d.init(made.device);
        return made;
    }();
    return device;
}

} // namespace

// The rest of the renderer is not built into this program (see fuzz/CMakeLists.txt); these
// stand in for the two functions of it that the pipeline source names. Loading and saving the
// cache reaches neither.
namespace Orvane {
namespace Textures {
std::uint32_t Capacity() {
    return 32768;
}
} // namespace Textures
namespace DeviceDetail {
std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}
} // namespace DeviceDetail
} // namespace Orvane

namespace {

void Load(Orvane::Device& device, const std::uint8_t* data, std::size_t size) {
    const auto folder = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir);
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder / fmt::format("orvane_pipelines_{:016x}.bin", Key),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) {
            std::abort();
        }
    }
    Orvane::LoadPipelineCache(device, Key);
    Orvane::SavePipelineCache(device);
    if (device.pipeline_cache) {
        device.device.destroyPipelineCache(device.pipeline_cache, nullptr, device.dispatch);
        device.pipeline_cache = vk::PipelineCache{};
    }
    Orvane::PipelineDetail::ForgetPipelineCache();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Orvane::Device& device = TheDevice();
    Load(device, data, size);
    if (size >= HeaderSize) {
        const vk::PhysicalDeviceProperties properties = device.gpu.getProperties(device.dispatch);
        std::vector<std::uint8_t> fitted(data, data + size);
        const std::uint32_t words[] = {HeaderSize, VK_PIPELINE_CACHE_HEADER_VERSION_ONE,
                                       properties.vendorID, properties.deviceID};
        std::memcpy(fitted.data(), words, sizeof(words));
        std::memcpy(fitted.data() + sizeof(words), properties.pipelineCacheUUID.data(), VK_UUID_SIZE);
        Load(device, fitted.data(), fitted.size());
    }
    return 0;
}
