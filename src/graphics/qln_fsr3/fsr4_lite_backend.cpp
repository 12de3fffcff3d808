// The Lite back end's context, its frame protocol and its recording of queued jobs.
#include "graphics/qln_fsr3/fsr4_lite_backend.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::Fsr4Lite {

namespace {

// Set by SetDeviceGate and called once in each Create, between the device query and the feature
// checks. It belongs to the process, not to a context, so one gate applies to each context made
// after it was set. Null means no gate is called.
DeviceGate g_gate = nullptr;

constexpr const char* DerivativesExtension = "VK_KHR_compute_shader_derivatives";
// The extension took over the NV structure unchanged, structure type included.
constexpr VkStructureType DerivativesFeaturesType =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;

// The access mask for images held in the general layout for the compute passes: a pass may sample
// or store, so barriers into and out of that state name both reads and writes.
constexpr VkAccessFlags ShaderReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

// Takes the context out of the table. A null table and a table whose context was emptied by a
// failed Create both give null, so the operations need one check for the two cases.
Context* Of(Backend* table) {
    return table != nullptr ? table->context : nullptr;
}

// An index counts as live when it lies below the count and its entry is not empty. The second test
// matters because FreeEntry zeroes an entry in place, so a destroyed resource leaves a hole inside
// the counted range. The bound is tested first, which keeps the array read in range.
bool Live(const Context* c, std::uint32_t index) {
    return index < c->resource_count && c->resources[index].kind != EntryKindEmpty;
}

// The live entry `index` of the table's context, with `out` emptied first; null (and `out`
// untouched when it is null) otherwise.
template <typename Out>
const Resource* ClearedForLive(Out* out, Backend* table, std::uint32_t index) {
    if (out == nullptr) {
        return nullptr;
    }
    *out = {};
    // The output is already zeroed here, so a caller that passes a dead index reads zeros and not
    // what its own variable held before.
    const Context* c = Of(table);
    if (c == nullptr || !Live(c, index)) {
        return nullptr;
    }
    return &c->resources[index];
}

// Stricter than Live: an image entry fails on its kind, so an image index passed where a copy, an
// upload or a map wants a buffer is refused before its null buffer handle reaches Vulkan.
bool LiveBuffer(const Context* c, std::uint32_t index) {
    return Live(c, index) && c->resources[index].kind == EntryKindBuffer &&
           c->resources[index].buffer != VK_NULL_HANDLE;
}

// Records a transition of the one mip level and one layer of a colour image. The range matches the
// images made by OpCreateResource, which have one level and one layer; other subresources of a
// registered image would keep their layout.
void ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to,
                  VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src,
                  VkPipelineStageFlags dst) {
    const VkImageMemoryBarrier b = ImageBarrierRecord(image, from, to, src_access, dst_access,
                                                      {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
    vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Orders memory accesses without touching image layouts. Used between dispatches, after uploads,
// and for sampled images that stay in the read-only layout on both sides.
void MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src, VkPipelineStageFlags dst) {
    const VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, src_access, dst_access};
    vkCmdPipelineBarrier(cmd, src, dst, 0, 1, &m, 0, nullptr, 0, nullptr);
}

// A stage mask of 0 is not a valid source; an undefined layout has nothing to wait for.
VkPipelineStageFlags SourceStages(const LayoutState& s) {
    return s.stages != 0 ? s.stages : VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
}

// Picks the lowest memory type that the resource allows and that has at least the wanted
// properties. With an allowed mask of 0b0110, type 0 is passed over by its clear bit; if type 1
// lacks a wanted flag and type 2 has them, the result is 2. Vulkan orders the types so that the
// first match is the preferred one. On false the index is left as it was.
bool FindMemoryType(const Context* c, std::uint32_t allowed, VkMemoryPropertyFlags wanted,
                    std::uint32_t* index) {
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(c->physical_device, &props);
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 && (props.memoryTypes[i].propertyFlags & wanted) == wanted) {
            *index = i;
            return true;
        }
    }
    return false;
}

// Creates a buffer with its own memory bound at offset 0. On success the caller owns both handles
// and gives them to FreeBuffer. On failure both have been released, and the result is either the
// VkResult or NoMemoryType. The allocation figure is written on success alone and holds the size
// the driver asked for, which can be larger than the size requested.
std::int32_t MakeBuffer(const Context* c, std::uint64_t size, VkBufferUsageFlags usage,
                        VkMemoryPropertyFlags wanted, VkBuffer* buffer, VkDeviceMemory* memory,
                        std::uint64_t* allocation) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult r = vkCreateBuffer(c->device, &info, c->allocator, buffer);
    if (r != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return r;
    }
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(c->device, *buffer, &needs);
    std::uint32_t type = 0;
    if (!FindMemoryType(c, needs.memoryTypeBits, wanted, &type)) {
        vkDestroyBuffer(c->device, *buffer, c->allocator);
        *buffer = VK_NULL_HANDLE;
        return NoMemoryType;
    }
    const VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size,
                                     type};
    r = vkAllocateMemory(c->device, &alloc, c->allocator, memory);
    if (r == VK_SUCCESS) {
        r = vkBindBufferMemory(c->device, *buffer, *memory, 0);
        if (r != VK_SUCCESS) {
            // The shared failure block below destroys the buffer but frees no memory, because it
            // also serves a failed allocation. Memory that was allocated and then failed to bind
            // has to be freed here.
            vkFreeMemory(c->device, *memory, c->allocator);
        }
    }
    if (r != VK_SUCCESS) {
        vkDestroyBuffer(c->device, *buffer, c->allocator);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        return r;
    }
    *allocation = needs.size;
    return Ok;
}

// Destroys what is set and nulls both handles, so a second call on the same pair does nothing.
// Images use it too: with a null buffer it just frees the memory.
void FreeBuffer(const Context* c, VkBuffer& buffer, VkDeviceMemory& memory) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(c->device, buffer, c->allocator);
        buffer = VK_NULL_HANDLE;
    }
    if (memory != VK_NULL_HANDLE) {
        vkFreeMemory(c->device, memory, c->allocator);
        memory = VK_NULL_HANDLE;
    }
}

// Destroys what the context owns and empties the entry. A registered entry borrows its image, view
// or buffer from the caller, so it is forgotten and its handles are left alone. The view goes
// before its image and the image before its memory, since each is built on the next. The GPU must
// have finished with an owned entry by now.
void FreeEntry(const Context* c, Resource& r) {
    if (r.registered == 0) {
        if (r.view != VK_NULL_HANDLE) {
            vkDestroyImageView(c->device, r.view, c->allocator);
        }
        if (r.image != VK_NULL_HANDLE) {
            vkDestroyImage(c->device, r.image, c->allocator);
        }
        FreeBuffer(c, r.buffer, r.memory);
    }
    r = {};
}

void FreeUpload(const Context* c, Upload& u) {
    FreeBuffer(c, u.staging, u.staging_memory);
    u = {};
}

// Copes with a half-built pass: OpCreatePasses nulls the handle whose creation failed, so what
// came before it is destroyed and the rest skipped. Zeroing the entry at the end also clears the
// pipeline handle that OpFindPass and OpScheduleJob test to see whether a pass exists.
void DestroyPassEntry(const Context* c, PassPipeline& p) {
    if (p.pipeline != VK_NULL_HANDLE) {
        vkDestroyPipeline(c->device, p.pipeline, c->allocator);
    }
    if (p.layout != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(c->device, p.layout, c->allocator);
    }
    if (p.set_layout != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(c->device, p.set_layout, c->allocator);
    }
    p = {};
}

