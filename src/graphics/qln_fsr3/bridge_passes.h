// The bridge's compute passes: what a SPIR-V module binds, read from its own words, and the
// pipeline and descriptor set made from that. Results are the bridge's result codes
// (portable_fsr3.h).
#pragma once

#include <cstdint>

#include "graphics/qln_fsr3/portable_fsr3.h"

namespace Orvane::PortableFsr3 {

enum BindingKind : std::uint32_t {
    KindSampledImage = 0,
    KindStorageImage = 1,
    KindReadBuffer = 2,
    // A storage buffer whose variable name begins "rw_".
    KindReadWriteBuffer = 3,
    KindSampler = 4,
    KindUniformBuffer = 5,
};

struct PassBinding {
    std::uint32_t binding;
    std::uint32_t kind;
    char name[64];
};
static_assert(sizeof(PassBinding) == 72);

inline constexpr std::uint32_t MaxBoundId = 1u << 20;
inline constexpr std::uint32_t MaxBindingNumber = 1023;

// The name of the module's one GLCompute entry point.
std::int32_t ReadEntryName(const std::uint32_t* words, std::uint64_t word_count, char name[64]);

// The module's bindings, sorted by number. `count` holds the capacity of `out` going in (unused
// when `out` is null) and the number of bindings coming out.
std::int32_t ReflectBindings(const std::uint32_t* words, std::uint64_t word_count, PassBinding* out,
                             std::uint32_t* count);

// Whether a variable the module binds has a name longer than the 63 characters a binding's name
// keeps.
bool HasLongBoundName(const std::uint32_t* words, std::uint64_t word_count);

inline constexpr std::uint32_t MaxPassBindings = 32;

struct ComputePassDesc {
    std::uint32_t size;
    std::uint32_t pad0;
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    const std::uint32_t* words;
    std::uint64_t wordCount;
};
static_assert(sizeof(ComputePassDesc) == 40);

struct ComputePass {
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    VkShaderModule module;
    VkDescriptorSetLayout setLayout;
    VkPipelineLayout pipelineLayout;
    VkPipeline pipeline;
    std::uint32_t bindingCount;
    PassBinding bindings[MaxPassBindings];
    // Per binding: its immutable sampler, for sampler bindings only.
    VkSampler samplers[MaxPassBindings];
};

// One image or buffer handed to a pass by the name its binding has.
struct PassResource {
    const char* name;
    VkImageView view;
    std::uint32_t layout;
    std::uint32_t pad0;
    VkBuffer buffer;
    std::uint64_t offset;
    std::uint64_t range;
};
static_assert(sizeof(PassResource) == 48);

struct PassSet {
    VkDevice device;
    const VkAllocationCallbacks* allocator;
    VkDescriptorPool pool;
    VkDescriptorSet set;
};

// The pipeline of a module with its one descriptor set layout; samplers are made here, nearest
// for a binding whose name contains "Point", linear otherwise.
std::int32_t CreateComputePass(const ComputePassDesc* desc, ComputePass* pass);
void DestroyComputePass(ComputePass* pass);
// A descriptor set for the pass: every binding but the samplers takes exactly one resource of
// its name, and every resource is used.
std::int32_t CreatePassSet(const ComputePass* pass, const PassResource* resources,
                           std::uint32_t count, PassSet* set);
void DestroyPassSet(PassSet* set);

// The upscaler's passes by number: their module names, and the modules' words.
struct ShaderName {
    const char* name;
    std::uint32_t permutation;
};
inline constexpr std::uint32_t UpscalerPassCount = 11;
std::int32_t UpscalerShaderName(std::uint32_t pass, std::uint32_t permutation, ShaderName* out);
std::int32_t UpscalerShader(std::uint32_t pass, std::uint32_t permutation,
                            const std::uint32_t** words, std::uint64_t* word_count);

} // namespace Orvane::PortableFsr3
