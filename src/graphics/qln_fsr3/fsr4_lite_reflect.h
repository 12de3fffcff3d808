// The FSR 4 Lite passes' binding convention: every resource a pass module declares sits in set 0
// at a binding number whose range fixes its descriptor kind, so modules the user supplies can be
// laid out without knowing them in advance. Reflection reads a module against the convention;
// descriptor writing fills one compute job's set by the same ranges.
#pragma once

#include <cstdint>

#include "graphics/orvane/vulkan.h"

namespace Orvane::Fsr4Lite {

inline constexpr std::uint32_t BindingSlots = 321;
inline constexpr std::uint32_t SampledFirst = 0;
inline constexpr std::uint32_t SampledCount = 21;
inline constexpr std::uint32_t ReadBufferBinding = 21;
inline constexpr std::uint32_t StorageFirst = 128;
inline constexpr std::uint32_t StorageCount = 13;
inline constexpr std::uint32_t WriteBufferBinding = 141;
inline constexpr std::uint32_t ConstantFirst = 256;
inline constexpr std::uint32_t ConstantCount = 2;
inline constexpr std::uint32_t SamplerBinding = 320;
inline constexpr std::uint32_t MaxIdBound = 1'048'576;

inline constexpr std::int32_t BadModule = static_cast<std::int32_t>(0xC4650720u);
inline constexpr std::int32_t OutOfHostMemory = -1;

struct SpirvModule {
    const std::uint32_t* code = nullptr;
    std::uint64_t byte_size = 0;
};

struct Reflection {
    VkDescriptorSetLayoutBinding bindings[BindingSlots];
    std::uint32_t used[BindingSlots];
    std::uint32_t binding_count;
};

// 0 when the module keeps to the convention, BadModule when it does not or is malformed,
// OutOfHostMemory when its tables cannot be had. `out` (may be null) is zeroed first.
std::int32_t ReflectSpirv(SpirvModule module, std::uint32_t pass_index, Reflection* out);
std::int32_t CheckSpirv(SpirvModule module, std::uint32_t pass_index);

struct Context;
struct PassPipeline;
struct Job;

// Writes one compute job's descriptors into `set` in a single update, or nothing on failure.
std::int32_t WriteDescriptors(const Context* context, const PassPipeline* pass, VkDescriptorSet set,
                              const Job* job);

} // namespace Orvane::Fsr4Lite