// What `DestroyPasses` and `Destroy` share: pipelines, owned resources, uploads and the queue.
void DropPassesAndResources(Context* c) {
    for (PassPipeline& p : c->passes) {
        DestroyPassEntry(c, p);
    }
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        FreeEntry(c, c->resources[i]);
    }
    c->resource_count = 0;
    for (std::uint32_t i = 0; i < c->upload_count; ++i) {
        FreeUpload(c, c->uploads[i]);
    }
    c->upload_count = 0;
    c->job_count = 0;
}

// Gives the slot's descriptor sets back to its pool in one step, which makes the sets recorded for
// that frame invalid. Call it when the frame's commands have finished or none were recorded. A
// pool that was never created counts as reset.
bool ResetPool(const Context* c, std::uint32_t slot) {
    return c->pools[slot] == VK_NULL_HANDLE ||
           vkResetDescriptorPool(c->device, c->pools[slot], 0) == VK_SUCCESS;
}

// Collects the facts that Create judges; it decides nothing itself. Extension names come first,
// because the derivatives structure may be chained only when its extension is there. A failed
// enumeration leaves derivatives_extension false, and Create then refuses the device.
DeviceFacts QueryDevice(const Context* c) {
    DeviceFacts facts{};
    std::uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(c->physical_device, nullptr, &count, nullptr) ==
        VK_SUCCESS) {
        std::vector<VkExtensionProperties> extensions(count);
        // VK_INCOMPLETE is a positive code, so a list that grew between the two calls is still
        // searched as far as it was written. Error codes are negative and skip the search.
        if (vkEnumerateDeviceExtensionProperties(c->physical_device, nullptr, &count,
                                                 extensions.data()) >= VK_SUCCESS) {
            for (std::uint32_t i = 0; i < count && i < extensions.size(); ++i) {
                if (std::strncmp(extensions[i].extensionName, DerivativesExtension,
                                 VK_MAX_EXTENSION_NAME_SIZE) == 0) {
                    facts.derivatives_extension = true;
                }
            }
        }
    }
    VkPhysicalDeviceComputeShaderDerivativesFeaturesNV derivatives{};
    derivatives.sType = DerivativesFeaturesType;
    auto v12 = Typed<vk::PhysicalDeviceVulkan12Features>();
    auto v13 = Typed<vk::PhysicalDeviceVulkan13Features>();
    auto features = Typed<vk::PhysicalDeviceFeatures2>();
    Link(features, v13, v12);
    if (facts.derivatives_extension) {
        // Chained only when the extension is listed, as a driver without it need not know the
        // structure. Otherwise the structure keeps its zeros, and linear_derivatives comes out
        // false.
        v12.pNext = &derivatives;
    }
    vkGetPhysicalDeviceFeatures2(c->physical_device, &features);
    auto p13 = Typed<vk::PhysicalDeviceVulkan13Properties>();
    auto props = Typed<vk::PhysicalDeviceProperties2>();
    Link(props, p13);
    vkGetPhysicalDeviceProperties2(c->physical_device, &props);

    facts.linear_derivatives =
        facts.derivatives_extension && derivatives.computeDerivativeGroupLinear == VK_TRUE;
    facts.dot_product = v13.shaderIntegerDotProduct == VK_TRUE;
    facts.float16 = v12.shaderFloat16 == VK_TRUE;
    facts.int8 = v12.shaderInt8 == VK_TRUE;
    facts.extended_storage_formats = features.features.shaderStorageImageExtendedFormats == VK_TRUE;
    facts.write_without_format = features.features.shaderStorageImageWriteWithoutFormat == VK_TRUE;
    // True when 32 may be demanded of a compute pipeline: the size control feature is on, 32 lies
    // in the device's range, and the compute stage accepts a required size. A range of 16 to 64
    // passes; a device fixed at 64 fails on the minimum.
    facts.subgroup32 = v13.subgroupSizeControl == VK_TRUE && p13.minSubgroupSize <= 32 &&
                       p13.maxSubgroupSize >= 32 &&
                       (p13.requiredSubgroupSizeStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0;
    const VkFormat sampled[3] = {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM,
                                 VK_FORMAT_R32_SFLOAT};
    constexpr VkFormatFeatureFlags needed =
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    // The mask is compared for equality because both bits are needed: a format that can be sampled
    // but not filtered linearly fails. Optimal tiling is the one asked about, as the images here
    // are made with it.
    for (int i = 0; i < 3; ++i) {
        VkFormatProperties fp{};
        vkGetPhysicalDeviceFormatProperties(c->physical_device, sampled[i], &fp);
        facts.linear_filter[i] = (fp.optimalTilingFeatures & needed) == needed;
    }
    return facts;
}

// --- the operations ---

std::uint32_t OpVersion(Backend*) {
    return BackendVersion;
}

// Adds up the constant ring, the owned resources and the staging buffers still held, using the
// sizes the driver required. Registered entries are left out because their memory belongs to the
// caller. The total falls after ReleaseFrame has freed finished uploads.
std::int32_t OpMemoryUsage(Backend* table, std::uint32_t, MemoryFigures* out) {
    Context* c = Of(table);
    if (c == nullptr || out == nullptr) {
        return NullPointer;
    }
    std::uint64_t total = c->ring_allocation;
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        if (c->resources[i].registered == 0) {
            total += c->resources[i].allocation_size;
        }
    }
    for (std::uint32_t i = 0; i < c->upload_count; ++i) {
        total += c->uploads[i].allocation_size;
    }
    *out = {total, 0};
    return Ok;
}

