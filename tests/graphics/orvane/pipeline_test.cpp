/*
 * Checks how Orvane makes pipelines: what a single one draws, how a batch hands jobs to builder
 * threads, how builds in the making are listed and reported, and how the driver's cache data gets
 * to disk and back. Failures come from a copied Device with entries of its dispatch table
 * replaced, which leaves the fixture's device as it was. The list of builds, the running count,
 * the report clock and the remembered cache belong to the whole process. A test that changes them
 * has to put them back, and a build that is begun has to be ended.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "common/thread.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/textures.h"
#include "shaders/fill_frag.h"
#include "shaders/fill_vert.h"
#include "shaders/pass_geom.h"
#include "shaders/patch_tesc.h"
#include "shaders/patch_tese.h"
#include "shaders/slots_comp.h"
#include "shaders/slots_frag.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Counts overlapping hits too, since the search goes on one character after the last hit: "aa" is
// found twice in "aaa".
std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The base from which tests change a few fields. The 16 push bytes are the four floats of the
// colour that DrawOnce sends.
Orvane::GraphicsPipelineInfo FillInfo() {
    Orvane::GraphicsPipelineInfo info;
    info.vertex = Shaders::fill_vert;
    info.fragment = Shaders::fill_frag;
    info.color_format = vk::Format::eR8G8B8A8Unorm;
    info.push_size = 16;
    return info;
}

// Pipelines put into `made` are destroyed while the device is still there. A failed one goes in as
// well when it may own a layout, and the same pipeline must not go in twice.
class PipelineTest : public Test::GpuTest {
protected:
    void TearDown() override {
        for (Orvane::Pipeline& pipeline : made) {
            Orvane::Pipeline::Destroy(device(), pipeline);
        }
        GpuTest::TearDown();
    }

    // Draws `pipeline` over a 4x4 target with the colour as push constants; the target's first
    // pixel.
    std::array<std::uint8_t, 4> DrawOnce(const Orvane::Pipeline& pipeline,
                                         const std::array<float, 4>& colour) {
        using U = vk::ImageUsageFlagBits;
        // Needs both uses: the pipeline draws into it and the copy reads from it.
        Orvane::Image target = memory().CreateImage(
            vk::Format::eR8G8B8A8Unorm, {4, 4}, U::eColorAttachment | U::eTransferSrc,
            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        // 16 pixels of 4 bytes are 64.
        Orvane::Buffer readback = memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferDst,
                                                        Orvane::Placement::Readback);
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer commands) {
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // The old layout may be undefined because nothing has to be kept: the clear at load
            // overwrites the contents anyway.
            vk::ImageMemoryBarrier2 barrier{S::eNone, A::eNone, S::eColorAttachmentOutput,
                                            A::eColorAttachmentWrite, vk::ImageLayout::eUndefined,
                                            vk::ImageLayout::eColorAttachmentOptimal,
                                            VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                            target.image, range};
            commands.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, d);
            vk::RenderingAttachmentInfo attachment{target.view,
                                                   vk::ImageLayout::eColorAttachmentOptimal};
            // The clear value is left at zero, which the blending test relies on as the colour
            // underneath.
            attachment.loadOp = vk::AttachmentLoadOp::eClear;
            attachment.storeOp = vk::AttachmentStoreOp::eStore;
            const vk::RenderingInfo rendering{{}, {{0, 0}, {4, 4}}, 1, 0, attachment};
            commands.beginRendering(rendering, d);
            commands.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            // Viewport and scissor are dynamic in these pipelines and have to be set before the
            // draw.
            const vk::Viewport viewport{0, 0, 4, 4, 0, 1};
            const vk::Rect2D scissor{{0, 0}, {4, 4}};
            commands.setViewport(0, 1, &viewport, d);
            commands.setScissor(0, 1, &scissor, d);
            // Has to fit the range the pipeline's layout was made with: 16 bytes from offset 0,
            // visible to all graphics stages.
            commands.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 16,
                                   colour.data(), d);
            // Three vertices without a vertex buffer, so the vertex shader has to work out their
            // places itself.
            commands.draw(3, 1, 0, 0, d);
            commands.endRendering(d);
            // The copy has to wait for the colour writes and needs the image in the transfer
            // layout; without this barrier it could read stale contents.
            barrier = vk::ImageMemoryBarrier2{S::eColorAttachmentOutput,
                                              A::eColorAttachmentWrite,
                                              S::eCopy,
                                              A::eTransferRead,
                                              vk::ImageLayout::eColorAttachmentOptimal,
                                              vk::ImageLayout::eTransferSrcOptimal,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              target.image,
                                              range};
            commands.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, d);
            // A row length and image height of 0 mean tightly packed, so the first pixel is at
            // byte 0.
            const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0}, {4, 4, 1}};
            commands.copyImageToBuffer(target.image, vk::ImageLayout::eTransferSrcOptimal,
                                       readback.buffer, 1, &copy, d);
        });
        std::array<std::uint8_t, 4> pixel{};
        // Read after RunCommands has returned and before the buffer goes away together with its
        // mapping.
        std::memcpy(pixel.data(), readback.mapped, 4);
        memory().Destroy(readback);
        memory().DestroyImage(target);
        return pixel;
    }

    std::vector<Orvane::Pipeline> made;
};

TEST_F(PipelineTest, GraphicsPipelinesDrawAsDescribed) {
    Orvane::Pipeline fill = Orvane::CreateGraphicsPipeline(device(), FillInfo());
    ASSERT_TRUE(fill.pipeline);
    ASSERT_TRUE(fill.layout);
    made.push_back(fill);
    const auto pixel = DrawOnce(fill, {1.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 4>{255, 0, 255, 255}));

    // Blending as the flags say: premultiplied colour over the cleared (zero) target.
    Orvane::GraphicsPipelineInfo premultiplied = FillInfo();
    premultiplied.premultiplied = true;
    Orvane::Pipeline blended = Orvane::CreateGraphicsPipeline(device(), premultiplied);
    ASSERT_TRUE(blended.pipeline);
    made.push_back(blended);
    // 0.5 of 255 rounds to 128; multiplying by alpha once more would give 64. The source alpha of
    // 0.5 does not reach the target, whose alpha is still the cleared 0.
    EXPECT_EQ(DrawOnce(blended, {0.5f, 0.0f, 0.0f, 0.5f}),
              (std::array<std::uint8_t, 4>{128, 0, 0, 0}));
}

// Goes through combinations of stages, formats and states that creation has to accept. The
// pipelines are made but not drawn with.
TEST_F(PipelineTest, ShapesOfGraphicsPipelines) {
    struct Case {
        const char* name;
        std::function<void(Orvane::GraphicsPipelineInfo&)> change;
    };
    // Static, since the lambdas capture nothing and the info just refers to the formats until the
    // pipeline is made.
    static const vk::Format two_targets[] = {vk::Format::eR8G8B8A8Unorm,
                                             vk::Format::eR16G16B16A16Sfloat};
    static const vk::PipelineColorBlendAttachmentState custom{
        VK_TRUE, vk::BlendFactor::eOne, vk::BlendFactor::eOne, vk::BlendOp::eAdd,
        vk::BlendFactor::eOne, vk::BlendFactor::eOne, vk::BlendOp::eMax,
        vk::ColorComponentFlagBits::eR};
    const Case cases[] = {
        {"plain", [](auto&) {}},
        {"tessellation control without evaluation keeps the topology",
         [](auto& i) { i.tess_control = Shaders::patch_tesc; }},
        {"tessellation", [](auto& i) {
             // With both tessellation stages given, the input becomes patches, here of three
             // points; with the control stage alone, as in the case above, it does not.
             i.tess_control = Shaders::patch_tesc;
             i.tess_evaluation = Shaders::patch_tese;
             i.patch_points = 3;
         }},
        {"geometry", [](auto& i) { i.geometry = Shaders::pass_geom; }},
        {"depth only, no colour", [](auto& i) {
             i.fragment = {};
             i.color_format = vk::Format::eUndefined;
             i.depth_format = vk::Format::eD32Sfloat;
             i.depth_test = i.depth_write = true;
             i.depth_compare = vk::CompareOp::eGreaterOrEqual;
             i.depth_bias = true;
             i.push_size = 0;
         }},
        {"two colour targets and a stencil", [](auto& i) {
             // The single color_format from FillInfo stays set beside this list.
             i.color_formats = two_targets;
             i.depth_format = vk::Format::eD32SfloatS8Uint;
             i.stencil_write = true;
         }},
        {"stencil format without the test", [](auto& i) {
             i.depth_format = vk::Format::eD24UnormS8Uint;
             i.stencil_format = true;
         }},
        {"given blend state and every dynamic state", [](auto& i) {
             // The info keeps a pointer, so the state has to outlive the creation; `custom` is
             // static.
             i.blend_state = &custom;
             i.dynamic_depth = i.dynamic_blend_constants = i.dynamic_topology = true;
             i.dynamic_blend = true;
             i.depth_format = vk::Format::eD32Sfloat;
         }},
        {"keep alpha and clear alpha", [](auto& i) {
             i.blend = true;
             i.keep_alpha = true;
             i.clear_alpha = true;
         }},
    };
    for (const Case& c : cases) {
        // A fresh info per case, so that no change carries over into the next one.
        Orvane::GraphicsPipelineInfo info = FillInfo();
        c.change(info);
        Orvane::Pipeline pipeline = Orvane::CreateGraphicsPipeline(device(), info);
        EXPECT_TRUE(pipeline.pipeline) << c.name;
        EXPECT_TRUE(pipeline.layout) << c.name;
        made.push_back(pipeline);
    }
    EXPECT_FALSE(LoggedContains("Orvane: no pipeline"));
}

VKAPI_ATTR VkResult VKAPI_CALL RefuseSetLayout(VkDevice, const VkDescriptorSetLayoutCreateInfo*,
                                               const VkAllocationCallbacks*,
                                               VkDescriptorSetLayout* layout) {
    // A driver that writes nothing on failure: the handle must still come back null.
    static_cast<void>(layout);
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

TEST_F(PipelineTest, DescriptorSetLayoutsOfNoneOrSomeBindingsAndARefusal) {
    // The binding numbers 0 and 3 leave a gap, which a set layout may have.
    const VkDescriptorSetLayoutBinding bindings[] = {
        {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    // A count of 0 still has to give a real, empty layout and not a null handle.
    for (const std::uint32_t count : {0u, 2u}) {
        const vk::DescriptorSetLayout layout =
            Orvane::Device::CreateDescriptorSetLayout(device(), bindings, count);
        EXPECT_TRUE(layout) << count;
        device().device.destroyDescriptorSetLayout(layout, nullptr, device().dispatch);
    }
    // The copy shares the device handle but has its own dispatch table, so the replaced entry is
    // not seen through device().
    Orvane::Device refusing = device();
    refusing.dispatch.vkCreateDescriptorSetLayout = &RefuseSetLayout;
    EXPECT_FALSE(Orvane::Device::CreateDescriptorSetLayout(refusing, bindings, 2));
}

TEST_F(PipelineTest, TextureSlotConstantIsFilledInACopy) {
    // Creation has to fill the constant in a copy of these words. Written into the shared array,
    // it would still be there for the next pipeline made from it.
    const std::vector<std::uint32_t> before(std::begin(Shaders::slots_comp),
                                            std::end(Shaders::slots_comp));
    // The 8 push bytes hold one 64-bit buffer address.
    Orvane::Pipeline compute =
        Orvane::CreateComputePipeline(device(), Shaders::slots_comp, 8, {}, nullptr);
    ASSERT_TRUE(compute.pipeline);
    made.push_back(compute);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), std::begin(Shaders::slots_comp)));

    Orvane::Buffer result = memory().CreateBuffer(4, vk::BufferUsageFlagBits::eStorageBuffer,
                                                  Orvane::Placement::Readback);
    ASSERT_TRUE(result.buffer);
    const auto& d = device().dispatch;
    RunCommands([&](vk::CommandBuffer commands) {
        commands.bindPipeline(vk::PipelineBindPoint::eCompute, compute.pipeline, d);
        // The shader gets the result buffer by its address, so no descriptor set is bound.
        commands.pushConstants(compute.layout, vk::ShaderStageFlagBits::eCompute, 0, 8,
                               &result.address, d);
        commands.dispatch(1, 1, 1, d);
    });
    std::uint32_t value = 0;
    std::memcpy(&value, result.mapped, 4);
    // The value written depends on the constant filled in at creation, so this shows that the
    // driver was given the changed copy.
    EXPECT_EQ(value, Orvane::Textures::Capacity() - 1);
    memory().Destroy(result);

    // Modules without the constant, or too short to scan, are used as they are.
    const vk::ShaderModule plain = Orvane::CreateShaderModule(device(), Shaders::fill_frag);
    EXPECT_TRUE(plain);
    device().device.destroyShaderModule(plain, nullptr, d);
    Orvane::Pipeline with_constant = Orvane::CreateGraphicsPipeline(device(), [] {
        auto info = FillInfo();
        info.fragment = Shaders::slots_frag;
        info.push_size = 0;
        return info;
    }());
    EXPECT_TRUE(with_constant.pipeline);
    made.push_back(with_constant);
}

// Counts the creations that get as far as the driver's call. It is global since a Vulkan entry
// point is a plain function and cannot capture.
std::atomic<int> g_pipeline_calls{0};

// Like RefuseLayout below, leaves the output handle untouched, so creation has to go by the
// result.
VKAPI_ATTR VkResult VKAPI_CALL RefuseModule(VkDevice, const VkShaderModuleCreateInfo*,
                                            const VkAllocationCallbacks*, VkShaderModule*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR VkResult VKAPI_CALL RefuseLayout(VkDevice, const VkPipelineLayoutCreateInfo*,
                                            const VkAllocationCallbacks*, VkPipelineLayout*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}
// Counts and then fails. Where no call is expected the count matters, and where the driver itself
// refuses, the error does.
VKAPI_ATTR VkResult VKAPI_CALL CountGraphics(VkDevice, VkPipelineCache, uint32_t,
                                             const VkGraphicsPipelineCreateInfo*,
                                             const VkAllocationCallbacks*, VkPipeline*) {
    ++g_pipeline_calls;
    return VK_ERROR_UNKNOWN;
}
VKAPI_ATTR VkResult VKAPI_CALL CountCompute(VkDevice, VkPipelineCache, uint32_t,
                                            const VkComputePipelineCreateInfo*,
                                            const VkAllocationCallbacks*, VkPipeline*) {
    ++g_pipeline_calls;
    return VK_ERROR_UNKNOWN;
}

// A module or layout the driver refuses fails its pipeline before the driver sees it.
TEST_F(PipelineTest, RefusedModulesAndLayoutsNeverReachTheDriver) {
    g_pipeline_calls = 0;
    Orvane::Device refusing = device();
    refusing.dispatch.vkCreateShaderModule = &RefuseModule;
    refusing.dispatch.vkCreateGraphicsPipelines = &CountGraphics;
    refusing.dispatch.vkCreateComputePipelines = &CountCompute;
    // The layout is made although the module fails, so the failed pipeline still owns something
    // and goes into `made`.
    Orvane::Pipeline graphics = Orvane::CreateGraphicsPipeline(refusing, FillInfo());
    EXPECT_FALSE(graphics.pipeline);
    EXPECT_TRUE(graphics.layout);
    made.push_back(graphics);
    Orvane::Pipeline compute =
        Orvane::CreateComputePipeline(refusing, Shaders::slots_comp, 8, {}, nullptr);
    EXPECT_FALSE(compute.pipeline);
    made.push_back(compute);
    // Either of the two counting entries would have raised this, so both creations gave up after
    // the module's refusal.
    EXPECT_EQ(g_pipeline_calls.load(), 0);
    EXPECT_TRUE(LoggedContains("Orvane: no pipeline: ErrorOutOfHostMemory"));
    EXPECT_TRUE(LoggedContains("Orvane: no compute pipeline: ErrorOutOfHostMemory"));

    // Assigning the fixture's device again undoes the earlier replacements before the next ones go
    // in.
    refusing = device();
    refusing.dispatch.vkCreatePipelineLayout = &RefuseLayout;
    refusing.dispatch.vkCreateGraphicsPipelines = &CountGraphics;
    // Without a layout nothing was made, so this pipeline has no handles to destroy and is not
    // kept.
    Orvane::Pipeline no_layout = Orvane::CreateGraphicsPipeline(refusing, FillInfo());
    EXPECT_FALSE(no_layout.pipeline);
    EXPECT_FALSE(no_layout.layout);
    EXPECT_EQ(g_pipeline_calls.load(), 0);
    EXPECT_TRUE(LoggedContains("Orvane: no pipeline: ErrorOutOfDeviceMemory"));

    // A refusal by the driver itself is named the same way.
    refusing = device();
    // Modules and layout succeed this time. VK_ERROR_UNKNOWN from CountGraphics has to turn up by
    // name in the log.
    refusing.dispatch.vkCreateGraphicsPipelines = &CountGraphics;
    Orvane::Pipeline refused = Orvane::CreateGraphicsPipeline(refusing, FillInfo());
    EXPECT_FALSE(refused.pipeline);
    EXPECT_TRUE(refused.layout);
    made.push_back(refused);
    EXPECT_TRUE(LoggedContains("Orvane: no pipeline: ErrorUnknown"));
}

// A batch collects jobs with Add and makes them in Build, writing the results into the pipelines
// given to Add. Those pipelines must stay where they are in between.
TEST_F(PipelineTest, BatchesBuildEverythingAndEmpty) {
    Orvane::PipelineBatch batch{device()};
    EXPECT_TRUE(batch.Build());
    // Sized up front: growing the vector after an Add would move the pipelines the batch refers
    // to.
    std::vector<Orvane::Pipeline> targets(12);
    const vk::Format formats[] = {vk::Format::eR8G8B8A8Unorm};
    // The counts belong to the process and include earlier tests, so the check below goes by the
    // difference.
    const auto progress_before = Orvane::PipelineProgress();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Numbers 0, 3, 6 and 9 become compute jobs and the other eight graphics jobs, so both
        // kinds share one batch.
        if (i % 3 == 0) {
            batch.Add(targets[i], Shaders::slots_comp, 8, {});
        } else {
            Orvane::GraphicsPipelineInfo info = FillInfo();
            // The batch copies what the info points to: these go out of scope before Build.
            const std::vector<vk::Format> local(std::begin(formats), std::end(formats));
            info.color_formats = local;
            // Odd numbers cull back faces and even ones nothing, so the graphics jobs are not all
            // alike.
            info.cull_mode = i % 2 ? vk::CullModeFlagBits::eBack : vk::CullModeFlagBits::eNone;
            batch.Add(targets[i], info);
        }
    }
    EXPECT_TRUE(batch.Build());
    for (const Orvane::Pipeline& target : targets) {
        EXPECT_TRUE(target.pipeline);
        made.push_back(target);
    }
    EXPECT_EQ(Orvane::PipelineProgress().made - progress_before.made, targets.size());
    // Empty again: building once more makes nothing.
    EXPECT_TRUE(batch.Build());

    Orvane::Device refusing = device();
    refusing.dispatch.vkCreateShaderModule = &RefuseModule;
    Orvane::PipelineBatch failing{refusing};
    Orvane::Pipeline lost;
    // One job whose module is refused has to turn the result of Build to false.
    failing.Add(lost, FillInfo());
    EXPECT_FALSE(failing.Build());
    made.push_back(lost);
}

// The two jobs may reach the driver from different builder threads, so the list needs a lock.
std::mutex g_specialized_mutex;
std::vector<std::pair<std::uint32_t, std::int32_t>> g_specialized; // constant id, value

VKAPI_ATTR VkResult VKAPI_CALL KeepSpecialization(VkDevice, VkPipelineCache, uint32_t,
                                                  const VkComputePipelineCreateInfo* infos,
                                                  const VkAllocationCallbacks*, VkPipeline*) {
    const VkSpecializationInfo* given = infos[0].stage.pSpecializationInfo;
    std::scoped_lock lock{g_specialized_mutex};
    if (given == nullptr) {
        // Marks a job without specialization; the ids used in the test are 4 and 9, so ~0 cannot
        // be mistaken for one.
        g_specialized.emplace_back(~0u, 0);
        return VK_ERROR_UNKNOWN;
    }
    for (std::uint32_t i = 0; i < given->mapEntryCount; ++i) {
        const VkSpecializationMapEntry& entry = given->pMapEntries[i];
        std::int32_t value = 0;
        // Reads the value where the map entry says, so that a wrongly copied offset shows.
        std::memcpy(&value, static_cast<const std::uint8_t*>(given->pData) + entry.offset,
                    sizeof(value));
        g_specialized.emplace_back(entry.constantID, value);
    }
    return VK_ERROR_UNKNOWN;
}

// A compute job's specialization reaches the driver after what the caller gave is gone; a job
// given none hands the driver none.
TEST_F(PipelineTest, BatchesKeepTheirOwnSpecialization) {
    g_specialized.clear();
    Orvane::Device keeping = device();
    keeping.dispatch.vkCreateComputePipelines = &KeepSpecialization;
    Orvane::PipelineBatch batch{keeping};
    Orvane::Pipeline specialized;
    Orvane::Pipeline plain;
    {
        // The block ends before Build and takes the values, the entries and the info with it. The
        // batch must have copied what the info's pointers lead to, not just the info.
        const std::array<std::int32_t, 2> values{7, -3};
        const std::array<vk::SpecializationMapEntry, 2> entries{
            vk::SpecializationMapEntry{4, 4, sizeof(std::int32_t)},
            vk::SpecializationMapEntry{9, 0, sizeof(std::int32_t)}};
        // Ids and values are crossed: id 4 reads at byte 4 and gets -3, id 9 reads at byte 0 and
        // gets 7. Going by order instead of offset would swap them.
        const vk::SpecializationInfo info{2, entries.data(), sizeof(values), values.data()};
        batch.Add(specialized, Shaders::slots_comp, 8, {}, &info);
    }
    batch.Add(plain, Shaders::slots_comp, 8, {});
    EXPECT_FALSE(batch.Build());
    made.push_back(specialized);
    made.push_back(plain);
    using Constant = std::pair<std::uint32_t, std::int32_t>;
    // The order is left open since the jobs may run at the same time.
    EXPECT_THAT(g_specialized, ::testing::UnorderedElementsAre(Constant{4, -3}, Constant{9, 7},
                                                               Constant{~0u, 0}));
}

std::mutex g_builders_mutex;
std::set<std::thread::id> g_builders;
std::atomic<int> g_built{0};

VKAPI_ATTR VkResult VKAPI_CALL NoteBuilder(VkDevice, VkPipelineCache, uint32_t,
                                           const VkComputePipelineCreateInfo*,
                                           const VkAllocationCallbacks*, VkPipeline*) {
    {
        // The lock covers the insert and not the sleep below, or the builders would run one after
        // another.
        std::scoped_lock lock{g_builders_mutex};
        g_builders.insert(std::this_thread::get_id());
    }
    ++g_built;
    // Long enough that every thread a batch brings gets a job.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return VK_ERROR_UNKNOWN;
}

// Batches built at once share one set of builder threads: the CPUs' worth but one, and the
// callers themselves.
TEST_F(PipelineTest, BatchesBuiltAtOnceShareTheBuilderThreads) {
    g_builders.clear();
    g_built = 0;
    Orvane::Device noting = device();
    noting.dispatch.vkCreateComputePipelines = &NoteBuilder;
    const std::size_t cpus = Common::UsableCpuCount();
    // More jobs than CPUs for each caller: 8 CPUs give 18 per batch and 54 in all.
    const std::size_t jobs = 2 * cpus + 2;
    std::vector<Orvane::Pipeline> targets(3 * jobs);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < 3; ++c) {
        callers.emplace_back([&, c] {
            Orvane::PipelineBatch batch{noting};
            for (std::size_t i = 0; i < jobs; ++i) {
                // The callers fill separate stretches of the vector, from c * jobs on, so they
                // need no lock between them.
                batch.Add(targets[c * jobs + i], Shaders::slots_comp, 8, {});
            }
            EXPECT_FALSE(batch.Build());
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (Orvane::Pipeline& target : targets) {
        made.push_back(target);
    }
    // Every job reached the driver although each one failed: a failure does not stop the rest of a
    // batch.
    EXPECT_EQ(g_built.load(), static_cast<int>(targets.size()));
    // With 8 CPUs the bound is 7 shared builders and 3 callers, so 10 threads. Batches bringing
    // their own builders could go past it.
    EXPECT_LE(g_builders.size(), cpus - 1 + callers.size());
}

TEST(PipelineBooksTest, DescribeAndTheStuckLine) {
    static const std::uint32_t words[] = {0x07230203, 0x00010000};
    // The geometry stage has no code, so the description leaves it out.
    const Orvane::BuildStage stages[] = {{"vertex", words}, {"geometry", {}}, {"fragment", words}};
    Orvane::CurrentBuild build;
    std::copy(std::begin(stages), std::end(stages), build.stages);
    // FNV-1a 64 over the eight bytes in memory order.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // On a little-endian machine 0x07230203 lies in memory as 03 02 23 07, so the low byte is
    // hashed first.
    for (const std::uint8_t byte : {0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00}) {
        hash = (hash ^ byte) * 0x100000001b3ull;
    }
    const std::string hex = fmt::format("{:016x}", hash);
    EXPECT_EQ(Orvane::PipelineBatch::Describe(build),
              "vertex " + hex + " of 2 words, fragment " + hex + " of 2 words");

    using std::chrono::nanoseconds;
    EXPECT_FALSE(Orvane::PipelineDetail::IsStuck(nanoseconds{10'000'000'000}));
    EXPECT_TRUE(Orvane::PipelineDetail::IsStuck(nanoseconds{10'000'000'001}));
}

// The same hash worked out with shifts, low byte first, so it does not depend on the machine's
// byte order. It is padded to sixteen digits because a text without leading zeros would not match
// the description.
std::string HashOf(std::span<const std::uint32_t> words) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) {
            hash = (hash ^ ((word >> shift) & 0xFF)) * 0x100000001b3ull;
        }
    }
    return fmt::format("{:016x}", hash);
}

// Each case runs on a fresh thread, whose build starts all absent.
TEST(PipelineBooksTest, NotesKeepFiveStagesAndOneEraseEndsEveryEntryOfTheThread) {
    // The three arrays differ in length, so a mix-up of stages shows in the word counts as well as
    // in the hashes.
    static const std::uint32_t a[] = {1};
    static const std::uint32_t b[] = {2, 3};
    static const std::uint32_t c[] = {4, 5, 6};
    using Orvane::BuildStage;
    using Orvane::PipelineBatch;
    using Orvane::PipelineDetail::Made;
    using Orvane::PipelineDetail::Making;
    // Joined at once, so the bodies run one after another and Making() lists just the entries of
    // the current one.
    const auto on_thread = [](const std::function<void()>& body) { std::thread{body}.join(); };

    // Seven entries: the last two are neither kept nor described.
    on_thread([&] {
        const BuildStage seven[] = {{"vertex", a},
                                    {"tessellation control", {}},
                                    {"tessellation evaluation", {}},
                                    {"geometry", {}},
                                    {"fragment", b},
                                    {"sixth", c},
                                    {"seventh", c}};
        PipelineBatch::NoteStart(seven);
        EXPECT_EQ(Making(), std::vector<std::string>{"vertex " + HashOf(a) + " of 1 words, " +
                                                     "fragment " + HashOf(b) + " of 2 words"});
        PipelineBatch::NoteDone();
    });
    // No entries: listed all the same, described as nothing.
    on_thread([&] {
        PipelineBatch::NoteStart(std::span<const BuildStage>{});
        EXPECT_EQ(Making(), std::vector<std::string>{""});
        PipelineBatch::NoteDone();
    });
    // After a five-stage build the end note cleared the other four: one stage is described.
    on_thread([&] {
        const BuildStage five[] = {{"vertex", a},
                                   {"tessellation control", b},
                                   {"tessellation evaluation", b},
                                   {"geometry", b},
                                   {"fragment", b}};
        PipelineBatch::NoteStart(five);
        PipelineBatch::NoteDone();
        // Notes a single stage under the given name. Stages left over from the build before would
        // be described after it.
        PipelineBatch::NoteStart("detile compute", c);
        EXPECT_EQ(Making(),
                  std::vector<std::string>{"detile compute " + HashOf(c) + " of 3 words"});
        PipelineBatch::NoteDone();
    });
    // Two starts without an end: two entries of one build holding the second start's stages
    // over the first's; one Erase takes both and counts one build.
    on_thread([&] {
        const std::uint32_t made = Made();
        const BuildStage first[] = {{"vertex", a}, {"geometry", {}}, {"fragment", a}};
        PipelineBatch::NoteStart(first);
        // Replaces just the first stage: vertex gives way to compute, the empty geometry stays
        // empty and the fragment stage remains from the first start.
        PipelineBatch::NoteStart("compute", c);
        const std::string both =
            "compute " + HashOf(c) + " of 3 words, fragment " + HashOf(a) + " of 1 words";
        EXPECT_EQ(Making(), (std::vector<std::string>{both, both}));
        PipelineBatch::Erase();
        EXPECT_TRUE(Making().empty());
        EXPECT_EQ(Made(), made + 1);
        // Nothing listed: nothing removed, still one more made.
        PipelineBatch::Erase();
        EXPECT_EQ(Made(), made + 2);
    });
}

TEST(PipelineBooksTest, ManyWorkersNoteTheirBuildsAndTheListKeepsItsOrder) {
    static const std::uint32_t first[] = {7};
    static const std::uint32_t second[] = {8};
    static const std::uint32_t third[] = {9};
    using Orvane::PipelineBatch;
    using Orvane::PipelineDetail::Making;
    const std::uint32_t made = Orvane::PipelineDetail::Made();

    // Three builds on three threads, noted in order; the middle one ends first.
    std::atomic<int> noted{0};
    std::array<std::atomic<bool>, 3> release{};
    // A builder waits for its index before it notes, which fixes the order of the list whatever
    // order the threads start in.
    const auto builder = [&](std::span<const std::uint32_t> code, int index) {
        return std::thread{[&, code, index] {
            while (noted != index) {
                std::this_thread::yield();
            }
            // The build is listed for as long as this object lives; leaving the thread's function
            // ends it.
            const PipelineBatch::Noted note{"compute", code};
            // Raised after the note, so the main thread finds all three entries once the count is
            // 3.
            ++noted;
            while (!release[index]) {
                std::this_thread::yield();
            }
        }};
    };
    std::thread a = builder(first, 0), b = builder(second, 1), c = builder(third, 2);
    while (noted != 3) {
        std::this_thread::yield();
    }
    EXPECT_EQ(Making(), (std::vector<std::string>{"compute " + HashOf(first) + " of 1 words",
                                                  "compute " + HashOf(second) + " of 1 words",
                                                  "compute " + HashOf(third) + " of 1 words"}));
    release[1] = true;
    // The join makes sure the middle entry is gone before the list is read; the two left must keep
    // their order.
    b.join();
    EXPECT_EQ(Making(), (std::vector<std::string>{"compute " + HashOf(first) + " of 1 words",
                                                  "compute " + HashOf(third) + " of 1 words"}));
    release[0] = true;
    release[2] = true;
    a.join();
    c.join();
    EXPECT_TRUE(Making().empty());

    // Many workers at once, with a reader describing their builds meanwhile.
    std::atomic<bool> done{false};
    std::thread reader{[&] {
        while (!done) {
            // Reads while entries come and go. A build caught half changed would show as a text
            // other than the two possible ones.
            for (const std::string& text : Making()) {
                EXPECT_TRUE(text == "compute " + HashOf(first) + " of 1 words" ||
                            text == "vertex " + HashOf(second) + " of 1 words, fragment " +
                                        HashOf(third) + " of 1 words")
                    << text;
            }
        }
    }};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([w] {
            const Orvane::BuildStage graphics[] = {{"vertex", second},
                                                   {"tessellation control", {}},
                                                   {"tessellation evaluation", {}},
                                                   {"geometry", {}},
                                                   {"fragment", third}};
            for (int i = 0; i < 200; ++i) {
                // A worker makes 100 builds of each kind, and neighbouring workers are out of
                // step, so both kinds are listed side by side.
                if ((w + i) % 2 == 0) {
                    const PipelineBatch::Noted noted{"compute", first};
                } else {
                    const PipelineBatch::Noted noted{graphics};
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The reader runs until the last worker has ended, so it overlaps with their whole run.
    done = true;
    reader.join();
    EXPECT_TRUE(Making().empty());
    // Three builds from the first part and 8 * 200 = 1600 from the workers; an update lost between
    // threads would show here.
    EXPECT_EQ(Orvane::PipelineDetail::Made(), made + 3 + 8 * 200);
}

// Needs the captured log but no GPU, since the reports work on noted builds alone.
class PipelineReportTest : public Test::LoggedTest {};

// A clock the test moves by hand, in nanoseconds. It is atomic since the noting and reporting
// threads read it while the test sets it.
std::atomic<std::int64_t> g_books_now{0};
std::int64_t BooksNow() {
    return g_books_now.load();
}

TEST_F(PipelineReportTest, ABuildInTheMakingOverTenSecondsIsNamedWithItsStages) {
    g_books_now = 1'000'000'000;
    Orvane::PipelineDetail::SetClock(&BooksNow);
    Orvane::PipelineDetail::SetReportPeriod(std::chrono::milliseconds{20});
    // Raises the count of running builds, without which ReportBuilds would return at once.
    Orvane::BeginPipelineBuilds();
    static const std::uint32_t old_words[] = {1, 2, 3};
    static const std::uint32_t young_words[] = {4};
    std::atomic<int> noted{0};
    std::atomic<bool> finish{false};
    const auto build = [&](std::span<const std::uint32_t> code) {
        return std::thread{[&, code] {
            const Orvane::PipelineBatch::Noted note{"compute", code};
            ++noted;
            while (!finish) {
                std::this_thread::sleep_for(std::chrono::milliseconds{2});
            }
        }};
    };
    std::thread old_build = build(old_words);
    // The clock may move only after the note is in, or the old build would be stamped with the
    // later time.
    while (noted != 1) {
        std::this_thread::yield();
    }
    // Ten seconds exactly is not yet too long.
    g_books_now = 11'000'000'000;
    std::thread young_build = build(young_words);
    while (noted != 2) {
        std::this_thread::yield();
    }
    // ReportBuilds blocks the test's thread until the running builds end, so another thread has to
    // watch the log and end them.
    std::thread waiter{[&] {
        // This report is made at 11 s, when the old build is ten seconds old to the nanosecond and
        // must not be named.
        ASSERT_TRUE(::Test::WaitUntil([&] { return LoggedContains("for its pipelines"); }));
        EXPECT_FALSE(LoggedContains("has been in the making"));
        g_books_now = 23'500'000'000;
        ASSERT_TRUE(::Test::WaitUntil([&] { return LoggedContains("has been in the making"); }));
        finish = true;
        // This is what lets ReportBuilds return: the running count is kept apart from the list of
        // noted builds.
        Orvane::EndPipelineBuilds();
    }};
    EXPECT_TRUE(Orvane::ReportBuilds());
    waiter.join();
    old_build.join();
    young_build.join();
    // Both settings are global, so the usual clock and period are put back for the tests that
    // follow.
    Orvane::PipelineDetail::SetClock(nullptr);
    Orvane::PipelineDetail::SetReportPeriod(std::chrono::seconds{30});
    EXPECT_THAT(Logged(), HasSubstr("Orvane: the game has waited 12 s for its pipelines: "));
    EXPECT_THAT(Logged(), HasSubstr(" made, 2 in the making"));
    EXPECT_THAT(Logged(), HasSubstr("Orvane: a pipeline has been in the making for 22 s: compute " +
                                    HashOf(old_words) + " of 3 words"));
    EXPECT_THAT(Logged(), HasSubstr("Orvane: a pipeline has been in the making for 12 s: compute " +
                                    HashOf(young_words) + " of 1 words"));
}

TEST_F(PipelineReportTest, ReportBuildsWaitsForRunningBuilds) {
    // With nothing running it returns false and leaves no line in the log.
    EXPECT_FALSE(Orvane::ReportBuilds());
    EXPECT_FALSE(LoggedContains("Orvane:"));

    Orvane::PipelineDetail::SetReportPeriod(std::chrono::milliseconds{30});
    Orvane::BeginPipelineBuilds();
    EXPECT_TRUE(Orvane::PipelineProgress().running);
    static const std::uint32_t words[] = {1, 2, 3};
    std::atomic<bool> noted{false};
    std::atomic<bool> finish{false};
    std::thread builder{[&] {
        const Orvane::BuildStage stage[] = {{"compute", words}};
        // Noted and ended by hand here. Both calls have to come from this thread, since the entry
        // belongs to the thread that made it.
        Orvane::PipelineBatch::NoteStart(stage);
        noted = true;
        while (!finish) {
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        // The note goes before the running count does, so the list no longer holds this build when
        // ReportBuilds returns.
        Orvane::PipelineBatch::NoteDone();
        Orvane::EndPipelineBuilds();
    }};
    while (!noted) {
        std::this_thread::yield();
    }
    std::thread waiter{[&] {
        // The builder is let go after a report has been logged; sooner, the wait could end without
        // one.
        ASSERT_TRUE(::Test::WaitUntil([&] { return LoggedContains("for its pipelines"); }));
        finish = true;
    }};
    EXPECT_TRUE(Orvane::ReportBuilds());
    waiter.join();
    builder.join();
    EXPECT_THAT(LoggedLine("for its pipelines"),
                HasSubstr("Orvane: the game has waited 0 s for its pipelines: "));
    EXPECT_THAT(LoggedLine("for its pipelines"), HasSubstr(" made, 1 in the making"));
    // Younger than ten seconds: not named.
    EXPECT_FALSE(LoggedContains("has been in the making"));
    EXPECT_FALSE(Orvane::PipelineProgress().running);
    Orvane::PipelineDetail::SetReportPeriod(std::chrono::seconds{30});
}

// Global, since a started build is a plain function that takes nothing.
std::atomic<int> g_started{0};
std::atomic<bool> g_release{false};
// Holds a started build open until g_release is set, and counts how many have got this far.
void SlowBuild() {
    ++g_started;
    while (!g_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
}

TEST(PipelineBuildsTest, StartedBuildsCountUntilTheyReturn) {
    g_release = false;
    Orvane::StartPipelineBuild(&SlowBuild);
    Orvane::StartPipelineBuild(&SlowBuild);
    // The count has to be up as soon as the start calls return, whether or not the threads have
    // begun; otherwise a wait right after them could miss a build.
    EXPECT_TRUE(Orvane::PipelineProgress().running);
    EXPECT_EQ(Orvane::PipelineProgress().expected, 338u);
    // Both have to be inside SlowBuild at once. Run one after the other, the second would not
    // begin before the release.
    ASSERT_TRUE(::Test::WaitUntil([] { return g_started == 2; }));
    g_release = true;
    // Blocks until both builds have returned, so the running flag can be checked right after.
    EXPECT_TRUE(Orvane::ReportBuilds());
    EXPECT_FALSE(Orvane::PipelineProgress().running);
}

// Borrows the names and the chain, so the vector has to live until the key is taken. A temporary
// does when the call is nested in the same expression.
VkDeviceCreateInfo InfoWith(const std::vector<const char*>& names, void* chain) {
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = chain;
    info.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    info.ppEnabledExtensionNames = names.data();
    return info;
}

// The key depends on which extension names are enabled and on the features chained to the create
// info. The order in which the names are listed has no effect.
TEST(PipelineKeyTest, KeyFollowsExtensionsAndFeaturesOnly) {
    VkPhysicalDeviceVulkan12Features v12{};
    v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // The key has to follow pNext: the features changed below are reached just through this link.
    features.pNext = &v12;
    features.features.samplerAnisotropy = VK_TRUE;
    const std::vector<const char*> ab = {"VK_KHR_swapchain", "VK_KHR_push_descriptor"};
    const std::vector<const char*> ba = {"VK_KHR_push_descriptor", "VK_KHR_swapchain"};
    const std::uint64_t key = Orvane::PipelineKey(InfoWith(ab, &features));
    EXPECT_EQ(key, Orvane::PipelineKey(InfoWith(ba, &features)));

    // A name that is a prefix of another sorts first; the terminating zero keeps them apart.
    EXPECT_NE(Orvane::PipelineKey(InfoWith({"VK_A", "VK_AB"}, nullptr)),
              Orvane::PipelineKey(InfoWith({"VK_AV", "K_AB"}, nullptr)));

    // Changed in place. `features` still points to it, so the next key sees the change without a
    // new chain.
    v12.bufferDeviceAddress = VK_TRUE;
    const std::uint64_t more = Orvane::PipelineKey(InfoWith(ab, &features));
    EXPECT_NE(more, key);

    // Queues and other records beyond their type play no part.
    VkDeviceCreateInfo with_queues = InfoWith(ab, &features);
    const float priority = 1.0f;
    const VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0,
                                        1, &priority};
    with_queues.queueCreateInfoCount = 1;
    with_queues.pQueueCreateInfos = &queue;
    EXPECT_EQ(Orvane::PipelineKey(with_queues), more);
    VkPhysicalDeviceShaderClockFeaturesKHR clock{};
    clock.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR;
    v12.pNext = &clock;
    const std::uint64_t with_clock = Orvane::PipelineKey(InfoWith(ab, &features));
    EXPECT_NE(with_clock, more);
    // This record counts by its type alone: adding it changed the key, while switching a feature
    // inside it does not.
    clock.shaderDeviceClock = VK_TRUE;
    EXPECT_EQ(Orvane::PipelineKey(InfoWith(ab, &features)), with_clock);
}

// Cache data the driver answers with in the growth tests: first 100 bytes, then, while the
// data is fetched, it grows to 120.
std::atomic<int> g_data_calls{0};
// Set before a save, together with a reset of g_data_calls, since the growth goes by the number of
// calls.
std::size_t g_fake_size = 0;
VKAPI_ATTR VkResult VKAPI_CALL GrowingData(VkDevice, VkPipelineCache, size_t* size, void* data) {
    const int call = g_data_calls++;
    // With 100 set, the first two calls answer for 100 bytes and later ones for 120.
    const std::size_t now = call < 2 ? g_fake_size : g_fake_size + 20;
    if (data == nullptr) {
        *size = now;
        return VK_SUCCESS;
    }
    // Fills no more than the buffer holds and reports how much that was. A third call with room
    // for 100 gets 100 bytes and VK_INCOMPLETE; a retry with room for 120 gets them all.
    const std::size_t given = std::min(*size, now);
    std::memset(data, 0xC5, given);
    *size = given;
    return given < now ? VK_INCOMPLETE : VK_SUCCESS;
}

// A random key gives each test its own cache file in the shared folder, so files of other tests
// and earlier runs do not get in the way.
class PipelineCacheTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        folder = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir);
        key = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
        // Has to match the name LoadPipelineCache forms from the key, with leading zeros up to
        // sixteen digits.
        path = folder / fmt::format("orvane_pipelines_{:016x}.bin", key);
    }
    void TearDown() override {
        // Comes first: the process has to let go of the remembered cache before the handles are
        // destroyed below.
        Orvane::PipelineDetail::ForgetPipelineCache();
        for (Orvane::Device* copy : {&copy_a, &copy_b}) {
            if (copy->pipeline_cache) {
                device().device.destroyPipelineCache(copy->pipeline_cache, nullptr,
                                                     device().dispatch);
            }
        }
        std::error_code ignored;
        // remove_all since some tests put a folder at this path; the error code keeps a failure
        // from throwing.
        fs::remove_all(path, ignored);
        fs::remove_all(fs::path{path} += ".new", ignored);
        GpuTest::TearDown();
    }

    // A copy of the device with a cache loaded for this test's key.
    Orvane::Device& Loaded(Orvane::Device& copy) {
        copy = device();
        // Drops the handle copied from the fixture's device. TearDown destroys what the copies
        // hold, and that one is not theirs.
        copy.pipeline_cache = vk::PipelineCache{};
        Orvane::LoadPipelineCache(copy, key);
        return copy;
    }

    fs::path folder;
    std::uint64_t key = 0;
    fs::path path;
    Orvane::Device copy_a;
    Orvane::Device copy_b;
};

TEST_F(PipelineCacheTest, MissingOrUnreadableFilesGiveAnEmptyCache) {
    fs::create_directories(folder);
    // A file named without a key is removed by the load and its contents are not taken up: the log
    // speaks of 0 bytes.
    ASSERT_TRUE(::Test::WriteFile(folder / "orvane_pipelines.bin", "old"));
    Loaded(copy_a);
    EXPECT_TRUE(copy_a.pipeline_cache);
    EXPECT_FALSE(fs::exists(folder / "orvane_pipelines.bin"));
    EXPECT_TRUE(LoggedContains("Orvane: pipeline cache of 0 bytes from " + path.string()));

    // An empty file, and a folder where the file should be (it cannot be read): empty again.
    device().device.destroyPipelineCache(copy_a.pipeline_cache, nullptr, device().dispatch);
    ASSERT_TRUE(::Test::WriteFile(path, ""));
    // Loading overwrites the handle in the copy, which is why the earlier cache was destroyed
    // first.
    Loaded(copy_a);
    EXPECT_TRUE(copy_a.pipeline_cache);
    fs::remove(path);
    fs::create_directories(path);
    Loaded(copy_b);
    EXPECT_TRUE(copy_b.pipeline_cache);
    // The missing file, the empty file and the folder make three loads and three lines.
    EXPECT_EQ(CountOf(Logged(), "pipeline cache of 0 bytes from " + path.string()), 3u);

    // A pipe would hold the renderer's start until something wrote to it.
    device().device.destroyPipelineCache(copy_b.pipeline_cache, nullptr, device().dispatch);
    fs::remove(path);
    ASSERT_TRUE(::Test::MakeFifo(path));
    // Nothing writes to the pipe, so an ordinary open for reading would block. The load has to go
    // on with an empty cache instead.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({path}, [&] { Loaded(copy_b); }));
    EXPECT_TRUE(copy_b.pipeline_cache);
    EXPECT_EQ(CountOf(Logged(), "pipeline cache of 0 bytes from " + path.string()), 4u);
}

TEST_F(PipelineCacheTest, SavedOnceAndLoadedAgain) {
    Orvane::Device& first = Loaded(copy_a);
    Orvane::Pipeline pipeline = Orvane::CreateGraphicsPipeline(first, FillInfo());
    ASSERT_TRUE(pipeline.pipeline);
    // The pipeline was needed just to put something into the cache, where its data stays after it
    // is gone.
    Orvane::Pipeline::Destroy(first, pipeline);
    Orvane::SavePipelineCache(first);
    // The second save finds nothing new and writes nothing, hence the single line in the log.
    Orvane::SavePipelineCache(first);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(CountOf(Logged(), "saved in"), 1u);
    const auto saved = fs::file_size(path);
    EXPECT_THAT(LoggedLine("saved in"),
                HasSubstr(fmt::format("Orvane: pipeline cache of {} bytes saved in ", saved)));

    // Read back into a second copy of the device; the logged size has to be that of the saved
    // file.
    Loaded(copy_b);
    EXPECT_TRUE(LoggedContains(fmt::format("Orvane: pipeline cache of {} bytes from", saved)));
}

TEST_F(PipelineCacheTest, NoSaveWhileBuildsRun) {
    Orvane::Device& loaded = Loaded(copy_a);
    // From here a build counts as running, which holds saves back until the matching end.
    Orvane::BeginPipelineBuilds();
    Orvane::Pipeline pipeline = Orvane::CreateGraphicsPipeline(loaded, FillInfo());
    Orvane::Pipeline::Destroy(loaded, pipeline);
    Orvane::SavePipelineCache(loaded);
    EXPECT_FALSE(fs::exists(path));
    // The end of the last build saves.
    Orvane::EndPipelineBuilds();
    // Checked without waiting, so EndPipelineBuilds has to save before it returns. It takes no
    // device and therefore works on the cache remembered from earlier calls.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(PipelineCacheTest, DataThatGrowsWhileFetchedIsWrittenWhole) {
    Orvane::Device& loaded = Loaded(copy_a);
    g_data_calls = 0;
    g_fake_size = 100;
    loaded.dispatch.vkGetPipelineCacheData = &GrowingData;
    Orvane::SavePipelineCache(loaded);
    ASSERT_TRUE(fs::exists(path));
    // Room for 100 bytes was not enough once the data had grown, so it had to be fetched again at
    // its new size of 100 + 20.
    EXPECT_EQ(fs::file_size(path), 120u);
    const std::string written = ::Test::ReadFile(path);
    EXPECT_EQ(written, std::string(120, '\xC5'));
    // The data goes into the ".new" file first and is then renamed, so none is left after a
    // successful save.
    EXPECT_FALSE(fs::exists(fs::path{path} += ".new"));
}

TEST_F(PipelineCacheTest, FailedWritesKeepThePreviousFile) {
    Orvane::Device& loaded = Loaded(copy_a);
    fs::create_directories(folder);
    ASSERT_TRUE(::Test::WriteFile(path, "previous"));
    g_data_calls = 0;
    g_fake_size = 64;
    loaded.dispatch.vkGetPipelineCacheData = &GrowingData;
    // The ".new" file cannot be made: nothing is written, nothing logged.
    fs::create_directories(fs::path{path} += ".new");
    Orvane::SavePipelineCache(loaded);
    EXPECT_EQ(::Test::ReadFile(path), "previous");
    EXPECT_FALSE(LoggedContains("saved in"));

    // The rename fails: the log says why, and the next save tries again.
    fs::remove_all(fs::path{path} += ".new");
    fs::remove(path);
    // A file cannot be renamed over a folder that has something in it. The ".new" file itself can
    // be made this time, so the save fails at its last step.
    fs::create_directories(path / "in the way");
    // Starts the growth again, so this save too sees 64 bytes first and 84 later.
    g_data_calls = 0;
    Orvane::SavePipelineCache(loaded);
    EXPECT_THAT(LoggedLine("saved in"), HasSubstr(" ms: "));
    fs::remove_all(path);
    g_data_calls = 0;
    Orvane::SavePipelineCache(loaded);
    // 64 + 20 = 84 bytes. Had the failed save been remembered as done, this one would have been
    // skipped as unchanged.
    EXPECT_EQ(fs::file_size(path), 84u);
}

// The render thread's own start counts as a build: the game's first thread waits for it and for
// every detached build it handed out, and the build that ends last saves the cache, once.
TEST_F(PipelineCacheTest, TheGameWaitsForTheStartAndEveryBuildAndTheLastOneSavesTheCache) {
    Orvane::Device& loaded = Loaded(copy_a);
    // Puts data into the cache, so that the save at the end has something new to write.
    Orvane::Pipeline pipeline = Orvane::CreateGraphicsPipeline(loaded, FillInfo());
    ASSERT_TRUE(pipeline.pipeline);
    Orvane::Pipeline::Destroy(loaded, pipeline);
    // Shared with PipelineBuildsTest, whose two builds may have left it at 2; the wait below would
    // then pass too early.
    g_started = 0;
    g_release = false;
    // The running count goes to 1 here and to 3 with the two started builds. The end below takes
    // it to 2, and releasing SlowBuild takes it to 0.
    Orvane::BeginPipelineBuilds();
    Orvane::StartPipelineBuild(&SlowBuild);
    Orvane::StartPipelineBuild(&SlowBuild);
    std::atomic<bool> game_runs{false};
    std::thread game{[&] {
        // On its own thread since the call blocks until the count is 0.
        Orvane::WaitForPipelines();
        game_runs = true;
    }};
    ASSERT_TRUE(::Test::WaitUntil([] { return g_started == 2; }));
    // Nothing ends the waits but the builds' ends; a while later the game still waits.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_FALSE(game_runs);
    // Not the last of the three ends, so neither the game nor the save may go ahead yet.
    Orvane::EndPipelineBuilds();
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_FALSE(game_runs) << "the start ended, the builds it handed out did not";
    EXPECT_FALSE(fs::exists(path)) << "no save while builds run";
    g_release = true;
    game.join();
    EXPECT_FALSE(Orvane::PipelineProgress().running);
    // The game may be let go before the file is written, so the line is waited for and not looked
    // up at once.
    ASSERT_TRUE(::Test::WaitUntil([&] { return LoggedContains("saved in"); }));
    EXPECT_TRUE(fs::exists(path));
    // Three builds ended but one line was logged: just the last end saves.
    EXPECT_EQ(CountOf(Logged(), "saved in"), 1u);
    EXPECT_TRUE(LoggedContains("Orvane: the game starts after "));
}

} // namespace
