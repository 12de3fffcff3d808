/*
 * Looks up the SPIR-V for an upscaler pass, turns such code into a Vulkan compute pipeline, and
 * binds named resources to it. The bindings reflected from the shader drive the rest:
 * CreateComputePass builds the set layout from them and stores them in the ComputePass, and
 * CreatePassSet later matches the caller's resources against that stored list by name. A pass must
 * therefore be created before its sets, and must outlive them because its samplers are baked into
 * the layout. Both create functions zero their output early and return status codes, and the
 * matching destroy functions accept null or zeroed structs.
 */
#include <array>
#include <cstdint>
#include <cstring>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr3_3_1_5_accumulate_spv.h"
#include "shaders/fsr3_3_1_5_prepare_inputs_spv.h"
#include "shaders/fsr3_3_1_5_rcas_spv.h"

namespace Orvane::PortableFsr3 {

namespace {

// Indexed by a binding's kind, so the order must follow the Kind constants. Storage buffer appears
// twice because read-only and read-write buffers are separate kinds but one Vulkan descriptor
// type.
constexpr std::array<VkDescriptorType, 6> DescriptorTypes{
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,  VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
    VK_DESCRIPTOR_TYPE_SAMPLER,        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
};

bool IsImage(std::uint32_t kind) {
    return kind == KindSampledImage || kind == KindStorageImage;
}

// The filter comes from the sampler's name in the shader: one containing "Point", matched
// case-sensitively, samples nearest, and any other name samples linearly. A null handle reports
// failure.
VkSampler MakeSampler(VkDevice device, const VkAllocationCallbacks* allocator, const char* name) {
    const bool point = std::strstr(name, "Point") != nullptr;
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    info.mipmapMode = point ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // The zero left by the initialiser would clamp sampling to the base mip level.
    info.maxLod = 1000.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(device, &info, allocator, &sampler) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    return sampler;
}

// The index is the pass number, so reordering entries changes which shader a pass number selects.
constexpr std::array<const char*, UpscalerPassCount> UpscalerNames{
    "fsr3_3_1_5_prepare_inputs.spv",
    "fsr3_3_1_5_luma_pyramid.spv",
    "fsr3_3_1_5_shading_change_pyramid.spv",
    "fsr3_3_1_5_shading_change.spv",
    "fsr3_3_1_5_prepare_reactivity.spv",
    "fsr3_3_1_5_luma_instability.spv",
    "fsr3_3_1_5_accumulate.spv",
    "fsr3_3_1_5_accumulate_sharpen.spv",
    "fsr3_3_1_5_rcas.spv",
    "fsr3_3_1_5_debug_view.spv",
    "fsr3_3_1_5_autogen_reactive.spv",
};

// The only permutation each pass is built in: pass 7 sharpens, the rest do not.
constexpr std::uint32_t PlainPermutation = 7;
constexpr std::uint32_t SharpenPermutation = 39;

// The length counts 32-bit words, not bytes; the same unit is used by UpscalerShader and by
// ComputePassDesc.
struct Module {
    const char* name;
    const std::uint32_t* words;
    std::uint64_t word_count;
};
// The modules compiled into the program; a name without one here has no module. The bridge's
// own upscale has three passes, under the names of the upscaler's passes that do that work.
constexpr std::array<Module, 3> Modules{{
    {"fsr3_3_1_5_prepare_inputs.spv", Shaders::fsr3_3_1_5_prepare_inputs_spv,
     std::size(Shaders::fsr3_3_1_5_prepare_inputs_spv)},
    {"fsr3_3_1_5_accumulate.spv", Shaders::fsr3_3_1_5_accumulate_spv,
     std::size(Shaders::fsr3_3_1_5_accumulate_spv)},
    {"fsr3_3_1_5_rcas.spv", Shaders::fsr3_3_1_5_rcas_spv, std::size(Shaders::fsr3_3_1_5_rcas_spv)},
}};

} // namespace

// Succeeds for exactly one permutation per pass: pass 0 with 7 gives
// "fsr3_3_1_5_prepare_inputs.spv", while pass 7 with 7 is Unsupported because that pass needs 39.
// The range check runs before the table is indexed, and out is left untouched on failure.
std::int32_t UpscalerShaderName(std::uint32_t pass, std::uint32_t permutation, ShaderName* out) {
    if (out == nullptr) {
        return NullArgument;
    }
    const std::uint32_t wanted = pass == 7 ? SharpenPermutation : PlainPermutation;
    if (pass >= UpscalerPassCount || permutation != wanted) {
        return Unsupported;
    }
    *out = {UpscalerNames[pass], permutation};
    return Ok;
}

// Two failures are kept apart. A bad pass or permutation gives Unsupported, while a valid name
// with no entry in Modules gives EffectFailed: pass 7 with 39 resolves to the accumulate_sharpen
// name, which the exact comparison does not match to accumulate. On success the pointer refers to
// the compiled-in array, so the caller must not free it.
std::int32_t UpscalerShader(std::uint32_t pass, std::uint32_t permutation,
                            const std::uint32_t** words, std::uint64_t* word_count) {
    if (words == nullptr || word_count == nullptr) {
        return NullArgument;
    }
    ShaderName name{};
    if (UpscalerShaderName(pass, permutation, &name) != Ok) {
        return Unsupported;
    }
    for (const Module& module : Modules) {
        if (std::strcmp(module.name, name.name) == 0) {
            *words = module.words;
            *word_count = module.word_count;
            return Ok;
        }
    }
    return EffectFailed;
}

// Also cleans up after a CreateComputePass that stopped halfway, which is why each handle is
// tested on its own. Samplers go after the set layout that embeds them. Vulkan requires that the
// GPU has finished with the pipeline first.
void DestroyComputePass(ComputePass* pass) {
    if (pass == nullptr) {
        return;
    }
    if (pass->device != VK_NULL_HANDLE) {
        const VkDevice device = pass->device;
        const VkAllocationCallbacks* allocator = pass->allocator;
        if (pass->pipeline != VK_NULL_HANDLE) {
            vkDestroyPipeline(device, pass->pipeline, allocator);
        }
        if (pass->pipelineLayout != VK_NULL_HANDLE) {
            vkDestroyPipelineLayout(device, pass->pipelineLayout, allocator);
        }
        if (pass->setLayout != VK_NULL_HANDLE) {
            vkDestroyDescriptorSetLayout(device, pass->setLayout, allocator);
        }
        if (pass->module != VK_NULL_HANDLE) {
            vkDestroyShaderModule(device, pass->module, allocator);
        }
        for (const VkSampler sampler : pass->samplers) {
            if (sampler != VK_NULL_HANDLE) {
                vkDestroySampler(device, sampler, allocator);
            }
        }
    }
    // Clearing the device handle turns a second call into a no-op.
    std::memset(pass, 0, sizeof(*pass));
}

std::int32_t CreateComputePass(const ComputePassDesc* desc, ComputePass* pass) {
    if (desc == nullptr || pass == nullptr) {
        return NullArgument;
    }
    // Zeroing comes before the remaining checks, so an early return leaves a pass that
    // DestroyComputePass accepts. A pass that still owns objects must be destroyed before it is
    // reused here, or its handles are lost.
    std::memset(pass, 0, sizeof(*pass));
    if (desc->size < sizeof(ComputePassDesc)) {
        return SizeTooSmall;
    }
    if (desc->words == nullptr || desc->wordCount == 0) {
        return NullArgument;
    }
    if (desc->device == VK_NULL_HANDLE) {
        return Invalid;
    }
    // Goes in as the capacity of the array and comes back as the number of bindings found.
    std::uint32_t count = MaxPassBindings;
    PassBinding bindings[MaxPassBindings];
    if (ReflectBindings(desc->words, desc->wordCount, bindings, &count) != Ok) {
        return Invalid;
    }
    if (count == 0) {
        return Unsupported;
    }
    // Must stay alive until the pipeline is created, because the stage description points at this
    // buffer.
    char entry[64];
    if (ReadEntryName(desc->words, desc->wordCount, entry) != Ok) {
        return Invalid;
    }
    // The module is handed to Vulkan in bytes.
    if (desc->wordCount > SIZE_MAX / 4) {
        return Invalid;
    }

    // Device and allocator are stored before the first Vulkan object exists, since the cleanup in
    // fail reads them from the pass.
    pass->device = desc->device;
    pass->allocator = desc->allocator;
    pass->bindingCount = count;
    std::memcpy(pass->bindings, bindings, sizeof(PassBinding) * count);
    const auto fail = [pass] {
        DestroyComputePass(pass);
        return VulkanFailed;
    };

    std::array<VkDescriptorSetLayoutBinding, MaxPassBindings> layout_bindings{};
    for (std::uint32_t i = 0; i < count; ++i) {
        VkDescriptorSetLayoutBinding& b = layout_bindings[i];
        b.binding = bindings[i].binding;
        b.descriptorType = DescriptorTypes[bindings[i].kind];
        b.descriptorCount = 1;
        b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        // Samplers are fixed in the layout, so CreatePassSet never writes them. Each is stored at
        // its binding's index; the slots of other kinds stay null and are skipped on destruction.
        if (bindings[i].kind == KindSampler) {
            pass->samplers[i] = MakeSampler(desc->device, desc->allocator, bindings[i].name);
            if (pass->samplers[i] == VK_NULL_HANDLE) {
                return fail();
            }
            b.pImmutableSamplers = &pass->samplers[i];
        }
    }

    VkShaderModuleCreateInfo module{};
    module.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module.codeSize = static_cast<std::size_t>(desc->wordCount) * 4;
    module.pCode = desc->words;
    if (vkCreateShaderModule(desc->device, &module, desc->allocator, &pass->module) != VK_SUCCESS) {
        return fail();
    }
    VkDescriptorSetLayoutCreateInfo set_layout{};
    set_layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_layout.bindingCount = count;
    set_layout.pBindings = layout_bindings.data();
    if (vkCreateDescriptorSetLayout(desc->device, &set_layout, desc->allocator, &pass->setLayout) !=
        VK_SUCCESS) {
        return fail();
    }
    VkPipelineLayoutCreateInfo pipeline_layout{};
    pipeline_layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    pipeline_layout.setLayoutCount = 1;
    pipeline_layout.pSetLayouts = &pass->setLayout;
    if (vkCreatePipelineLayout(desc->device, &pipeline_layout, desc->allocator,
                               &pass->pipelineLayout) != VK_SUCCESS) {
        return fail();
    }
    VkComputePipelineCreateInfo pipeline{};
    pipeline.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = pass->module;
    pipeline.stage.pName = entry;
    pipeline.layout = pass->pipelineLayout;
    // No cache of its own: the shim puts the pipeline into the renderer's.
    if (vkCreateComputePipelines(desc->device, VK_NULL_HANDLE, 1, &pipeline, desc->allocator,
                                 &pass->pipeline) != VK_SUCCESS) {
        return fail();
    }
    return Ok;
}

// Destroying the pool also frees the descriptor set allocated from it, so the set needs no call of
// its own.
void DestroyPassSet(PassSet* set) {
    if (set == nullptr) {
        return;
    }
    if (set->device != VK_NULL_HANDLE && set->pool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(set->device, set->pool, set->allocator);
    }
    std::memset(set, 0, sizeof(*set));
}

// Requires an exact match between names: each non-sampler binding needs one resource, and a
// missing, repeated or surplus one gives Invalid. A pass with two images and a sampler takes two
// resources; passing a third for the sampler fails. All of this is checked before any Vulkan
// object is created.
std::int32_t CreatePassSet(const ComputePass* pass, const PassResource* resources,
                           std::uint32_t count, PassSet* set) {
    if (pass == nullptr || set == nullptr || (resources == nullptr && count != 0)) {
        return NullArgument;
    }
    std::memset(set, 0, sizeof(*set));
    if (pass->device == VK_NULL_HANDLE || pass->setLayout == VK_NULL_HANDLE ||
        pass->bindingCount == 0 || pass->bindingCount > MaxPassBindings ||
        count > MaxPassBindings) {
        return Invalid;
    }
    std::array<bool, MaxPassBindings> used{};
    // The writes hold pointers into these two arrays, so they must keep their addresses until
    // vkUpdateDescriptorSets has run.
    std::array<VkDescriptorImageInfo, MaxPassBindings> images{};
    std::array<VkDescriptorBufferInfo, MaxPassBindings> buffers{};
    std::array<VkWriteDescriptorSet, MaxPassBindings> writes{};
    std::array<std::uint32_t, 6> per_kind{};
    std::uint32_t write_count = 0;
    for (std::uint32_t b = 0; b < pass->bindingCount; ++b) {
        const PassBinding& binding = pass->bindings[b];
        if (binding.kind > KindUniformBuffer) {
            return Unsupported;
        }
        // Samplers are counted before being skipped, because the pool must have room for them even
        // though they are not written.
        ++per_kind[binding.kind];
        if (binding.kind == KindSampler) {
            continue;
        }
        // Signed and 64 bits wide, so -1 can mean "none yet" beside every possible 32-bit index.
        std::int64_t match = -1;
        for (std::uint32_t r = 0; r < count; ++r) {
            if (resources[r].name != nullptr && std::strcmp(resources[r].name, binding.name) == 0) {
                if (match >= 0) {
                    return Invalid;
                }
                match = r;
            }
        }
        if (match < 0) {
            return Invalid;
        }
        const PassResource& resource = resources[match];
        used[static_cast<std::size_t>(match)] = true;
        // Indexed by write_count rather than b, which keeps the writes contiguous. For an image, a
        // sampler and a buffer, b runs 0, 1, 2 but the writes land in 0 and 1.
        VkWriteDescriptorSet& write = writes[write_count];
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstBinding = binding.binding;
        write.descriptorCount = 1;
        write.descriptorType = DescriptorTypes[binding.kind];
        if (IsImage(binding.kind)) {
            // Layout 0 is VK_IMAGE_LAYOUT_UNDEFINED, which a descriptor may not use.
            if (resource.view == VK_NULL_HANDLE || resource.layout == 0) {
                return Invalid;
            }
            images[write_count] = {VK_NULL_HANDLE, resource.view,
                                   static_cast<VkImageLayout>(resource.layout)};
            write.pImageInfo = &images[write_count];
        } else {
            if (resource.buffer == VK_NULL_HANDLE || resource.range == 0) {
                return Invalid;
            }
            buffers[write_count] = {resource.buffer, resource.offset, resource.range};
            write.pBufferInfo = &buffers[write_count];
        }
        ++write_count;
    }
    for (std::uint32_t r = 0; r < count; ++r) {
        if (!used[r]) {
            return Invalid;
        }
    }

    // Five entries cover six kinds because both buffer kinds share one: two read buffers and one
    // read-write buffer become a single storage buffer entry of 3. Kinds with no bindings are left
    // out, as Vulkan does not allow a pool size of zero descriptors.
    std::array<VkDescriptorPoolSize, 5> sizes{};
    std::uint32_t size_count = 0;
    const auto add = [&](VkDescriptorType type, std::uint32_t n) {
        if (n != 0) {
            sizes[size_count++] = {type, n};
        }
    };
    add(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, per_kind[KindSampledImage]);
    add(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, per_kind[KindStorageImage]);
    add(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        per_kind[KindReadBuffer] + per_kind[KindReadWriteBuffer]);
    add(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, per_kind[KindUniformBuffer]);
    add(VK_DESCRIPTOR_TYPE_SAMPLER, per_kind[KindSampler]);

    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.maxSets = 1;
    pool.poolSizeCount = size_count;
    pool.pPoolSizes = sizes.data();
    // Stored ahead of the pool so that DestroyPassSet can release it if the allocation below
    // fails.
    set->device = pass->device;
    set->allocator = pass->allocator;
    if (vkCreateDescriptorPool(pass->device, &pool, pass->allocator, &set->pool) != VK_SUCCESS) {
        std::memset(set, 0, sizeof(*set));
        return VulkanFailed;
    }
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorPool = set->pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pass->setLayout;
    if (vkAllocateDescriptorSets(pass->device, &allocate, &set->set) != VK_SUCCESS) {
        DestroyPassSet(set);
        return VulkanFailed;
    }
    // The set did not exist when the writes were built, so its handle is filled in here.
    for (std::uint32_t i = 0; i < write_count; ++i) {
        writes[i].dstSet = set->set;
    }
    vkUpdateDescriptorSets(pass->device, write_count, writes.data(), 0, nullptr);
    return Ok;
}

} // namespace Orvane::PortableFsr3