// Builds set layout, pipeline layout and pipeline for each pass from the SPIR-V copied by Create.
// It is all or nothing: each pass must have code before anything is made, and a failure at pass 6
// also destroys passes 0 to 5, so no partial set is left behind. The id is written only on
// success.
std::int32_t OpCreatePasses(Backend* table, std::uint32_t effect, const void*, std::uint32_t* id) {
    Context* c = Of(table);
    if (c == nullptr || id == nullptr) {
        return NullPointer;
    }
    if (effect != UpscalerEffect) {
        return Invalid;
    }
    for (const PassCode& code : c->codes) {
        if (code.code == nullptr) {
            return Invalid;
        }
    }
    const auto fail = [c] {
        for (std::uint32_t p = 0; p < PassCount; ++p) {
            DestroyPassEntry(c, c->passes[p]);
        }
        return VulkanFailed;
    };
    // Large enough that it stays off the stack.
    std::unique_ptr<Reflection> reflection(new (std::nothrow) Reflection);
    if (!reflection) {
        return OutOfHostMemory;
    }
    for (std::uint32_t p = 0; p < PassCount; ++p) {
        const PassCode& code = c->codes[p];
        Reflection& r = *reflection;
        if (ReflectSpirv({code.code, code.byte_size}, p, &r) != Ok || r.binding_count == 0) {
            return fail();
        }
        // Puts the bindings in ascending number, so the layout is built in the same order whatever
        // order the module declares them in.
        std::sort(r.bindings, r.bindings + r.binding_count,
                  [](const VkDescriptorSetLayoutBinding& a, const VkDescriptorSetLayoutBinding& b) {
                      return a.binding < b.binding;
                  });
        for (std::uint32_t i = 0; i < r.binding_count; ++i) {
            if (r.bindings[i].binding == SamplerBinding) {
                // Bakes the context's one linear sampler into the layout. The layouts refer to it
                // from then on, so the sampler must outlive them; Destroy drops the passes before
                // it destroys the sampler.
                r.bindings[i].pImmutableSamplers = &c->sampler;
            }
        }
        PassPipeline& entry = c->passes[p];
        VkDescriptorSetLayoutCreateInfo set_info{};
        set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        set_info.bindingCount = r.binding_count;
        set_info.pBindings = r.bindings;
        if (vkCreateDescriptorSetLayout(c->device, &set_info, c->allocator, &entry.set_layout) !=
            VK_SUCCESS) {
            entry.set_layout = VK_NULL_HANDLE;
            return fail();
        }
        VkPipelineLayoutCreateInfo layout_info{};
        layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &entry.set_layout;
        if (vkCreatePipelineLayout(c->device, &layout_info, c->allocator, &entry.layout) !=
            VK_SUCCESS) {
            entry.layout = VK_NULL_HANDLE;
            return fail();
        }
        VkShaderModuleCreateInfo module_info{};
        module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        module_info.codeSize = code.byte_size;
        module_info.pCode = code.code;
        VkShaderModule module = VK_NULL_HANDLE;
        if (vkCreateShaderModule(c->device, &module_info, c->allocator, &module) != VK_SUCCESS) {
            return fail();
        }
        VkPipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup{};
        subgroup.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO;
        // A size set for the pass wins; otherwise 32 is asked for where the device can hold to it.
        // So 64 requests 64, 0 on a device with subgroup32 requests 32, and 0 elsewhere leaves the
        // structure out of the chain and the driver chooses.
        subgroup.requiredSubgroupSize =
            code.required_subgroup_size != 0 ? code.required_subgroup_size : 32;
        const bool chain = code.required_subgroup_size != 0 || c->flags.subgroup32 != 0;
        VkComputePipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage.pNext = chain ? &subgroup : nullptr;
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = module;
        info.stage.pName = code.entry_name != nullptr ? code.entry_name : "main";
        info.layout = entry.layout;
        const VkResult made = vkCreateComputePipelines(c->device, VK_NULL_HANDLE, 1, &info,
                                                       c->allocator, &entry.pipeline);
        // A pipeline does not need its shader module once creation has returned, so the module
        // goes before the result is looked at, and the success and failure paths both release it.
        vkDestroyShaderModule(c->device, module, c->allocator);
        if (made != VK_SUCCESS) {
            entry.pipeline = VK_NULL_HANDLE;
            return fail();
        }
        // Kept beside the pipeline because WriteDescriptors is handed the pass entry when a job is
        // recorded, long after the reflection object has gone.
        std::memcpy(entry.used, r.used, sizeof(entry.used));
    }
    *id = 0;
    return Ok;
}

std::int32_t OpCapabilities(Backend* table, Capabilities* out) {
    Context* c = Of(table);
    if (c == nullptr || out == nullptr) {
        return NullPointer;
    }
    *out = {};
    out->level = 100;
    out->float16 = c->flags.float16 != 0 ? 1 : 0;
    // Reported only when the device has both 8-bit integers in shaders and the integer dot
    // product; either one alone gives 0.
    out->int8_dot = c->flags.int8 != 0 && c->flags.dot_product != 0 ? 1 : 0;
    return Ok;
}

// Empties the context back to a state from which passes can be created again: the copied SPIR-V,
// the initializer, the ring, the sampler and the pools stay. An open frame is closed and each slot
// is freed, so no command buffer that used them may still be running.
std::int32_t OpDestroyPasses(Backend* table, std::uint32_t) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    DropPassesAndResources(c);
    bool reset = true;
    for (std::uint32_t s = 0; s < FrameSlots; ++s) {
        // ResetPool stands to the left of the && so that it runs for each slot, even after an
        // earlier one failed. Swapping the two would stop the resets at the first failure.
        reset = ResetPool(c, s) && reset;
        c->slots[s] = {};
    }
    c->current_slot = -1;
    return reset ? Ok : VulkanFailed;
}

// Makes an owned buffer or image and appends it to the table; the index is its place there. The
// entry is built in a local and stored as the last step, so a failure frees the local and leaves
// the table as it was. Buffers with initial data also queue an upload, which RecordAll copies when
// jobs are next executed.
std::int32_t OpCreateResource(Backend* table, const ResourceDesc* desc, std::uint32_t,
                              std::uint32_t* index) {
    Context* c = Of(table);
    if (c == nullptr || desc == nullptr || index == nullptr) {
        return NullPointer;
    }
    if (c->resource_count >= MaxResources) {
        return TableFull;
    }
    Resource r{};
    if (desc->kind == DescBuffer) {
        std::uint64_t size = desc->byte_size;
        if (size == 0) {
            // Without a byte size, a buffer is taken as 4-byte elements: a width of 100 gives 400
            // bytes, and a width of 0 gives the smallest buffer of 4. The product is 64-bit, so a
            // large width cannot wrap.
            size = desc->width != 0 ? std::uint64_t{4} * desc->width : 4;
        }
        // The copy below reads as many bytes as the buffer's size from the initial data. A size
        // guessed from the width says nothing about how long that data is, so it is refused.
        if (desc->initial_data != nullptr && desc->byte_size == 0) {
            return BadSize;
        }
        // Tested before the buffer is made, so a full upload table leaves nothing to undo.
        if (desc->initial_data != nullptr && c->upload_count >= MaxUploads) {
            return TableFull;
        }
        r.kind = EntryKindBuffer;
        r.byte_size = size;
        if (MakeBuffer(c, size,
                       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                           VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &r.buffer, &r.memory,
                       &r.allocation_size) != Ok) {
            return VulkanFailed;
        }
        // The buffer is in device-local memory, which the CPU may be unable to map. The data
        // therefore goes into a host-visible staging buffer now, and the GPU copies it across
        // later. The staging buffer has to live until the frame that copies it has completed, when
        // ReleaseFrame frees it.
        if (desc->initial_data != nullptr) {
            Upload u{};
            void* mapped = nullptr;
            if (MakeBuffer(c, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                               VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                           &u.staging, &u.staging_memory, &u.allocation_size) != Ok ||
                vkMapMemory(c->device, u.staging_memory, 0, VK_WHOLE_SIZE, 0, &mapped) !=
                    VK_SUCCESS) {
                FreeUpload(c, u);
                FreeEntry(c, r);
                return VulkanFailed;
            }
            std::memcpy(mapped, desc->initial_data, size);
            vkUnmapMemory(c->device, u.staging_memory);
            // The entry is not in the table yet; resource_count is the index it receives at the
            // end of this method. Adding another entry in between would make the upload point at
            // the wrong one.
            u.target = c->resource_count;
            u.byte_size = size;
            c->uploads[c->upload_count++] = u;
        }
    } else if (desc->kind == DescImage1 || desc->kind == DescImage2) {
        const VkFormat format = FormatOf(desc->format);
        // The first image kind may leave its height at 0, which means 1; both kinds become 2D
        // images. For the second kind a height of 0 is an error.
        const std::uint32_t height =
            desc->kind == DescImage1 && desc->height == 0 ? 1 : desc->height;
        if (format == VK_FORMAT_UNDEFINED || desc->width == 0 || height == 0) {
            return Invalid;
        }
        r.kind = EntryKindImage;
        r.format = desc->format;
        r.width = desc->width;
        r.height = height;
        // Marks contents as undefined until RecordAll records the first transition. EntryFirstUse
        // reports this mark, so a reader must ask before the jobs are executed.
        r.first_use = 1;
        r.usage = UsageStorage | UsageSampled;
        r.now = {VK_IMAGE_LAYOUT_UNDEFINED, 0, 0};
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {desc->width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (vkCreateImage(c->device, &info, c->allocator, &r.image) != VK_SUCCESS) {
            r.image = VK_NULL_HANDLE;
            return VulkanFailed;
        }
        VkMemoryRequirements needs{};
        vkGetImageMemoryRequirements(c->device, r.image, &needs);
        std::uint32_t type = 0;
        bool made =
            FindMemoryType(c, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &type);
        if (made) {
            const VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr,
                                             needs.size, type};
            made = vkAllocateMemory(c->device, &alloc, c->allocator, &r.memory) == VK_SUCCESS;
            if (!made) {
                r.memory = VK_NULL_HANDLE;
            }
        }
        // Vulkan requires memory to be bound before a view of the image is created, so the view
        // waits for this result. Each step runs only if the one before succeeded, and one failure
        // block covers them.
        made = made && vkBindImageMemory(c->device, r.image, r.memory, 0) == VK_SUCCESS;
        if (made) {
            VkImageViewCreateInfo view{};
            view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            view.image = r.image;
            view.viewType = VK_IMAGE_VIEW_TYPE_2D;
            view.format = format;
            view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            made = vkCreateImageView(c->device, &view, c->allocator, &r.view) == VK_SUCCESS;
            if (!made) {
                r.view = VK_NULL_HANDLE;
            }
        }
        if (!made) {
            FreeEntry(c, r);
            return VulkanFailed;
        }
        r.allocation_size = needs.size;
    } else {
        return UnknownKind;
    }
    *index = c->resource_count;
    c->resources[c->resource_count++] = r;
    return Ok;
}

