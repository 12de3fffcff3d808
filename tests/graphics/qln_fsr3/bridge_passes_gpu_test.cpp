/*
 * Makes a compute pass from a real shader module on a GPU and checks how a descriptor set is put
 * together from a list of named resources. One complete list has to succeed, and then copies of it
 * with a single defect each have to be refused without leaving a descriptor pool behind. The pass,
 * the image and the buffer are shared by all these steps, so they are destroyed only at the end,
 * the pass first.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/bindings_spvasm.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;

class BridgePassesGpu : public Test::GpuTest {};

TEST_F(BridgePassesGpu, SetsMatchResourcesToBindingsByName) {
    // The shim keeps the device and the pipeline cache for the calls that follow, so both are set
    // before the pass is created.
    Orvane::VulkanShim::SetDevice(device());
    Orvane::VulkanShim::SetPipelineCache(static_cast<VkPipelineCache>(device().pipeline_cache));
    Fsr3::ComputePassDesc desc{};
    desc.size = sizeof(desc);
    desc.device = static_cast<VkDevice>(device().device);
    desc.words = Shaders::bindings_spvasm;
    desc.wordCount = std::size(Shaders::bindings_spvasm);
    Fsr3::ComputePass pass{};
    ASSERT_EQ(Fsr3::CreateComputePass(&desc, &pass), 0);
    ASSERT_NE(pass.pipeline, VK_NULL_HANDLE);

    // One image serves as both the sampled input and the storage output, so it needs both usages.
    const vk::ImageUsageFlags usage =
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
    Orvane::Image image = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 36}, usage,
                                               vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    Orvane::Buffer buffer = memory().CreateBuffer(
        256, vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eUniformBuffer,
        Orvane::Placement::DeviceLocal);
    ASSERT_TRUE(image.view && buffer.buffer);
    const auto view = static_cast<VkImageView>(image.view);
    const auto vk_buffer = static_cast<VkBuffer>(buffer.buffer);
    const std::uint32_t read = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    const std::uint32_t general = VK_IMAGE_LAYOUT_GENERAL;
    // Five resources for a shader with seven bindings: the other two are samplers, which the pass
    // makes itself. The last two entries end exactly at the buffer's 256 bytes, 0 + 256 and 128 +
    // 128.
    const std::vector<Fsr3::PassResource> all{
        {"r_input", view, read, 0, VK_NULL_HANDLE, 0, 0},
        {"rw_output", view, general, 0, VK_NULL_HANDLE, 0, 0},
        {"cbFSR3", VK_NULL_HANDLE, 0, 0, vk_buffer, 0, 16},
        {"r_histogram", VK_NULL_HANDLE, 0, 0, vk_buffer, 0, 256},
        {"rw_counters", VK_NULL_HANDLE, 0, 0, vk_buffer, 128, 128},
    };
    Fsr3::PassSet set{};
    ASSERT_EQ(Fsr3::CreatePassSet(&pass, all.data(), static_cast<std::uint32_t>(all.size()), &set),
              0);
    EXPECT_NE(set.set, VK_NULL_HANDLE);
    Fsr3::DestroyPassSet(&set);
    EXPECT_EQ(set.pool, VK_NULL_HANDLE);

    // Each row damages its own copy of the good list, so a refusal can only come from that one
    // change.
    struct Row {
        const char* name;
        void (*change)(std::vector<Fsr3::PassResource>&);
    };
    const std::vector<Row> refused{
        {"a binding without its resource", [](auto& r) { r.pop_back(); }},
        {"two resources of one name", [](auto& r) { r.push_back(r.back()); }},
        {"a resource no binding uses",
         [](auto& r) {
             r.push_back({"r_unused", r[0].view, r[0].layout, 0, {}, 0, 0});
         }},
        {"an image without a view", [](auto& r) { r[0].view = VK_NULL_HANDLE; }},
        {"an image without a layout", [](auto& r) { r[1].layout = 0; }},
        {"a buffer without a range", [](auto& r) { r[2].range = 0; }},
        {"a buffer without a buffer", [](auto& r) { r[3].buffer = VK_NULL_HANDLE; }},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        std::vector<Fsr3::PassResource> resources = all;
        row.change(resources);
        EXPECT_EQ(Fsr3::CreatePassSet(&pass, resources.data(),
                                      static_cast<std::uint32_t>(resources.size()), &set),
                  -4);
        // A refused call must not leave a pool, since nothing would destroy it.
        EXPECT_EQ(set.pool, VK_NULL_HANDLE);
    }
    // The list has 5 entries but the count says 33, so the call has to be refused on the count
    // before the entries are read.
    EXPECT_EQ(Fsr3::CreatePassSet(&pass, all.data(), 33, &set), -4);

    Fsr3::DestroyComputePass(&pass);
    EXPECT_EQ(pass.device, VK_NULL_HANDLE);
    // Destroying a pass clears its device, and a cleared pass is refused like a bad list.
    EXPECT_EQ(Fsr3::CreatePassSet(&pass, all.data(), 1, &set), -4);
    memory().Destroy(buffer);
    memory().DestroyImage(image);
}

} // namespace
