// One compute job's descriptors, gathered in fixed local arrays and sent in a single update: every
// check comes first, so a refused job writes nothing.
#include <cstring>

#include "graphics/qln_fsr3/fsr4_lite_backend.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::Fsr4Lite {

namespace {

// The sum of what one job can fill: 21 sampled images, 13 storage images, 2 storage buffers and 2
// constant buffers. Add does not test this limit, so it has to grow with any of those counts.
constexpr std::uint32_t MaxWrites = 38;

// Each write points into the images or buffers array of the same object, so a Writes must stay in
// place from the first Add until the update call; a copy would still point into the old one.
struct Writes {
    VkWriteDescriptorSet writes[MaxWrites];
    VkDescriptorImageInfo images[SampledCount + StorageCount];
    VkDescriptorBufferInfo buffers[4];
    std::uint32_t count = 0;
    std::uint32_t image_count = 0;
    std::uint32_t buffer_count = 0;
    bool written[BindingSlots] = {};

    // Takes either an image or a buffer; buffer is dereferenced whenever image is null. The info
    // is copied into the arrays, so a caller may pass a local that is gone before the update.
    void Add(VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type,
             const VkDescriptorImageInfo* image, const VkDescriptorBufferInfo* buffer) {
        VkWriteDescriptorSet& w = writes[count++];
        w = {};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = type;
        if (image != nullptr) {
            images[image_count] = *image;
            w.pImageInfo = &images[image_count++];
        } else {
            buffers[buffer_count] = *buffer;
            w.pBufferInfo = &buffers[buffer_count++];
        }
        written[binding] = true;
    }
};

// An image slot's descriptor; false when the entry is not an image it may be bound as.
bool ImageInfo(const Context* c, std::uint32_t index, std::uint32_t usage, bool storage,
               VkDescriptorImageInfo* info) {
    if (index >= c->resource_count) {
        return false;
    }
    const Resource& r = c->resources[index];
    if (r.kind != EntryKindImage || r.view == VK_NULL_HANDLE) {
        return false;
    }
    // Only registered entries are held to their usage bits; an entry with registered at 0 passes
    // without this test.
    if (r.registered != 0 && (r.usage & usage) == 0) {
        return false;
    }
    // Vulkan wants the layout the image will be in when the shader reads it. Storage access and
    // unregistered images use GENERAL, while a registered image that is sampled takes the layout
    // its state currently records.
    const VkImageLayout layout = storage || r.registered == 0
                                     ? VK_IMAGE_LAYOUT_GENERAL
                                     : static_cast<VkImageLayout>(r.now.layout);
    *info = {VK_NULL_HANDLE, r.view, layout};
    return true;
}

// The buffer counterpart of ImageInfo; it has no usage test and binds the buffer from offset 0 to
// its end.
bool BufferInfo(const Context* c, std::uint32_t index, VkDescriptorBufferInfo* info) {
    if (index >= c->resource_count) {
        return false;
    }
    const Resource& r = c->resources[index];
    if (r.kind != EntryKindBuffer || r.buffer == VK_NULL_HANDLE) {
        return false;
    }
    *info = {r.buffer, 0, VK_WHOLE_SIZE};
    return true;
}

} // namespace

std::int32_t WriteDescriptors(const Context* c, const PassPipeline* pass, VkDescriptorSet set,
                              const Job* job) {
    if (c == nullptr || pass == nullptr || set == VK_NULL_HANDLE || job == nullptr) {
        return TableFull;
    }
    const ComputeJob& j = job->compute;
    // These limits keep the loops below inside the job's slot arrays and the total within
    // MaxWrites, which is why they come before the first Add.
    if (j.sampled_count > SampledCount || j.storage_count > StorageCount ||
        j.read_buffer_count > 1 || j.write_buffer_count > 1 || j.constant_count > ConstantCount) {
        return TableFull;
    }
    Writes w;
    // The sampled images, then the storage images.
    const auto add_images = [&](const auto* slots, std::uint32_t count, std::uint32_t first,
                                std::uint32_t usage, bool storage, VkDescriptorType type) {
        for (std::uint32_t s = 0; s < count; ++s) {
            const std::uint32_t binding = first + s;
            // An empty slot is passed over here without an error; if the pass does use that
            // binding, the completeness loop further down refuses the job.
            if (slots[s].resource == NoResource || pass->used[binding] == 0) {
                continue;
            }
            VkDescriptorImageInfo info{};
            if (!ImageInfo(c, slots[s].resource, usage, storage, &info)) {
                return false;
            }
            w.Add(set, binding, type, &info, nullptr);
        }
        return true;
    };
    if (!add_images(j.sampled, j.sampled_count, SampledFirst, UsageSampled, false,
                    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) ||
        !add_images(j.storage, j.storage_count, StorageFirst, UsageStorage, true,
                    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)) {
        return Invalid;
    }
    const struct {
        std::uint32_t count;
        const BufferSlot* slot;
        std::uint32_t binding;
    } buffers[2] = {{j.read_buffer_count, j.read_buffers, ReadBufferBinding},
                    {j.write_buffer_count, j.write_buffers, WriteBufferBinding}};
    for (const auto& b : buffers) {
        if (b.count == 0 || pass->used[b.binding] == 0) {
            continue;
        }
        VkDescriptorBufferInfo info{};
        if (!BufferInfo(c, b.slot[0].resource, &info)) {
            return Invalid;
        }
        w.Add(set, b.binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &info);
    }
    for (std::uint32_t k = 0; k < j.constant_count; ++k) {
        const std::uint32_t binding = ConstantFirst + k;
        if (pass->used[binding] == 0) {
            continue;
        }
        const ConstantRecord& record = j.constants[k];
        // The offset is tested first because the subtraction is unsigned and would wrap for an
        // offset past the ring's end. With offset equal to RingBytes nothing is left, so a size of
        // 1 is refused.
        if (record.size == 0 || record.offset > RingBytes ||
            record.size > RingBytes - record.offset) {
            return BadSize;
        }
        const VkDescriptorBufferInfo info{c->ring, record.offset, record.size};
        w.Add(set, binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, nullptr, &info);
    }
    // Every binding the pass uses must have been written by now, whether its slot was empty or lay
    // beyond the job's count. The loop stops short of SamplerBinding, since no write is made for
    // the sampler.
    for (std::uint32_t binding = 0; binding < SamplerBinding; ++binding) {
        if (pass->used[binding] != 0 && !w.written[binding]) {
            return Invalid;
        }
    }
    if (w.count == 0) {
        return Invalid;
    }
    vkUpdateDescriptorSets(c->device, w.count, w.writes, 0, nullptr);
    return Ok;
}

} // namespace Orvane::Fsr4Lite