// Adds a borrowed resource to the table, normally for one frame, until OpUnregisterResources takes
// it out. A missing resource is not an error: it gets NoResource and Ok, so optional inputs need
// no special case in the caller. Image handles are views, and the view must have been announced
// through RegisterImage, which is where the image handle and its layouts come from.
std::int32_t OpRegisterResource(Backend* table, const ResourceRef* ref, std::uint32_t,
                                std::uint32_t* index) {
    Context* c = Of(table);
    if (c == nullptr || index == nullptr) {
        return NullPointer;
    }
    if (ref == nullptr || ref->handle == 0) {
        *index = NoResource;
        return Ok;
    }
    if (c->resource_count >= MaxResources) {
        return TableFull;
    }
    Resource r{};
    r.registered = 1;
    if (ref->kind == DescBuffer) {
        if (ref->extent.byte_size == 0) {
            return BadSize;
        }
        r.kind = EntryKindBuffer;
        r.buffer = reinterpret_cast<VkBuffer>(ref->handle);
        r.byte_size = ref->extent.byte_size;
    } else if (ref->kind == DescImage1 || ref->kind == DescImage2) {
        const std::uint32_t width = ref->extent.image.width;
        const std::uint32_t height = ref->extent.image.height;
        if (FormatOf(ref->format) == VK_FORMAT_UNDEFINED || width == 0 ||
            (ref->kind == DescImage2 && height == 0)) {
            return Invalid;
        }
        const ExternalImage* known = nullptr;
        // RegisterImage replaces the record of a view it already has, so at most one record
        // matches.
        for (std::uint32_t i = 0; i < c->image_count; ++i) {
            if (c->images[i].view == ref->handle) {
                known = &c->images[i];
            }
        }
        if (known == nullptr) {
            return Invalid;
        }
        r.kind = EntryKindImage;
        r.image = reinterpret_cast<VkImage>(known->image);
        r.view = reinterpret_cast<VkImageView>(known->view);
        r.format = ref->format;
        r.width = width;
        r.height = height == 0 ? 1 : height;
        r.usage = ref->usage;
        // The state is copied from the announced image: where the caller left it, and where it
        // wants it back. RecordAll moves the image away from the first state, and
        // OpUnregisterResources brings it to the second. A later RegisterImage for the same view
        // does not alter this entry.
        r.now = {known->layout, known->stages, known->access};
        r.release = {known->release_layout, known->release_stages, known->release_access};
        r.transition_pending = 1;
    } else {
        return UnknownKind;
    }
    *index = c->resource_count;
    c->resources[c->resource_count++] = r;
    return Ok;
}

// Returns the view for an image and the buffer handle for a buffer, the same forms that
// OpRegisterResource accepts. A dead index gives a zero handle.
void OpGetResource(ResourceHandle* out, Backend* table, std::uint32_t index) {
    const Resource* const found = ClearedForLive(out, table, index);
    if (found == nullptr) {
        return;
    }
    const Resource& r = *found;
    out->handle = r.kind == EntryKindImage ? reinterpret_cast<std::uint64_t>(r.view)
                                           : reinterpret_cast<std::uint64_t>(r.buffer);
}

// Ends the use of borrowed resources: hands the images back in the state their owner asked for,
// drops jobs that cannot outlive them, then removes their entries. The barriers must come after
// the frame's dispatches in the command buffer, so call this after OpExecuteJobs with the same
// one.
std::int32_t OpUnregisterResources(Backend* table, VkCommandBuffer cmd, std::uint32_t) {
    Context* c = Of(table);
    if (c == nullptr || cmd == VK_NULL_HANDLE) {
        return NullPointer;
    }
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        Resource& r = c->resources[i];
        // An image whose opening barrier was never recorded is still as the caller left it.
        // Recording a closing barrier would name a layout the image is not in, so it is skipped.
        if (r.registered == 0 || r.kind != EntryKindImage || r.transitioned == 0 ||
            r.transition_pending == 0) {
            continue;
        }
        // An image that was only sampled and is wanted back in the read-only layout changes no
        // layout, so a memory barrier is enough to order the reads against the owner's next use.
        if (r.now.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL &&
            r.release.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL &&
            (r.usage & UsageStorage) == 0) {
            MemoryBarrier(cmd, r.now.access, r.release.access, SourceStages(r.now),
                          r.release.stages);
        } else {
            ImageBarrier(cmd, r.image, static_cast<VkImageLayout>(r.now.layout),
                         static_cast<VkImageLayout>(r.release.layout), r.now.access,
                         r.release.access, SourceStages(r.now), r.release.stages);
        }
        r.now = r.release;
        r.transitioned = 0;
    }
    std::uint32_t kept = 0;
    for (std::uint32_t j = 0; j < c->job_count; ++j) {
        const Job& job = c->jobs[j];
        // Execution empties the queue, so what is found here was queued since. Clears of owned
        // resources are carried over to the next execution; compute jobs, copies and clears of
        // borrowed entries are dropped.
        if (job.kind == JobClear && Live(c, job.clear.target) &&
            c->resources[job.clear.target].registered == 0) {
            if (kept != j) {
                c->jobs[kept] = job;
            }
            ++kept;
        }
    }
    c->job_count = kept;
    std::uint32_t owned = 0;
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        // A destroyed entry is all zeros and so counts as owned here: its hole keeps its place and
        // is not closed up.
        if (c->resources[i].registered == 0) {
            if (owned != i) {
                c->resources[owned] = c->resources[i];
            }
            ++owned;
        }
    }
    // Zeroes the tail, so that no borrowed handle is left in the table after its owner may have
    // destroyed the object.
    for (std::uint32_t i = owned; i < c->resource_count; ++i) {
        c->resources[i] = {};
    }
    c->resource_count = owned;
    return Ok;
}

std::int32_t OpReserved(Backend*) {
    return Ok;
}

void OpReservedVoid(Backend*) {}

