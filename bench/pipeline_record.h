// The pipelines a program builds, as the recording layer (pipeline_recorder.cpp) writes them
// and the bare start-up program (start_bare.cpp) builds them again: the device's extensions and
// feature records, each shader module once, and per pipeline its stages, its layout's sets and
// push ranges and the fixed-function state the renderer sets. The file is a run of entries, each
// a tag and a length before its bytes, so that a run ended by a kill leaves a readable file
// (a cut last entry is dropped).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <vulkan/vulkan.h>

namespace BenchRecord {

enum class Tag : std::uint32_t { Device = 1, Module = 2, Pipeline = 3 };

struct Binding {
    std::uint32_t binding = 0;
    std::uint32_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t stages = 0;
    std::uint32_t flags = 0; // VkDescriptorBindingFlags
};

struct SetLayout {
    std::uint32_t flags = 0;
    std::vector<Binding> bindings;
};

struct Stage {
    std::uint32_t stage = 0;
    std::uint32_t module = 0; // index into Record::modules
    std::string entry;
    std::vector<VkSpecializationMapEntry> map;
    std::vector<std::uint8_t> data;
};

struct Pipeline {
    bool compute = false;
    std::uint32_t flags = 0;
    std::vector<Stage> stages;
    std::vector<SetLayout> sets;
    std::vector<VkPushConstantRange> push;
    // Graphics only.
    std::vector<VkVertexInputBindingDescription> vertex_bindings;
    std::vector<VkVertexInputAttributeDescription> vertex_attributes;
    std::uint32_t topology = 0;
    std::uint32_t restart = 0;
    std::uint32_t patch_points = 0;
    std::uint32_t viewports = 1;
    std::uint32_t scissors = 1;
    VkPipelineRasterizationStateCreateInfo raster{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    VkPipelineDepthStencilStateCreateInfo depth{};
    bool has_depth = false;
    bool has_blend = false;
    std::uint32_t logic_enable = 0;
    std::uint32_t logic_op = 0;
    float blend_constants[4] = {};
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    std::vector<std::uint32_t> dynamic;
    std::uint32_t view_mask = 0;
    std::vector<std::uint32_t> color_formats;
    std::uint32_t depth_format = 0;
    std::uint32_t stencil_format = 0;
};

struct Device {
    std::uint32_t api_version = 0;
    std::vector<std::string> extensions;
    // Feature records (VkPhysicalDeviceFeatures2 and those chained to it) as raw bytes, each
    // starting with its sType; their pNext is rebuilt by the reader.
    std::vector<std::vector<std::uint8_t>> features;
};

struct Record {
    std::optional<Device> device;
    std::vector<std::vector<std::uint32_t>> modules;
    std::vector<Pipeline> pipelines;
};

// A zeroed Vulkan record of that type.
template <typename T>
T Info(VkStructureType type) {
    T info{};
    info.sType = type;
    return info;
}

// The size of the feature records the recorder keeps; 0 for others, which are left out.
inline std::size_t FeatureSize(VkStructureType type) {
    switch (type) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2:
        return sizeof(VkPhysicalDeviceFeatures2);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES:
        return sizeof(VkPhysicalDeviceVulkan11Features);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
        return sizeof(VkPhysicalDeviceVulkan12Features);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
        return sizeof(VkPhysicalDeviceVulkan13Features);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT:
        return sizeof(VkPhysicalDeviceExtendedDynamicState3FeaturesEXT);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR:
        return sizeof(VkPhysicalDeviceShaderClockFeaturesKHR);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR:
        return sizeof(VkPhysicalDevicePresentIdFeaturesKHR);
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT:
        return sizeof(VkPhysicalDeviceFaultFeaturesEXT);
    default:
        return 0;
    }
}

class Writer {
public:
    template <typename T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* at = reinterpret_cast<const std::uint8_t*>(&value);
        bytes.insert(bytes.end(), at, at + sizeof(T));
    }
    template <typename T>
    void Put(const std::vector<T>& values) {
        Put(static_cast<std::uint32_t>(values.size()));
        for (const T& value : values) {
            Put(value);
        }
    }
    void Put(const std::string& text) {
        Put(static_cast<std::uint32_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    void Put(const Binding& b) {
        Put(b.binding), Put(b.type), Put(b.count), Put(b.stages), Put(b.flags);
    }
    void Put(const SetLayout& s) {
        Put(s.flags), Put(s.bindings);
    }
    void Put(const Stage& s) {
        Put(s.stage), Put(s.module), Put(s.entry), Put(s.map), Put(s.data);
    }
    void Put(const Pipeline& p);
    void Put(const Device& d) {
        Put(d.api_version), Put(d.extensions), Put(d.features);
    }

    // The entry: tag, byte count, the bytes put so far.
    std::vector<std::uint8_t> Entry(Tag tag) const {
        Writer framed;
        framed.Put(static_cast<std::uint32_t>(tag));
        framed.Put(static_cast<std::uint32_t>(bytes.size()));
        framed.bytes.insert(framed.bytes.end(), bytes.begin(), bytes.end());
        return framed.bytes;
    }

    std::vector<std::uint8_t> bytes;
};

inline void Writer::Put(const Pipeline& p) {
    Put(static_cast<std::uint32_t>(p.compute)), Put(p.flags), Put(p.stages), Put(p.sets),
        Put(p.push);
    if (p.compute) {
        return;
    }
    Put(p.vertex_bindings), Put(p.vertex_attributes), Put(p.topology), Put(p.restart),
        Put(p.patch_points), Put(p.viewports), Put(p.scissors), Put(p.raster), Put(p.multisample),
        Put(p.depth), Put(static_cast<std::uint32_t>(p.has_depth)),
        Put(static_cast<std::uint32_t>(p.has_blend)), Put(p.logic_enable), Put(p.logic_op),
        Put(p.blend_constants), Put(p.attachments), Put(p.dynamic), Put(p.view_mask),
        Put(p.color_formats), Put(p.depth_format), Put(p.stencil_format);
}

// Reads with every count checked against the bytes left: a damaged file fails, never overreads.
class Reader {
public:
    Reader(const std::uint8_t* at_, std::size_t size) : at{at_}, end{at_ + size} {}

    bool Ok() const {
        return ok;
    }
    template <typename T>
    void Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!Take(sizeof(T))) {
            return;
        }
        std::memcpy(&value, at - sizeof(T), sizeof(T));
    }
    template <typename T>
    void Get(std::vector<T>& values) {
        std::uint32_t count = 0;
        Get(count);
        // Each element takes at least one byte, so a count past the bytes left is damage.
        if (!ok || count > static_cast<std::size_t>(end - at)) {
            ok = false;
            return;
        }
        values.resize(count);
        for (T& value : values) {
            Get(value);
        }
    }
    void Get(std::string& text) {
        std::uint32_t size = 0;
        Get(size);
        if (!ok || !Take(size)) {
            ok = false;
            return;
        }
        text.assign(reinterpret_cast<const char*>(at - size), size);
    }
    void Get(Binding& b) {
        Get(b.binding), Get(b.type), Get(b.count), Get(b.stages), Get(b.flags);
    }
    void Get(SetLayout& s) {
        Get(s.flags), Get(s.bindings);
    }
    void Get(Stage& s) {
        Get(s.stage), Get(s.module), Get(s.entry), Get(s.map), Get(s.data);
    }
    void Get(Pipeline& p);
    void Get(Device& d) {
        Get(d.api_version), Get(d.extensions), Get(d.features);
    }

private:
    bool Take(std::size_t size) {
        if (!ok || size > static_cast<std::size_t>(end - at)) {
            ok = false;
            return false;
        }
        at += size;
        return true;
    }

