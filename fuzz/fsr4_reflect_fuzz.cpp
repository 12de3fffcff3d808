// Arbitrary and mutated SPIR-V words through the FSR 4 Lite reflection and its check: whatever the
// words, each read stays inside the module, both agree, and what reflection reports keeps to the
// binding ranges.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/qln_fsr3/fsr4_lite_reflect.h"

namespace {

VkDescriptorType Expected(std::uint32_t binding) {
    namespace Lite = Orvane::Fsr4Lite;
    if (binding < Lite::SampledCount) {
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    }
    if (binding == Lite::ReadBufferBinding || binding == Lite::WriteBufferBinding) {
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
    if (binding >= Lite::StorageFirst && binding < Lite::StorageFirst + Lite::StorageCount) {
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    }
    if (binding == Lite::SamplerBinding) {
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Lite = Orvane::Fsr4Lite;
    if (size < 1) {
        return 0;
    }
    const std::uint32_t pass = data[0] % 11;
    // The bytes in a buffer of their own size, so that a read past the end is caught; an odd
    // length stays odd.
    std::vector<std::uint32_t> words((size - 1 + 3) / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data + 1, size - 1);
        // Mostly modules with a header and a modest bound, so that the walk itself is reached.
        words[0] = 0x07230203;
        if (words.size() > 3) {
            words[3] &= 0xFFFF;
        }
    }
    const Lite::SpirvModule module{words.data(), size - 1};
    auto out = std::make_unique<Lite::Reflection>();
    const std::int32_t result = Lite::ReflectSpirv(module, pass, out.get());
    if (Lite::CheckSpirv(module, pass) != result) {
        __builtin_trap();
    }
    if (result != 0) {
        if (out->binding_count != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (out->binding_count > Lite::BindingSlots) {
        __builtin_trap();
    }
    std::uint32_t used = 0;
    for (std::uint32_t b = 0; b < Lite::BindingSlots; ++b) {
        used += out->used[b];
    }
    if (used != out->binding_count) {
        __builtin_trap();
    }
    for (std::uint32_t i = 0; i < out->binding_count; ++i) {
        const VkDescriptorSetLayoutBinding& b = out->bindings[i];
        if (b.binding >= Lite::BindingSlots || out->used[b.binding] != 1 ||
            b.descriptorType != Expected(b.binding) || b.descriptorCount != 1 ||
            b.stageFlags != VK_SHADER_STAGE_COMPUTE_BIT) {
            __builtin_trap();
        }
    }
    return 0;
}