void OpDescribeResource(ResourceDescription* out, Backend* table, std::uint32_t index) {
    const Resource* const found = ClearedForLive(out, table, index);
    if (found == nullptr) {
        return;
    }
    const Resource& r = *found;
    if (r.kind == EntryKindImage) {
        *out = {2, r.width, r.height, 1, 1};
    } else {
        // A buffer's size as its width, clipped to what the field holds.
        const std::uint64_t size = std::min<std::uint64_t>(r.byte_size, 0xFFFFFFFFu);
        *out = {0, static_cast<std::uint32_t>(size), 1, 1, 1};
    }
}

// Empties the slot but leaves the count alone, so the indices of other entries do not move. A
// registered entry is left as it is and still gives Ok; OpUnregisterResources removes it. The GPU
// must have finished with an owned resource before this call.
std::int32_t OpDestroyResource(Backend* table, std::uint32_t index) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (index >= c->resource_count) {
        return TableFull;
    }
    if (c->resources[index].registered == 0) {
        FreeEntry(c, c->resources[index]);
    }
    return Ok;
}

std::int32_t OpMapResource(Backend* table, std::uint32_t index, void** out) {
    Context* c = Of(table);
    if (c == nullptr || out == nullptr) {
        return NullPointer;
    }
    *out = nullptr;
    // Registered buffers hold no memory handle, as their memory belongs to the caller, so they are
    // refused along with images and dead indices.
    if (!LiveBuffer(c, index) || c->resources[index].memory == VK_NULL_HANDLE) {
        return Invalid;
    }
    return vkMapMemory(c->device, c->resources[index].memory, 0, VK_WHOLE_SIZE, 0, out) ==
                   VK_SUCCESS
               ? Ok
               : VulkanFailed;
}

std::int32_t OpUnmapResource(Backend* table, std::uint32_t index) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (!LiveBuffer(c, index) || c->resources[index].memory == VK_NULL_HANDLE) {
        return Invalid;
    }
    vkUnmapMemory(c->device, c->resources[index].memory);
    return Ok;
}

// Copies constants into the part of the mapped ring that belongs to the open frame, and returns
// their offset from the start of the whole ring. It needs an open frame, since the slot decides
// which part may be written: the other parts may still be read by the GPU. The ring memory is
// coherent, so no flush follows.
std::int32_t OpStageConstants(Backend* table, const void* data, std::uint32_t size,
                              ConstantRecord* out) {
    Context* c = Of(table);
    if (c == nullptr || data == nullptr || out == nullptr) {
        return NullPointer;
    }
    if (size == 0 || size > SlotBytes) {
        return BadSize;
    }
    if (c->current_slot < 0) {
        return Invalid;
    }
    FrameSlot& slot = c->slots[c->current_slot];
    // Rounds up to the next multiple of ConstantAlign, which keeps an offset that is already
    // aligned. If the alignment were 256, 100 used bytes would give 256, and 256 used bytes would
    // stay at 256. The sum with the size is 64-bit, so the capacity test below cannot wrap.
    const std::uint64_t offset =
        (std::uint64_t{slot.used_bytes} + ConstantAlign - 1) / ConstantAlign * ConstantAlign;
    if (offset + size > SlotBytes) {
        return TableFull;
    }
    // Slot s owns the bytes from s * SlotBytes up to (s + 1) * SlotBytes, so slot 2 with a local
    // offset of 256 writes at 2 * SlotBytes + 256.
    const std::uint64_t at =
        std::uint64_t{SlotBytes} * static_cast<std::uint32_t>(c->current_slot) + offset;
    std::memcpy(c->ring_host + at, data, size);
    slot.used_bytes = static_cast<std::uint32_t>(offset + size);
    *out = {at, 0, size};
    return Ok;
}

// Turns a pass description into a pass number. A name containing PRE means pass 0 and one
// containing POST pass 9; otherwise the digits at the end of the name count, and a name without
// them leaves the number given in the description. The pass must have been built already, or the
// result is VulkanFailed.
std::int32_t OpFindPass(Backend* table, const PassOptions* options, const PassDescription* pass,
                        const void*, PassState* out) {
    Context* c = Of(table);
    if (c == nullptr || pass == nullptr || out == nullptr) {
        return NullPointer;
    }
    // The length is bounded by the array, so a name that fills it without a terminator is not read
    // past its end.
    const std::size_t length = wcsnlen(pass->name, std::size(pass->name));
    const std::wstring_view name(pass->name, length);
    std::uint64_t number = pass->pass_number;
    if (name.find(L"PRE") != std::wstring_view::npos) {
        number = 0;
    } else if (name.find(L"POST") != std::wstring_view::npos) {
        number = 9;
    } else {
        std::size_t first = length;
        while (first > 0 && name[first - 1] >= L'0' && name[first - 1] <= L'9') {
            --first;
        }
        if (first < length) {
            number = 0;
            // Stops as soon as the value passes 9, so a long run of digits cannot overflow. A name
            // ending in 7 gives 7; one ending in 12 gives 1, then 12, and is refused below.
            for (std::size_t i = first; i < length && number <= 9; ++i) {
                number = number * 10 + static_cast<std::uint64_t>(name[i] - L'0');
            }
        }
    }
    if (number > 9) {
        return Invalid;
    }
    if (c->codes[number].code == nullptr || c->passes[number].pipeline == VK_NULL_HANDLE) {
        return VulkanFailed;
    }
    *out = {};
    // Stored one higher than the index, so passes 0 to 9 become 1 to 10 and 0 is free to mean no
    // pass. OpReleasePass writes that 0, and OpScheduleJob refuses it.
    out->pass_number = static_cast<std::uint32_t>(number + 1);
    if (options != nullptr) {
        out->constant_count = options->constant_count;
        out->sampled_count = options->sampled_count;
        out->storage_count = options->storage_count;
        out->read_buffer_count = options->read_buffer_count;
        out->write_buffer_count = options->write_buffer_count;
    } else {
        out->read_buffer_count = 1;
        out->write_buffer_count = 1;
    }
    return Ok;
}

// Pipelines belong to the context and are destroyed with its passes, so releasing a pass just
// clears its number and makes later jobs with this state fail.
std::int32_t OpReleasePass(const void*, PassState* state) {
    if (state != nullptr) {
        state->pass_number = 0;
    }
    return Ok;
}

// Checks a job and copies it to the queue; nothing is recorded until OpExecuteJobs. Errors that
// can be known now are reported here, where the caller can still tell which job was at fault. The
// job is copied whole, so the caller may reuse its own.
std::int32_t OpScheduleJob(Backend* table, const Job* job) {
    Context* c = Of(table);
    if (c == nullptr || job == nullptr) {
        return NullPointer;
    }
    if (c->job_count >= MaxJobs) {
        return TableFull;
    }
    switch (job->kind) {
    case JobClear:
        if (!Live(c, job->clear.target)) {
            return Invalid;
        }
        break;
    case JobCopy: {
        const CopyJob& j = job->copy;
        // The ends are computed in 64 bits, so an offset near the 32-bit limit cannot wrap round
        // and pass. In a buffer of 1000 bytes, 100 bytes from offset 900 end at 1000 and are
        // accepted; 101 are not.
        if (!LiveBuffer(c, j.source) || !LiveBuffer(c, j.destination) || j.bytes == 0 ||
            std::uint64_t{j.source_offset} + j.bytes > c->resources[j.source].byte_size ||
            std::uint64_t{j.destination_offset} + j.bytes > c->resources[j.destination].byte_size) {
            return Invalid;
        }
        break;
    }
    case JobCompute: {
        const ComputeJob& j = job->compute;
        if (j.pass_number < 1 || j.pass_number > PassCount ||
            c->codes[j.pass_number - 1].code == nullptr ||
            c->passes[j.pass_number - 1].pipeline == VK_NULL_HANDLE || j.size[0] == 0 ||
            j.size[1] == 0 || j.size[2] == 0) {
            return Invalid;
        }
        break;
    }
    default:
        return UnknownKind;
    }
    c->jobs[c->job_count++] = *job;
    return Ok;
}