    const std::uint8_t* at;
    const std::uint8_t* end;
    bool ok = true;
};

inline void Reader::Get(Pipeline& p) {
    std::uint32_t compute = 0, has_depth = 0, has_blend = 0;
    Get(compute), Get(p.flags), Get(p.stages), Get(p.sets), Get(p.push);
    p.compute = compute != 0;
    if (p.compute) {
        return;
    }
    Get(p.vertex_bindings), Get(p.vertex_attributes), Get(p.topology), Get(p.restart),
        Get(p.patch_points), Get(p.viewports), Get(p.scissors), Get(p.raster), Get(p.multisample),
        Get(p.depth), Get(has_depth), Get(has_blend), Get(p.logic_enable), Get(p.logic_op),
        Get(p.blend_constants), Get(p.attachments), Get(p.dynamic), Get(p.view_mask),
        Get(p.color_formats), Get(p.depth_format), Get(p.stencil_format);
    p.has_depth = has_depth != 0;
    p.has_blend = has_blend != 0;
    // The recorded pointers meant the recording process; none of them is followed.
    p.raster.pNext = nullptr;
    p.multisample.pNext = nullptr;
    p.multisample.pSampleMask = nullptr;
    p.depth.pNext = nullptr;
}

// The entries of a file's bytes; nothing when an entry before the last is damaged or a stage
// names a module that is not there.
inline std::optional<Record> Parse(const std::vector<std::uint8_t>& file) {
    Record record;
    std::size_t at = 0;
    while (file.size() - at >= 8) {
        std::uint32_t tag = 0, size = 0;
        std::memcpy(&tag, file.data() + at, 4);
        std::memcpy(&size, file.data() + at + 4, 4);
        if (size > file.size() - at - 8) {
            break; // the last entry, cut by the kill that ended the recording
        }
        Reader reader{file.data() + at + 8, size};
        switch (static_cast<Tag>(tag)) {
        case Tag::Device: {
            Device device;
            reader.Get(device);
            record.device = std::move(device);
            break;
        }
        case Tag::Module: {
            std::vector<std::uint32_t> code;
            reader.Get(code);
            record.modules.push_back(std::move(code));
            break;
        }
        case Tag::Pipeline: {
            Pipeline pipeline;
            reader.Get(pipeline);
            record.pipelines.push_back(std::move(pipeline));
            break;
        }
        default:
            return std::nullopt;
        }
        if (!reader.Ok()) {
            return std::nullopt;
        }
        at += 8 + std::size_t{size};
    }
    for (const Pipeline& p : record.pipelines) {
        for (const Stage& s : p.stages) {
            if (s.module >= record.modules.size()) {
                return std::nullopt;
            }
        }
    }
    return record;
}

} // namespace BenchRecord