// Records one job into the command buffer. What OpScheduleJob checked is partly checked again,
// because a resource may have been destroyed or a pass dropped since the job was queued. A compute
// job needs a current slot, whose pool provides its descriptor set.
std::int32_t RecordJob(Context* c, VkCommandBuffer cmd, const Job& job) {
    switch (job.kind) {
    case JobCompute: {
        const std::uint64_t number = job.compute.pass_number;
        if (number < 1 || number > PassCount) {
            return Invalid;
        }
        const PassPipeline& pass = c->passes[number - 1];
        if (pass.pipeline == VK_NULL_HANDLE || pass.layout == VK_NULL_HANDLE ||
            pass.set_layout == VK_NULL_HANDLE) {
            return VulkanFailed;
        }
        // The set comes from the pool of the open frame and is not freed singly: it returns when
        // ReleaseFrame resets the pool, by which time the GPU has finished with it.
        const VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                                                nullptr, c->pools[c->current_slot], 1,
                                                &pass.set_layout};
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (vkAllocateDescriptorSets(c->device, &alloc, &set) != VK_SUCCESS) {
            return VulkanFailed;
        }
        // Has to happen before the set is bound, because writing to an ordinary descriptor set
        // after it is bound invalidates the command buffer.
        const std::int32_t written = WriteDescriptors(c, &pass, set, &job);
        if (written != Ok) {
            return written;
        }
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0, 1, &set, 0,
                                nullptr);
        vkCmdDispatch(cmd, job.compute.size[0], job.compute.size[1], job.compute.size[2]);
        // The next pass may read what this one wrote. Without a barrier after each dispatch the
        // GPU could run the two together, and the second would see old data.
        MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, ShaderReadWrite,
                      VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        return Ok;
    }
    case JobCopy: {
        const CopyJob& j = job.copy;
        if (!LiveBuffer(c, j.source) || !LiveBuffer(c, j.destination)) {
            return Invalid;
        }
        const VkBufferCopy region{j.source_offset, j.destination_offset, j.bytes};
        vkCmdCopyBuffer(cmd, c->resources[j.source].buffer, c->resources[j.destination].buffer, 1,
                        &region);
        return Ok;
    }
    case JobClear: {
        if (!Live(c, job.clear.target)) {
            return Invalid;
        }
        Resource& r = c->resources[job.clear.target];
        if (r.kind == EntryKindBuffer && r.buffer != VK_NULL_HANDLE) {
            // A buffer is filled with zeros from end to end; the job's colour applies to images.
            vkCmdFillBuffer(cmd, r.buffer, 0, VK_WHOLE_SIZE, 0);
            return Ok;
        }
        if (r.kind != EntryKindImage || r.image == VK_NULL_HANDLE) {
            return Invalid;
        }
        // Assumes the image is in the general layout, which holds because RecordAll moves images
        // there before the first job. It goes back to that layout after the clear, so later jobs
        // can rely on the same thing.
        ImageBarrier(cmd, r.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     ShaderReadWrite, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        VkClearColorValue colour{};
        std::memcpy(colour.float32, job.clear.colour, sizeof(colour.float32));
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(cmd, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                             &range);
        ImageBarrier(cmd, r.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, ShaderReadWrite, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        return Ok;
    }
    default:
        return UnknownKind;
    }
}

// Records a frame in a fixed order: pending uploads, first transitions of owned images,
// transitions of borrowed images, then the jobs in the order they were queued. The jobs depend on
// the first three, as they expect buffers to be filled and images to be in their compute layout.
// It stops at the first error, which leaves what was already recorded in the command buffer.
std::int32_t RecordAll(Context* c, VkCommandBuffer cmd) {
    bool copied = false;
    for (std::uint32_t i = 0; i < c->upload_count; ++i) {
        Upload& u = c->uploads[i];
        if (u.done != 0) {
            continue;
        }
        if (!LiveBuffer(c, u.target)) {
            return Invalid;
        }
        const VkBufferCopy region{0, 0, u.byte_size};
        vkCmdCopyBuffer(cmd, u.staging, c->resources[u.target].buffer, 1, &region);
        // Marks the copy as recorded so the next frame does not repeat it. The frame number tells
        // ReleaseFrame when the GPU has read the staging buffer and it may be freed.
        u.done = 1;
        u.frame_number = c->slots[c->current_slot].frame_number;
        copied = true;
    }
    if (copied) {
        // One barrier covers the whole batch of uploads, and it is left out when nothing was
        // copied.
        MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    }
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        Resource& r = c->resources[i];
        if (r.registered == 0 && r.kind == EntryKindImage && r.first_use != 0) {
            // Starting from the undefined layout lets the driver discard old contents, so this
            // must run once per image: a repeat could lose what earlier frames stored there.
            // Clearing first_use ensures that.
            ImageBarrier(cmd, r.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                         ShaderReadWrite, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            r.first_use = 0;
            r.now = {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     ShaderReadWrite};
        }
    }
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        Resource& r = c->resources[i];
        if (r.registered == 0 || r.kind != EntryKindImage || r.transition_pending == 0) {
            continue;
        }
        // A borrowed image that is only sampled, and is in the read-only layout both now and on
        // return, can stay there. It needs just a memory barrier that makes the caller's writes
        // visible to the passes.
        if ((r.usage & UsageStorage) == 0 &&
            r.now.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL &&
            r.release.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
            MemoryBarrier(cmd, r.now.access, VK_ACCESS_SHADER_READ_BIT, SourceStages(r.now),
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            r.now = {r.now.layout, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT};
        } else {
            // An undefined image has no contents to preserve and no earlier write to wait for, so
            // its source access is dropped and the top of the pipe stands in for its stages.
            const bool undefined = r.now.layout == VK_IMAGE_LAYOUT_UNDEFINED;
            ImageBarrier(cmd, r.image, static_cast<VkImageLayout>(r.now.layout),
                         VK_IMAGE_LAYOUT_GENERAL, undefined ? 0 : r.now.access, ShaderReadWrite,
                         undefined ? VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT}
                                   : SourceStages(r.now),
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            r.now = {VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                     ShaderReadWrite};
        }
        r.transitioned = 1;
    }
    for (std::uint32_t j = 0; j < c->job_count; ++j) {
        const std::int32_t result = RecordJob(c, cmd, c->jobs[j]);
        if (result != Ok) {
            return result;
        }
    }
    return Ok;
}

// Records the queue and closes the frame. Success and failure both empty the queue and clear the
// current slot, but the slot itself stays in use until ReleaseFrame, since the command buffer may
// already refer to its descriptors and constants. Without an open frame it returns Invalid and the
// queue is kept.
std::int32_t OpExecuteJobs(Backend* table, VkCommandBuffer cmd) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (cmd == VK_NULL_HANDLE) {
        c->job_count = 0;
        return NullPointer;
    }
    if (c->current_slot < 0) {
        return Invalid;
    }
    const std::int32_t result = RecordAll(c, cmd);
    c->job_count = 0;
    c->current_slot = -1;
    return result;
}

// Checks what the later barriers depend on. Vulkan does not allow a transition into the undefined
// or preinitialized layout, so neither can be the release layout, and empty stage masks are
// refused. The starting layout may be undefined; RecordAll handles that case. The size must equal
// the structure's own, which catches a caller built with a different definition.
bool ValidImage(const ExternalImage* image) {
    return image != nullptr && image->size == sizeof(ExternalImage) && image->image != 0 &&
           image->view != 0 && image->stages != 0 &&
           image->release_layout != VK_IMAGE_LAYOUT_UNDEFINED &&
           image->release_layout != VK_IMAGE_LAYOUT_PREINITIALIZED && image->release_stages != 0;
}

} // namespace

// Maps the format codes used in descriptions to Vulkan formats. A code not listed gives
// VK_FORMAT_UNDEFINED, which OpCreateResource and OpRegisterResource both turn into Invalid, so a
// new format has to be added here before either accepts it.
VkFormat FormatOf(std::uint32_t code) {
    switch (code) {
    case 3:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 4:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 6:
        return VK_FORMAT_R32G32_SFLOAT;
    case 7:
        return VK_FORMAT_R8_UINT;
    case 8:
        return VK_FORMAT_R32_UINT;
    case 10:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case 16:
        return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case 18:
        return VK_FORMAT_R16G16_SFLOAT;
    case 19:
        return VK_FORMAT_R16G16_UINT;
    case 21:
        return VK_FORMAT_R16_SFLOAT;
    case 25:
        return VK_FORMAT_R8_UNORM;
    case 28:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Affects later calls of Create; contexts that exist keep the flags they were made with. The
// pointer is a plain global without a lock, so set it while no other thread is in Create.
void SetDeviceGate(DeviceGate gate) {
    g_gate = gate;
}

// The number of bytes the caller must provide as the context block. Create rejects a smaller one.
std::uint64_t ContextSize() {
    return sizeof(Context);
}

// Builds a context inside memory the caller provides and then fills the operation table. The block
// must be aligned for a Context and stay in place until after Destroy, which releases what the
// context holds but not the block. SPIR-V and initializer are copied, so the caller may free its
// own. After a failure the table is empty and everything made so far has been released.
std::int32_t Create(const CreateDesc* desc, Backend* out) {
    if (desc == nullptr || out == nullptr || desc->block == nullptr ||
        desc->block_size < ContextSize() || desc->device == VK_NULL_HANDLE ||
        desc->physical_device == VK_NULL_HANDLE) {
        if (out != nullptr) {
            *out = {};
        }
        return BadArgument;
    }
    *out = {};
    // Destroy runs on half-built contexts and tells what exists by non-null handles and non-zero
    // counts, so the block must start as zeros. The device is set before the first possible
    // failure, because Destroy returns at once without one.
    std::memset(desc->block, 0, desc->block_size);
    auto* c = static_cast<Context*>(desc->block);
    c->device = desc->device;
    c->physical_device = desc->physical_device;
    c->allocator = desc->allocator;
    c->current_slot = -1;
    const auto fail = [c, out](std::int32_t code) {
        Destroy(c);
        *out = {};
        return code;
    };

    DeviceFacts facts = QueryDevice(c);
    if (g_gate != nullptr) {
        // Runs before the flags and the checks below read the facts.
        g_gate(facts);
    }
    c->flags = {facts.float16, facts.int8, facts.dot_product, facts.linear_derivatives,
                facts.subgroup32};
    if (!facts.dot_product || !facts.float16 || !facts.derivatives_extension ||
        !facts.linear_derivatives || !facts.extended_storage_formats ||
        !facts.write_without_format) {
        return fail(MissingFeature);
    }
    for (bool linear : facts.linear_filter) {
        if (!linear) {
            return fail(NoLinearFilter);
        }
    }

    for (std::uint32_t p = 0; p < PassCount; ++p) {
        const PassCode& pass = desc->passes[p];
        // A pass with neither code nor size is allowed and left empty, so a context can be made
        // without its shaders. OpCreatePasses then returns Invalid.
        if (pass.code == nullptr && pass.byte_size == 0) {
            continue;
        }
        // SPIR-V is a stream of 32-bit words, so a size that is not a multiple of 4 cannot be a
        // whole module: 1002 bytes are refused, 1004 go on to the check.
        if (pass.code == nullptr || pass.byte_size == 0 || pass.byte_size % 4 != 0) {
            return fail(BadModule);
        }
        auto* copy = new (std::nothrow) std::uint32_t[pass.byte_size / 4];
        if (copy == nullptr) {
            return fail(OutOfHostMemory);
        }
        std::memcpy(copy, pass.code, pass.byte_size);
        // The copy is stored in the context before it is checked, so a failed check lets Destroy
        // free it. The entry name is kept as a pointer and not duplicated, so that string must
        // remain valid until the pipelines are made.
        c->codes[p] = pass;
        c->codes[p].code = copy;
        const std::int32_t checked = CheckSpirv({copy, pass.byte_size}, p);
        if (checked != Ok) {
            return fail(checked);
        }
    }
    // Pointer and size must both be given or both be absent. One without the other is a caller's
    // mistake and is not treated as an absent initializer.
    if ((desc->initializer == nullptr) != (desc->initializer_size == 0)) {
        return fail(BadArgument);
    }
    if (desc->initializer != nullptr) {
        auto* copy = new (std::nothrow) std::uint8_t[desc->initializer_size];
        if (copy == nullptr) {
            return fail(OutOfHostMemory);
        }
        std::memcpy(copy, desc->initializer, desc->initializer_size);
        c->initializer = copy;
        c->initializer_size = desc->initializer_size;
    }

    VkSamplerCreateInfo sampler{};
    sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sampler.magFilter = VK_FILTER_LINEAR;
    sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 1000.0f;
    VkResult r = vkCreateSampler(c->device, &sampler, c->allocator, &c->sampler);
    if (r != VK_SUCCESS) {
        c->sampler = VK_NULL_HANDLE;
        return fail(r);
    }
    // One host-visible buffer serves the constants of each frame slot. It stays mapped for the
    // life of the context, so OpStageConstants can write with a plain memory copy.
    const std::int32_t ring = MakeBuffer(
        c, RingBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &c->ring,
        &c->ring_memory, &c->ring_allocation);
    if (ring != Ok) {
        return fail(ring);
    }
    void* mapped = nullptr;
    r = vkMapMemory(c->device, c->ring_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) {
        return fail(r);
    }
    c->ring_host = static_cast<std::uint8_t*>(mapped);

    // These counts are for the whole pool. Spread over its 64 sets they come to 2 storage buffers,
    // 2 uniform buffers, 21 sampled images, 1 sampler and 13 storage images per set. Each compute
    // job takes one set, so queue limits and pass bindings must fit within these numbers.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 128}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 128},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1344}, {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 832},
    };
    VkDescriptorPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 64;
    pool.poolSizeCount = static_cast<std::uint32_t>(std::size(sizes));
    pool.pPoolSizes = sizes;
    // One pool per frame slot, so that the sets of a finished frame can be reset while another
    // frame's sets are still in use.
    for (VkDescriptorPool& p : c->pools) {
        r = vkCreateDescriptorPool(c->device, &pool, c->allocator, &p);
        if (r != VK_SUCCESS) {
            p = VK_NULL_HANDLE;
            return fail(r);
        }
    }

    // Filled after the last step that can fail, so a caller never holds a table that points to a
    // context already torn down.
    out->Version = OpVersion;
    out->MemoryUsage = OpMemoryUsage;
    out->CreatePasses = OpCreatePasses;
    out->Capabilities = OpCapabilities;
    out->DestroyPasses = OpDestroyPasses;
    out->CreateResource = OpCreateResource;
    out->RegisterResource = OpRegisterResource;
    out->GetResource = OpGetResource;
    out->UnregisterResources = OpUnregisterResources;
    out->Reserved9 = OpReserved;
    out->DescribeResource = OpDescribeResource;
    out->DestroyResource = OpDestroyResource;
    out->MapResource = OpMapResource;
    out->UnmapResource = OpUnmapResource;
    out->StageConstants = OpStageConstants;
    out->FindPass = OpFindPass;
    out->ReleasePass = OpReleasePass;
    out->ScheduleJob = OpScheduleJob;
    out->ExecuteJobs = OpExecuteJobs;
    out->Reserved19 = OpReserved;
    out->Reserved20 = OpReservedVoid;
    out->block = desc->block;
    out->block_size = desc->block_size;
    out->context = c;
    return Ok;
}

// Releases what the context holds, in the order its parts depend on each other, and nulls each
// handle as it goes. It therefore works on a context that Create left unfinished, and a second
// call finds nothing to do. It does not wait for the GPU; the caller must have done so.
void Destroy(Context* c) {
    if (c == nullptr || c->device == VK_NULL_HANDLE) {
        return;
    }
    DropPassesAndResources(c);
    for (PassCode& code : c->codes) {
        delete[] code.code;
        code = {};
    }
    delete[] static_cast<std::uint8_t*>(c->initializer);
    c->initializer = nullptr;
    c->initializer_size = 0;
    // A mapped pointer shows that the ring was created and mapped. If Create failed earlier it is
    // null, and unmapping is skipped.
    if (c->ring_host != nullptr) {
        vkUnmapMemory(c->device, c->ring_memory);
        c->ring_host = nullptr;
    }
    FreeBuffer(c, c->ring, c->ring_memory);
    c->ring_allocation = 0;
    for (VkDescriptorPool& p : c->pools) {
        if (p != VK_NULL_HANDLE) {
            vkDestroyDescriptorPool(c->device, p, c->allocator);
            p = VK_NULL_HANDLE;
        }
    }
    for (FrameSlot& s : c->slots) {
        s = {};
    }
    c->current_slot = -1;
    if (c->sampler != VK_NULL_HANDLE) {
        vkDestroySampler(c->device, c->sampler, c->allocator);
        c->sampler = VK_NULL_HANDLE;
    }
}

// Opens a frame in the first free slot and makes its constants and descriptor pool available. One
// frame can be open at a time; a second call before the first is executed, abandoned or released
// returns FrameProtocol. AllSlotsInUse means that ReleaseFrame has to be told of a completed frame
// first.
std::int32_t BeginFrame(Backend* table, std::uint64_t frame_number) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (c->current_slot >= 0) {
        return FrameProtocol;
    }
    for (std::uint32_t s = 0; s < FrameSlots; ++s) {
        if (c->slots[s].in_use != 0) {
            continue;
        }
        // Done before the slot is marked as used, so a failed reset leaves it free and no frame
        // open.
        if (!ResetPool(c, s)) {
            return PoolResetFailed;
        }
        c->slots[s] = {frame_number, 0, 1};
        c->current_slot = static_cast<std::int32_t>(s);
        return Ok;
    }
    return AllSlotsInUse;
}

// Frees slots and staging buffers of frames up to and including the completed number. With frames
// 7, 8 and 9 in slots, completing 8 frees the first two and keeps 9. The caller vouches that those
// frames have finished on the GPU, because their descriptor sets are reset here.
std::int32_t ReleaseFrame(Backend* table, std::uint64_t completed) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (c->current_slot >= 0) {
        // A frame that is still open may be closed only if the completed number covers it. With
        // frame 9 open, completing 8 returns FrameProtocol and frees nothing, not even older
        // frames.
        if (completed < c->slots[c->current_slot].frame_number) {
            return FrameProtocol;
        }
        c->current_slot = -1;
    }
    for (std::uint32_t s = 0; s < FrameSlots; ++s) {
        if (c->slots[s].in_use != 0 && c->slots[s].frame_number <= completed) {
            if (!ResetPool(c, s)) {
                return PoolResetFailed;
            }
            c->slots[s] = {};
        }
    }
    for (std::uint32_t i = 0; i < c->upload_count;) {
        Upload& u = c->uploads[i];
        if (u.done != 0 && u.frame_number <= completed) {
            FreeUpload(c, u);
            // The last upload fills the gap, and the index is not advanced, so the moved one is
            // examined next. When the gap is itself the last place, the entry is copied onto
            // itself and then cleared, which is harmless because FreeUpload has already emptied
            // it.
            c->uploads[i] = c->uploads[c->upload_count - 1];
            c->uploads[--c->upload_count] = {};
        } else {
            ++i;
        }
    }
    return Ok;
}

// Gives the slot back at once, without waiting for a completed frame. Constants staged in it are
// lost, as the next frame to take the slot starts again at offset 0.
void AbandonFrame(Backend* table) {
    Context* c = Of(table);
    // Recording closes the frame itself, so an open frame has no commands and no descriptor sets.
    if (c == nullptr || c->current_slot < 0) {
        return;
    }
    c->slots[c->current_slot] = {};
    c->current_slot = -1;
}

// Announces an image and its current and wanted states, and must come before OpRegisterResource is
// given the same view. A known view has its record replaced, so announcing it again with a new
// layout uses no extra place. A new view when the table is full gives TooManyViews.
std::int32_t RegisterImage(Backend* table, const ExternalImage* image) {
    Context* c = Of(table);
    if (c == nullptr) {
        return NullPointer;
    }
    if (!ValidImage(image)) {
        return FrameProtocol;
    }
    for (std::uint32_t i = 0; i < c->image_count; ++i) {
        if (c->images[i].view == image->view) {
            c->images[i] = *image;
            return Ok;
        }
    }
    if (c->image_count >= MaxImages) {
        return TooManyViews;
    }
    c->images[c->image_count++] = *image;
    return Ok;
}

// Lends the context's own copy of the initializer, which is valid until Destroy. Without a context
// or an initializer, the pointer is null and the size 0.
const void* Initializer(Backend* table, std::uint64_t* size) {
    Context* c = Of(table);
    if (size != nullptr) {
        *size = c != nullptr ? c->initializer_size : 0;
    }
    return c != nullptr ? c->initializer : nullptr;
}

namespace {
// Narrows an index to live image entries, so that the queries below can answer 0 for buffers,
// holes and out-of-range indices alike.
const Resource* ImageEntry(Backend* table, std::uint32_t index) {
    Context* c = Of(table);
    if (c == nullptr || !Live(c, index) || c->resources[index].kind != EntryKindImage) {
        return nullptr;
    }
    return &c->resources[index];
}
} // namespace

// Images are refused a width of 0 when they enter the table, so 0 here always means that the index
// names no image.
std::uint32_t EntryWidth(Backend* table, std::uint32_t index) {
    const Resource* r = ImageEntry(table, index);
    return r != nullptr ? r->width : 0;
}

// Is 1 for an owned image whose first transition has not been recorded, and 0 afterwards.
// Registered images give 0 from the start, since only OpCreateResource sets the mark.
std::uint32_t EntryFirstUse(Backend* table, std::uint32_t index) {
    const Resource* r = ImageEntry(table, index);
    return r != nullptr ? r->first_use : 0;
}

} // namespace Orvane::Fsr4Lite
