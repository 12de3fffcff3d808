// The bridge's FidelityFX back end and the FSR 3.1.6 context on the software driver: the
// operation table's resources, staging, pipelines and jobs, and the context's order of prepare,
// dispatch and retire, with the validation layer on.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/qln_fsr3/fidelityfx_backend.h"
#include "graphics/qln_fsr3/fidelityfx_effects.h"
#include "graphics/qln_fsr3/gpu/counting_allocator.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "shaders/long_name_spvasm.h"

namespace {

namespace Fsr3 = Orvane::PortableFsr3;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

// Two fixtures drive the bridge on a test device: one fills an operation table over a fresh back
// end and calls it directly, the other makes four small images and feeds request structures to an
// interpolation context. Resource, staging and pipeline calls act at once, while clears, copies
// and barriers are queued by scheduleJob and recorded when Execute runs. In the context tests a
// frame serial ties a prepare to its dispatch and to its retirement, so that order matters. Many
// expected values (handles, block indexes, layouts, serial lists) follow from the calls made
// earlier in the same test, so moving or adding a call changes the numbers after it.
class FidelityFxBackendGpu : public Test::GpuTest {
protected:
    // The base fixture is set up first because each later step uses device().
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        // Called for its effect on the bridge, so the result is dropped. The bridge then works
        // with this device's function table, as the failed-creation test shows by passing a device
        // with another vkCreateImage. It comes before CreateBackend, which is given raw handles
        // and no functions.
        static_cast<void>(::Test::BridgeBackend(device()));
        backend = Fsr3::CreateBackend(static_cast<VkPhysicalDevice>(device().gpu),
                                      static_cast<VkDevice>(device().device), nullptr);
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, so
        // DestroyBackend is then called with null.
        ASSERT_NE(backend, nullptr);
        Fsr3::FillBackendInterface(&table, backend);
    }
    // The back end goes before the base fixture takes down the device it was made on. Tests leave
    // textures, buffers and staging blocks behind without releasing them one by one.
    void TearDown() override {
        Fsr3::DestroyBackend(backend);
        ::Test::GpuTest::TearDown();
    }

    // Hands back the table's own result instead of asserting, so that a test can also expect a
    // refusal. A mip count of 0 asks for the full chain down to 1x1.
    std::uint32_t Texture(std::uint32_t format, std::uint32_t w, std::uint32_t h,
                          std::uint32_t mips, std::uint32_t* handle,
                          std::uint32_t usage = Fsr3::FfxUsageUav) {
        Fsr3::FfxCreateResource request{};
        request.description = {Fsr3::FfxTexture2D, format, w, h, 1, mips, 0, usage};
        request.initialState = Fsr3::FfxComputeRead;
        request.initialData.kind = Fsr3::FfxInitNone;
        return table.createResource(&table, &request, 1, handle);
    }

    // A buffer's size travels in the width field of the description, with height, depth and mips
    // at 1. The fill covers the whole buffer with the value 7; no test here reads it back.
    std::uint32_t Buffer(std::uint32_t bytes, std::uint32_t* handle) {
        Fsr3::FfxCreateResource request{};
        request.heapType = 1;
        request.description = {Fsr3::FfxBuffer, 0, bytes, 1, 1, 1, 0, 0};
        request.initialState = Fsr3::FfxGenericRead;
        request.initialData.kind = Fsr3::FfxInitFill;
        request.initialData.size = bytes;
        request.initialData.value = 7;
        return table.createResource(&table, &request, 1, handle);
    }

    // Records the queued jobs into one command buffer and runs it.
    std::uint32_t Execute() {
        // Set through the reference captured by the lambda. What comes back is the result of
        // recording the jobs, not a word from the device about how they ran.
        std::uint32_t result = 0;
        RunCommands([&](vk::CommandBuffer cmd) {
            result = table.executeJobs(&table, static_cast<VkCommandBuffer>(cmd), 1);
        });
        return result;
    }

    // Owned by the fixture, and null until SetUp has made it. Tests also read its lists (blocks,
    // staged, registered, jobs) to see effects that the table does not report.
    Fsr3::Backend* backend = nullptr;
    // Each entry takes the table's own address as its first argument, in the way a method takes
    // its object.
    Fsr3::FfxInterface table{};
};

// Handles are positions counted from 1, so the expected numbers below depend on which resources
// were made and destroyed before them.
TEST_F(FidelityFxBackendGpu, ResourcesTheirHandlesFormatsAndMipChains) {
    EXPECT_EQ(table.sdkVersion(&table), Fsr3::FfxSdkVersion);
    // The entries the back end leaves alone, between the ones it fills.
    EXPECT_EQ(table.reserved0, nullptr);
    EXPECT_EQ(table.reserved1, nullptr);
    EXPECT_EQ(table.reserved2, nullptr);
    Fsr3::FfxDeviceCapabilities caps{};
    // A stale value is put in first, so that the 0 expected below proves the call writes this
    // entry and does not leave it as it was.
    caps.optional[2] = 9;
    EXPECT_EQ(table.deviceCapabilities(&table, &caps), Fsr3::FfxOk);
    EXPECT_EQ(caps.shaderModel, 3u);
    EXPECT_EQ(caps.minWaveLanes, 32u);
    EXPECT_EQ(caps.maxWaveLanes, 32u);
    EXPECT_EQ(caps.optional[2], 0u);

    std::uint32_t full = 0, one = 0, third = 0;
    // With a mip count of 0 the chain is worked out from the larger side: 1920 halves down to 1 in
    // ten steps, which with the top level gives 11. A 1x1 texture has just its top level.
    ASSERT_EQ(Texture(10, 1920, 1080, 0, &full), Fsr3::FfxOk);
    ASSERT_EQ(Texture(12, 1, 1, 0, &one), Fsr3::FfxOk);
    // Handles start at 1, which leaves 0 free to mean no resource.
    EXPECT_EQ(full, 1u);
    EXPECT_EQ(one, 2u);
    EXPECT_EQ(table.getResourceDescription(&table, full).mipCount, 11u);
    EXPECT_EQ(table.getResourceDescription(&table, one).mipCount, 1u);
    // Surface format 12 is the UNORM format.
    EXPECT_EQ(Fsr3::SurfaceToVulkan(12), VK_FORMAT_R8G8B8A8_UNORM);
    // The second entry starts at 9 to show that it is overwritten with 0. The first has to exceed
    // the top level of the large texture alone, 1920 x 1080 x 4 = 8,294,400 bytes, since the
    // smaller mips count too.
    std::uint64_t usage[2] = {0, 9};
    EXPECT_EQ(table.memoryUsage(&table, 1, usage), Fsr3::FfxOk);
    EXPECT_GT(usage[0], 1920ull * 1080 * 4);
    EXPECT_EQ(usage[1], 0u);
    // Formats without a Vulkan one, and sizes of nothing, are refused; nothing takes a handle.
    std::uint32_t refused = 99;
    EXPECT_EQ(Texture(11, 4, 4, 1, &refused), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(Texture(14, 4, 4, 1, &refused), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(Texture(10, 0, 4, 1, &refused), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(Texture(10, 4, 0, 1, &refused), Fsr3::FfxInvalidArgument);
    // The value set before the four refusals is still there, so a refused creation leaves the
    // caller's handle untouched.
    EXPECT_EQ(refused, 99u);
    // A destroyed handle's position is taken by the next resource; live handles stay.
    EXPECT_EQ(table.destroyResource(&table, full, 1), Fsr3::FfxOk);
    // Looking up a handle that is no longer live gives a null pointer or an all-zero description,
    // not an error code.
    EXPECT_EQ(table.getResource(&table, full).resource, nullptr);
    EXPECT_EQ(table.getResourceDescription(&table, full).width, 0u);
    ASSERT_EQ(Buffer(64, &third), Fsr3::FfxOk);
    // A buffer takes over the position a texture had: reuse goes by position and not by kind of
    // resource. A handle kept after destruction may therefore name something else.
    EXPECT_EQ(third, full);
    EXPECT_EQ(table.getResourceDescription(&table, one).width, 1u);
    // Handle 0 and unknown handles change nothing.
    EXPECT_EQ(table.destroyResource(&table, 0, 1), Fsr3::FfxOk);
    EXPECT_EQ(table.destroyResource(&table, 77, 1), Fsr3::FfxOk);
    EXPECT_EQ(table.getResource(&table, 77).resource, nullptr);
    EXPECT_EQ(table.getResourceDescription(&table, one).width, 1u);

    // Imports: a caller's image joins the list as an external record; unknown formats and
    // images without sampling are refused.
    const auto gpu_image = [&](vk::Format format, vk::ImageUsageFlags flags) {
        return memory().CreateImage(format, {8, 8}, flags, vk::ImageAspectFlagBits::eColor, 1, 1,
                                    {}, {});
    };
    Orvane::Image rgba =
        gpu_image(vk::Format::eR8G8B8A8Unorm,
                  vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
    // This image can be sampled, so its format is the one reason for the refusal below.
    Orvane::Image bgra = gpu_image(vk::Format::eB8G8R8A8Unorm, vk::ImageUsageFlagBits::eSampled);
    // Format and usage are passed beside the image, so that an import can state something other
    // than what the image was created with.
    const auto import = [&](const Orvane::Image& image, VkFormat format, VkImageUsageFlags flags) {
        return Fsr3::ImportImage(backend, {static_cast<VkImage>(image.image), format, 8, 8, 1, 1,
                                           VK_IMAGE_LAYOUT_GENERAL, Fsr3::FfxComputeRead, flags});
    };
    EXPECT_EQ(import(bgra, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT), nullptr);
    // The image itself was created with sampled usage, but the flags handed in leave it out: the
    // import judges by the flags.
    EXPECT_EQ(import(rgba, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_STORAGE_BIT), nullptr);
    Fsr3::BackendResource* imported = import(
        rgba, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    ASSERT_NE(imported, nullptr);
    // The Vulkan format is turned back into the surface number, 10, which is also what the
    // textures above were created with. The storage flag becomes the UAV usage.
    EXPECT_EQ(imported->description.format, 10u);
    EXPECT_EQ(imported->description.usage, Fsr3::FfxUsageUav);
    EXPECT_EQ(imported->mipViews.size(), 1u);
    const Fsr3::FfxResource resource = Fsr3::GetResourceOf(backend, imported);
    EXPECT_EQ(resource.resource, imported);
    std::uint32_t handle = 0;
    EXPECT_EQ(table.registerResource(&table, &resource, 1, &handle), Fsr3::FfxOk);
    // Handles 1 (the buffer) and 2 (the 1x1 texture) are live, so the import gets 3; the two
    // refused imports took no position.
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(backend->registered.size(), 1u);
    // Registering the same resource twice succeeds but adds no second entry to the list.
    EXPECT_EQ(table.registerResource(&table, &resource, 1, &handle), Fsr3::FfxOk);
    EXPECT_EQ(backend->registered.size(), 1u);
    Fsr3::FfxResource stranger{};
    // This points to a local integer and not to a record of the back end. It has to be recognised
    // by comparing the pointer with known records, because reading a record through it would read
    // unrelated memory.
    stranger.resource = &handle;
    EXPECT_EQ(table.registerResource(&table, &stranger, 1, &handle), Fsr3::FfxInvalidArgument);
    RunCommands([&](vk::CommandBuffer cmd) {
        EXPECT_EQ(table.unregisterResources(&table, static_cast<VkCommandBuffer>(cmd), 1),
                  Fsr3::FfxOk);
    });
    EXPECT_TRUE(backend->registered.empty());
    // Registration and record are separate: unregistering empties the list above, while the record
    // with its mip view stays until it is removed here, before the image under it is destroyed.
    Fsr3::RemoveResource(backend, imported);
    // The pointer is stale by now and serves as a key for a lookup that finds nothing.
    EXPECT_EQ(Fsr3::GetImageOf(backend, imported), VK_NULL_HANDLE);
    // The caller's image outlives its record.
    memory().DestroyImage(rgba);
    memory().DestroyImage(bgra);
}

// Blocks are shared by several small requests and are freed through the serial that was current
// when each request was staged.
TEST_F(FidelityFxBackendGpu, StagingSubAllocatesAndRetiresBySerial) {
    // As long as the largest request below, so one array can be the source for all of them.
    std::vector<std::uint8_t> data(70'000, 3);
    Fsr3::FfxConstantBuffer first{}, second{}, big{};
    // Later stageConstants calls are tagged with this serial until it is set again.
    Fsr3::SetBackendSerial(backend, 5);
    ASSERT_EQ(table.stageConstants(&table, data.data(), 100, &first), Fsr3::FfxOk);
    ASSERT_EQ(table.stageConstants(&table, data.data(), 12, &second), Fsr3::FfxOk);
    // The data member leads to the back end's record of where the bytes were put, not to the
    // bytes. Records are dropped on retirement, so these two pointers are read before the first
    // RetireBackend call.
    const auto* a = static_cast<const Fsr3::StagedConstants*>(first.data);
    const auto* b = static_cast<const Fsr3::StagedConstants*>(second.data);
    // The count is in 32-bit words: 100 / 4 = 25 and 12 / 4 = 3.
    EXPECT_EQ(first.count, 25u);
    EXPECT_EQ(second.count, 3u);
    EXPECT_EQ(a->buffer, b->buffer);
    EXPECT_EQ(a->offset, 0u);
    // The first request used 100 bytes, yet the second starts at 256: offsets in a block are
    // rounded up to the next multiple of 256.
    EXPECT_EQ(b->offset, 256u);
    // A request above the usual 65,536 bytes gets a block of exactly its own size, 70,000, in
    // place of being split or refused.
    ASSERT_EQ(table.stageConstants(&table, data.data(), 70'000, &big), Fsr3::FfxOk);
    ASSERT_EQ(backend->blocks.size(), 2u);
    EXPECT_EQ(backend->blocks[0]->capacity, 65'536u);
    EXPECT_EQ(backend->blocks[1]->capacity, 70'000u);
    // Sizes must be whole words and not zero. These two refusals also leave no staged record, as
    // the count of 4 further down confirms.
    EXPECT_EQ(table.stageConstants(&table, data.data(), 6, &big), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(table.stageConstants(&table, data.data(), 0, &big), Fsr3::FfxInvalidArgument);
    // Serial 0 is never retired; a retired serial frees its blocks for reuse.
    Fsr3::SetBackendSerial(backend, 0);
    Fsr3::FfxConstantBuffer untagged{};
    // 66,000 bytes do not fit the first block, and the second is full with its 70,000, so a third
    // block is made, this time under serial 0.
    ASSERT_EQ(table.stageConstants(&table, data.data(), 66'000, &untagged), Fsr3::FfxOk);
    ASSERT_EQ(backend->blocks.size(), 3u);
    Fsr3::RetireBackend(backend, 4);
    EXPECT_EQ(backend->blocks[0]->free, 0u);
    // Three requests carry serial 5 and one carries 0. Retiring 4 reaches none of them.
    EXPECT_EQ(backend->staged.size(), 4u);
    // Serial 5 is below 6, so its three records go and blocks 0 and 1 become free. Block 2 holds
    // the request of serial 0 and stays in use.
    Fsr3::RetireBackend(backend, 6);
    EXPECT_EQ(backend->blocks[0]->free, 1u);
    EXPECT_EQ(backend->blocks[1]->free, 1u);
    EXPECT_EQ(backend->blocks[2]->free, 0u);
    EXPECT_EQ(backend->staged.size(), 1u);
    // A free block is taken again before a new one is made.
    Fsr3::SetBackendSerial(backend, 7);
    // Block 0 is free but too small at 65,536 bytes, and block 2 is in use, so the 68,000 bytes go
    // into block 1 with its 70,000.
    ASSERT_EQ(table.stageConstants(&table, data.data(), 68'000, &big), Fsr3::FfxOk);
    EXPECT_EQ(backend->blocks.size(), 3u);
    EXPECT_EQ(backend->blocks[1]->free, 0u);
    EXPECT_EQ(static_cast<const Fsr3::StagedConstants*>(big.data)->buffer,
              backend->blocks[1]->buffer);
}

// Jobs run in the order they were queued, and each leaves its resources in a state that the next
// one starts from.
TEST_F(FidelityFxBackendGpu, JobsCopyClearAndBarrierAsTheirStatesSay) {
    std::uint32_t big = 0, small = 0, buffer = 0;
    // 16x8 and 8x16 are chosen so that neither covers the other: what they share is 8x8, and a
    // copy has to be cut to it in both directions.
    ASSERT_EQ(Texture(10, 16, 8, 1, &big), Fsr3::FfxOk);
    ASSERT_EQ(Texture(10, 8, 16, 1, &small), Fsr3::FfxOk);
    ASSERT_EQ(Buffer(256, &buffer), Fsr3::FfxOk);
    // An empty queue records nothing; a kind-4 job is skipped.
    EXPECT_EQ(Execute(), Fsr3::FfxOk);
    Fsr3::FfxGpuJob job{};
    job.kind = Fsr3::JobSkip;
    EXPECT_EQ(table.scheduleJob(&table, &job), Fsr3::FfxOk);
    // An unknown kind is refused when it is scheduled, so it does not reach the queue and the next
    // Execute still succeeds.
    job.kind = 5;
    EXPECT_EQ(table.scheduleJob(&table, &job), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(Execute(), Fsr3::FfxOk);

    // Clear one image, then copy its overlapping top-left rectangle into the other.
    Fsr3::FfxGpuJob clear{};
    clear.kind = Fsr3::JobClear;
    // The colour is given as the bits of floats: 0x3f800000 is 1.0, so red and alpha are 1 and
    // green and blue are 0.
    clear.clear = {big, {0x3f800000u, 0, 0, 0x3f800000u}};
    Fsr3::FfxGpuJob copy{};
    copy.kind = Fsr3::JobCopy;
    copy.copy = {big, 0, small, 0, 0};
    // The clear has to be queued before the copy, which would otherwise read an image that nothing
    // has written.
    ASSERT_EQ(table.scheduleJob(&table, &clear), Fsr3::FfxOk);
    ASSERT_EQ(table.scheduleJob(&table, &copy), Fsr3::FfxOk);
    EXPECT_EQ(Execute(), Fsr3::FfxOk);
    // These point to the back end's live records, so their state and layout follow later jobs; the
    // check after the barrier below relies on that.
    const Fsr3::BackendResource* from =
        static_cast<const Fsr3::BackendResource*>(table.getResource(&table, big).resource);
    const Fsr3::BackendResource* to =
        static_cast<const Fsr3::BackendResource*>(table.getResource(&table, small).resource);
    // The clear leaves its image as a copy destination. The copy needs other layouts while it runs
    // but puts both images back as it found them: the source as copy destination, the target as
    // readable by shaders.
    EXPECT_EQ(from->state, Fsr3::FfxCopyDest);
    EXPECT_EQ(from->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(to->layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

    Orvane::Buffer readback = memory().CreateBuffer(
        8 * 16 * 4, vk::BufferUsageFlagBits::eTransferDst, Orvane::Placement::Readback);
    ASSERT_TRUE(readback.mapped);
    RunCommands([&](vk::CommandBuffer cmd) {
        const auto color = vk::ImageAspectFlagBits::eColor;
        // The old layout must be the one just checked on the record. Waiting on all commands and
        // memory writes makes the back end's copy visible to this read.
        ImageBarrier(device(), cmd, to->image,
                     Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eAllCommands, A::eMemoryWrite},
                     Orvane::Use::CopySource, color);
        const vk::BufferImageCopy region{0, 0, 0, {color, 0, 0, 1}, {}, {8, 16, 1}};
        cmd.copyImageToBuffer(to->image, L::eTransferSrcOptimal, readback.buffer, region,
                              device().dispatch);
        // The image goes back to the sampled layout that the back end's record still names. The
        // back end does not see these barriers, so leaving another layout here would make its next
        // transition start from a wrong one.
        ImageBarrier(device(), cmd, to->image, Orvane::Use::CopySource,
                     Orvane::Use::Sampled(S::eComputeShader), color);
    });
    // Rows 0 to 7 came from the cleared image (red, opaque); rows 8 to 15 were never written.
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) {
            // The copy region has a row length of 0, which means tightly packed rows of 8 texels
            // at 4 bytes: texel x = 3, y = 2 is at (2 * 8 + 3) * 4 = 76.
            const std::uint8_t* p = readback.mapped + (y * 8 + x) * 4;
            EXPECT_EQ(p[0], 255);
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[3], 255);
        }
    }
    memory().Destroy(readback);

    // A barrier of kind 0 on a buffer only takes the new state.
    Fsr3::FfxGpuJob barrier{};
    barrier.kind = Fsr3::JobBarrier;
    barrier.barrier = {buffer, 0, Fsr3::FfxUnorderedAccess};
    ASSERT_EQ(table.scheduleJob(&table, &barrier), Fsr3::FfxOk);
    // The same structure is filled again after it was scheduled. The buffer's new state below
    // shows that scheduling copies the job, so the first one is not affected.
    barrier.barrier = {big, 0, Fsr3::FfxUnorderedAccess};
    ASSERT_EQ(table.scheduleJob(&table, &barrier), Fsr3::FfxOk);
    EXPECT_EQ(Execute(), Fsr3::FfxOk);
    EXPECT_EQ(static_cast<const Fsr3::BackendResource*>(table.getResource(&table, buffer).resource)
                  ->state,
              Fsr3::FfxUnorderedAccess);
    // For an image the new state brings a layout change too: unordered access means the general
    // layout.
    EXPECT_EQ(from->layout, VK_IMAGE_LAYOUT_GENERAL);
    // A failing job ends the run; those after it are dropped.
    clear.clear.handle = 99;
    ASSERT_EQ(table.scheduleJob(&table, &clear), Fsr3::FfxOk);
    ASSERT_EQ(table.scheduleJob(&table, &barrier), Fsr3::FfxOk);
    EXPECT_EQ(Execute(), Fsr3::FfxInvalidArgument);
    // The queue is emptied on failure as well, so the barrier behind the failing job does not turn
    // up in the next run.
    EXPECT_TRUE(backend->jobs.empty());
}

// A usable module offered by the caller wins over the pass name; the name is looked up when the
// module cannot be used.
TEST_F(FidelityFxBackendGpu, PipelinesFromOfferedModulesOrByName) {
    Fsr3::ShaderBlob blob{};
    ASSERT_EQ(Fsr3::GetInterpolationBlob(6, 1, &blob), Fsr3::FfxOk);
    EXPECT_STREQ(blob.stage, "CS");
    EXPECT_EQ(blob.code[0], 0x07230203u);
    const Fsr3::FfxShaderModule offered{blob.code, blob.bytes};
    // No pass has this name, so the creation below can succeed only through the offered module.
    const Fsr3::FfxPipelineDesc unknown{L"NOT-A-PASS", 0};
    Fsr3::FfxPipelineState state{};
    ASSERT_EQ(table.createPipeline(&table, &offered, &unknown, 1, &state), Fsr3::FfxOk);
    EXPECT_STREQ(state.name, "FSR3.1.5 Vulkan");
    // The interpolation's blend binds one constant buffer, seven sampled and three storage
    // images, in the order of their binding numbers.
    EXPECT_EQ(state.constantCount, 1u);
    EXPECT_EQ(state.textureCount, 7u);
    EXPECT_EQ(state.uavTextureCount, 3u);
    EXPECT_EQ(std::wcscmp(state.textures[0].name, L"r_dilated_depth"), 0);
    EXPECT_EQ(std::wcscmp(state.textures[6].name, L"r_present_color"), 0);
    // The index is the position among the storage images, whereas the slot is a number of its own:
    // the third image, at index 2, has slot 22.
    EXPECT_EQ(state.uavTextures[2].slot, 22u);
    EXPECT_EQ(table.destroyPipeline(&table, &state, 1), Fsr3::FfxOk);
    // Destruction clears the pointer, and the same state structure is then used again for the
    // creations below.
    EXPECT_EQ(state.pipeline, nullptr);
    EXPECT_EQ(table.destroyPipeline(&table, nullptr, 1), Fsr3::FfxInvalidPointer);
    // A module whose size is no whole number of words, or without the magic number, is ignored
    // and the name decides: the accumulate pass is built, an unknown name is refused, and a pass
    // whose module this build lacks too.
    const Fsr3::FfxShaderModule ragged{blob.code, blob.bytes - 2};
    // The words are copied so that the first can be changed without touching the shared blob. The
    // size stays right, which leaves the magic number as the one fault.
    std::vector<std::uint32_t> words(blob.code, blob.code + blob.bytes / 4);
    words[0] = 0x12345678u;
    const Fsr3::FfxShaderModule no_magic{words.data(), blob.bytes};
    const Fsr3::FfxPipelineDesc accumulate{L"FSR3-ACCUMULATE", 0};
    const Fsr3::FfxPipelineDesc luma_pyramid{L"FSR3-LUMA-PYRAMID", 0};
    EXPECT_EQ(table.createPipeline(&table, &ragged, &unknown, 1, &state), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(table.createPipeline(&table, &no_magic, &unknown, 1, &state),
              Fsr3::FfxInvalidArgument);
    EXPECT_EQ(table.createPipeline(&table, &no_magic, &luma_pyramid, 1, &state),
              Fsr3::FfxInvalidArgument);
    // The same unusable module as before, now with a known name: the pipeline comes from the
    // build's own module, and its bindings are counted as for an offered one.
    ASSERT_EQ(table.createPipeline(&table, &ragged, &accumulate, 1, &state), Fsr3::FfxOk);
    EXPECT_GT(state.textureCount + state.uavTextureCount, 0u);
    EXPECT_EQ(table.destroyPipeline(&table, &state, 1), Fsr3::FfxOk);
    // A binding named with 64 characters fails, and leaves the state clear.
    const Fsr3::FfxShaderModule long_name{Shaders::long_name_spvasm,
                                          sizeof(Shaders::long_name_spvasm)};
    // This module is not ignored but fails while its pipeline is built. The result tells the two
    // apart: an ignored module with this unknown name would give FfxInvalidArgument.
    EXPECT_EQ(table.createPipeline(&table, &long_name, &unknown, 1, &state),
              Fsr3::FfxBackendFailed);
    EXPECT_EQ(state.pipeline, nullptr);
}

// These lookups need no device, so the test uses no fixture.
TEST(FidelityFxHooks, BlobsWaveBitsAndTheModuleTable) {
    Fsr3::ShaderBlob blob{};
    // Interpolation passes are numbered from 1 to 10, so 0 and 11 are the first numbers outside on
    // each side.
    EXPECT_EQ(Fsr3::GetInterpolationBlob(0, 0, &blob), Fsr3::FfxInvalidArgument);
    EXPECT_EQ(Fsr3::GetInterpolationBlob(11, 1, &blob), Fsr3::FfxInvalidArgument);
    // Pass 10 is valid, which leaves the null output as the one reason for the refusal.
    EXPECT_EQ(Fsr3::GetInterpolationBlob(10, 1, nullptr), Fsr3::FfxInvalidPointer);
    EXPECT_EQ(Fsr3::GetOpticalFlowBlob(0, 1, &blob), Fsr3::FfxInvalidArgument);
    // Pass 7 is the first past the end here: optical flow passes run from 1 to 6.
    EXPECT_EQ(Fsr3::GetOpticalFlowBlob(7, 0, &blob), Fsr3::FfxInvalidArgument);
    ASSERT_EQ(Fsr3::GetOpticalFlowBlob(6, 0, &blob), Fsr3::FfxOk);
    EXPECT_STREQ(blob.stage, "CS");
    EXPECT_EQ(blob.textureCount, 0u);
    EXPECT_EQ(blob.bytes % 4, 0u);
    EXPECT_STREQ(Fsr3::EffectModuleName(17),
                 "fsr3_3_1_6_of_ffx_opticalflow_scale_optical_flow_advanced_pass_v5.spv");
    EXPECT_STREQ(Fsr3::EffectModuleName(6), "fsr3_3_1_6_fi_ffx_frameinterpolation.spv");
    // The table is indexed from 0 and 17 is its last entry. Past the end it gives null.
    EXPECT_EQ(Fsr3::EffectModuleName(18), nullptr);
    bool wave = false;
    // Each result expected here differs from the one before, so a call that failed to write its
    // output would be noticed. Interpolation looks at bit 0x8 and ignores the three below it,
    // while optical flow accepts 0x1 and not 0x8.
    EXPECT_EQ(Fsr3::InterpolationWave64(0x8, &wave), Fsr3::FfxOk);
    EXPECT_TRUE(wave);
    EXPECT_EQ(Fsr3::InterpolationWave64(0x7, &wave), Fsr3::FfxOk);
    EXPECT_FALSE(wave);
    EXPECT_EQ(Fsr3::OpticalFlowWave64(0x1, &wave), Fsr3::FfxOk);
    EXPECT_TRUE(wave);
    EXPECT_EQ(Fsr3::OpticalFlowWave64(0x8, &wave), Fsr3::FfxOk);
    EXPECT_FALSE(wave);
}

// The 3.1.6 context at 64x36 with a render size of 32x18.
class Interpolation316Gpu : public Test::GpuTest {
protected:
    // Present and output have the display size, depth and motion the render size. Nothing is drawn
    // into them, because the tests check results and bookkeeping and not pixels.
    void SetUp() override {
        ::Test::GpuTest::SetUp();
        static_cast<void>(::Test::BridgeBackend(device()));
        using U = vk::ImageUsageFlagBits;
        const auto color = vk::ImageAspectFlagBits::eColor;
        present = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 36},
                                       U::eSampled | U::eTransferSrc | U::eTransferDst, color, 1, 1,
                                       {}, {});
        output = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, {64, 36},
                                      U::eSampled | U::eStorage, color, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eR32Sfloat, {32, 18}, U::eSampled | U::eStorage,
                                     color, 1, 1, {}, {});
        motion = memory().CreateImage(vk::Format::eR16G16Sfloat, {32, 18},
                                      U::eSampled | U::eStorage, color, 1, 1, {}, {});
        ASSERT_TRUE(present.image && output.image && depth.image && motion.image);
        // New images have an undefined layout. They are moved here to the layouts that Prepare and
        // Dispatch declare for them, so the two places must be changed together.
        RunCommands([&](vk::CommandBuffer cmd) {
            for (const Orvane::Image* image : {&present, &depth}) {
                ImageBarrier(device(), cmd, image->image, Orvane::Use::Undefined(),
                             Orvane::Use::Sampled(S::eComputeShader), color);
            }
            for (const Orvane::Image* image : {&output, &motion}) {
                ImageBarrier(device(), cmd, image->image, Orvane::Use::Undefined(),
                             Orvane::Use::General(S::eComputeShader, A::eShaderStorageWrite),
                             color);
            }
        });
        // Only the description is filled in; each test creates the context itself, so it can first
        // try altered descriptions.
        desc = {static_cast<VkPhysicalDevice>(device().gpu),
                static_cast<VkDevice>(device().device),
                32,
                18,
                64,
                36,
                VK_FORMAT_R8G8B8A8_UNORM};
    }
    // The context is destroyed before the images its requests named. It is still null if a test
    // stopped before creating it, which DestroyInterpolation316 accepts.
    void TearDown() override {
        Fsr3::DestroyInterpolation316(context);
        for (Orvane::Image* image : {&present, &output, &depth, &motion}) {
            memory().DestroyImage(*image);
        }
        ::Test::GpuTest::TearDown();
    }

    // Takes just the handle from the image. Format, size, layout and usage are what the caller
    // claims, so a test can describe an image wrongly without making another one.
    static Fsr3::ImageDesc Of(const Orvane::Image& image, VkFormat format, std::uint32_t w,
                              std::uint32_t h, VkImageLayout layout, VkImageUsageFlags usage) {
        return {static_cast<VkImage>(image.image), format, w, h, layout, usage};
    }

    // Builds a request that passes every check, for a test to spoil in one place. Fields not set
    // here stay zero, so there is no HUD-less image, no jitter and a minimum luminance of 0.
    Fsr3::Prepare316Desc Prepare(VkCommandBuffer cmd, std::uint64_t serial) const {
        Fsr3::Prepare316Desc p{};
        p.commandBuffer = cmd;
        // Usages are sums of Vulkan's flag bits: 23 is 16 + 4 + 2 + 1 and so includes sampled (4),
        // and 12 is sampled (4) plus storage (8).
        p.presentColor = Of(present, VK_FORMAT_R8G8B8A8_UNORM, 64, 36,
                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 23);
        p.depth =
            Of(depth, VK_FORMAT_R32_SFLOAT, 32, 18, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 12);
        p.motionVectors = Of(motion, VK_FORMAT_R16G16_SFLOAT, 32, 18, VK_IMAGE_LAYOUT_GENERAL, 12);
        p.renderWidth = 32;
        p.renderHeight = 18;
        p.frameTimeMs = 16.0f;
        p.maxLuminance = 1.0f;
        p.cameraNear = 0.1f;
        p.cameraFar = 1.0f;
        p.viewSpaceToMeters = 1.0f;
        p.cameraFovY = 1.5f;
        p.frameSerial = serial;
        p.reset = 1;
        return p;
    }

    // The counterpart of Prepare for the second half of a frame: its serial has to equal that of
    // the pending prepare. The rectangle stays all zero, and no distortion field is given.
    Fsr3::Dispatch316Desc Dispatch(VkCommandBuffer cmd, std::uint64_t serial) const {
        Fsr3::Dispatch316Desc d{};
        d.commandBuffer = cmd;
        d.presentColor = Of(present, VK_FORMAT_R8G8B8A8_UNORM, 64, 36,
                            VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 23);
        d.output = Of(output, VK_FORMAT_R8G8B8A8_UNORM, 64, 36, VK_IMAGE_LAYOUT_GENERAL, 12);
        d.displayWidth = 64;
        d.displayHeight = 36;
        d.frameTimeMs = 16.0f;
        d.cameraNear = 0.1f;
        d.cameraFar = 1.0f;
        d.viewSpaceToMeters = 1.0f;
        d.cameraFovY = 1.5f;
        d.maxLuminance = 1.0f;
        d.frameSerial = serial;
        return d;
    }

    Fsr3::Interpolation316Desc desc{};
    // Created by the tests and released in TearDown.
    Fsr3::Interpolation316* context = nullptr;
    Orvane::Image present{}, output{}, depth{}, motion{};
};

TEST_F(Interpolation316Gpu, CreationRefusesOtherFormatsAndEmptySizes) {
    Fsr3::Interpolation316Desc bgra = desc;
    bgra.swapchainFormat = VK_FORMAT_B8G8R8A8_UNORM;
    Fsr3::Interpolation316* out = reinterpret_cast<Fsr3::Interpolation316*>(&bgra);
    EXPECT_EQ(Fsr3::CreateInterpolation316(&bgra, &out), Fsr3::Result316Invalid);
    Fsr3::Interpolation316Desc empty = desc;
    // One side of zero is enough for a refusal.
    empty.displayHeight = 0;
    EXPECT_EQ(Fsr3::CreateInterpolation316(&empty, &out), Fsr3::Result316Invalid);
    EXPECT_EQ(Fsr3::CreateInterpolation316(nullptr, &out), Fsr3::Result316Invalid);
    EXPECT_EQ(Fsr3::CreateInterpolation316(&desc, nullptr), Fsr3::Result316Invalid);
    EXPECT_EQ(Fsr3::RetireInterpolation316(nullptr, 1), Fsr3::Result316Invalid);
    // Destroying null is allowed and does nothing, unlike retiring null, which is refused.
    Fsr3::DestroyInterpolation316(nullptr);
    // The unaltered description is accepted, so the refusals above come from the fields that were
    // changed.
    ASSERT_EQ(Fsr3::CreateInterpolation316(&desc, &context), Fsr3::Result316Ok);
    ASSERT_NE(context, nullptr);

    // The optical flow's shared images for a 1920x1080 display: 240x135 vectors and 3x1 counts.
    std::vector<std::uint8_t> storage(Fsr3::Effects::StorageBytes);
    Fsr3::FfxInterface none{};
    Fsr3::Backend* backend = Fsr3::CreateBackend(static_cast<VkPhysicalDevice>(device().gpu),
                                                 static_cast<VkDevice>(device().device), nullptr);
    Fsr3::FillBackendInterface(&none, backend);
    const Fsr3::Effects::OpticalFlowCreate flow{none, 0, 1920, 1080};
    ASSERT_EQ(Fsr3::Effects::CreateOpticalFlow(storage.data(), &flow), Fsr3::FfxOk);
    // The effect only describes its shared images here, as creation requests; making them would be
    // left to the caller.
    Fsr3::FfxCreateResource shared[2]{};
    ASSERT_EQ(Fsr3::Effects::OpticalFlowShared(storage.data(), shared), Fsr3::FfxOk);
    // One vector stands for 8x8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(shared[0].description.width, 240u);
    EXPECT_EQ(shared[0].description.height, 135u);
    EXPECT_EQ(shared[0].description.format, 20u);
    EXPECT_EQ(shared[1].description.width, 3u);
    EXPECT_EQ(shared[1].description.height, 1u);
    // The effect was created through this back end's table, so it is destroyed first.
    Fsr3::Effects::DestroyOpticalFlow(storage.data());
    Fsr3::DestroyBackend(backend);
}

// Has the signature of vkCreateImage so that it can take its place in a function table. It fails
// at once and writes no handle.
VKAPI_ATTR VkResult VKAPI_CALL RefuseImage(VkDevice, const VkImageCreateInfo*,
                                           const VkAllocationCallbacks*, VkImage*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(Interpolation316Gpu, AFailedCreationSaysSoInTwoLinesOnStandardError) {
    // The effects cannot make their images: both contexts' failure lines, and no context.
    Orvane::Device refusing = device();
    // Only the copy's table is changed. The fixture's own device keeps the real function and is
    // used for recovery below.
    refusing.dispatch.vkCreateImage = &RefuseImage;
    static_cast<void>(::Test::BridgeBackend(refusing));
    Fsr3::Interpolation316* out = nullptr;
    // Capturing spans just the creation call, so the line count below contains no other output.
    testing::internal::CaptureStderr();
    const std::int32_t made = Fsr3::CreateInterpolation316(&desc, &out);
    const std::string said = testing::internal::GetCapturedStderr();
    // The working functions are put back before any check, since the creation at the end and later
    // use of the bridge need them.
    static_cast<void>(::Test::BridgeBackend(device()));
    EXPECT_LT(made, 0);
    EXPECT_EQ(out, nullptr);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the message.
    EXPECT_EQ(said.rfind("FSR3.1.6 public FI/OF scheduler context create failed (FFX ", 0), 0u)
        << said;
    // The leading line break requires the second message to start a line of its own.
    EXPECT_NE(
        said.find(
            "\nFSR3.1.6 FI/OF public context failed at allocate dilated motion vectors (FFX "),
        std::string::npos)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    // The device still makes a context afterwards.
    ASSERT_EQ(Fsr3::CreateInterpolation316(&desc, &context), Fsr3::Result316Ok);
}

TEST_F(Interpolation316Gpu, RequestsWithAnyBadFieldAreRefusedAndRecordNothing) {
    ASSERT_EQ(Fsr3::CreateInterpolation316(&desc, &context), Fsr3::Result316Ok);
    using P = Fsr3::Prepare316Desc;
    // Each entry pairs a label with a function that spoils one thing in a valid request, so a
    // refusal has one cause. Several sit just past a limit: render height 19 against a maximum of
    // 18, depth height 17 against a render height of 18. New entries must start from values that
    // pass.
    const std::vector<std::pair<const char*, void (*)(P&)>> prepares{
        {"no command buffer", [](P& p) { p.commandBuffer = VK_NULL_HANDLE; }},
        {"present of another format",
         [](P& p) { p.presentColor.format = VK_FORMAT_B8G8R8A8_UNORM; }},
        {"present smaller than the display", [](P& p) { p.presentColor.width = 63; }},
        {"present not sampled", [](P& p) { p.presentColor.usage = 16; }},
        {"HUD-less of another format",
         [](P& p) {
             // An empty HUD-less image is accepted, so a complete one is copied in first and only
             // its format is made wrong.
             p.hudlessColor = p.presentColor;
             p.hudlessColor.format = VK_FORMAT_R16G16B16A16_SFLOAT;
         }},
        {"no depth", [](P& p) { p.depth.image = VK_NULL_HANDLE; }},
        {"depth below the render size", [](P& p) { p.depth.height = 17; }},
        {"motion of another format",
         [](P& p) { p.motionVectors.format = VK_FORMAT_R32G32_SFLOAT; }},
        {"render size 0", [](P& p) { p.renderWidth = 0; }},
        {"render above the maximum", [](P& p) { p.renderHeight = 19; }},
        {"jitter NaN", [](P& p) { p.jitterX = std::numeric_limits<float>::quiet_NaN(); }},
        {"scale infinite",
         [](P& p) { p.motionVectorScaleY = std::numeric_limits<float>::infinity(); }},
        {"negative frame time", [](P& p) { p.frameTimeMs = -1.0f; }},
        {"luminance the wrong way", [](P& p) { p.minLuminance = 2.0f; }},
        {"transfer function 3", [](P& p) { p.transferFunction = 3; }},
        {"near beyond far", [](P& p) { p.cameraNear = 2.0f; }},
        {"no metres factor", [](P& p) { p.viewSpaceToMeters = 0.0f; }},
        {"camera vector NaN",
         [](P& p) { p.cameraForward[2] = std::numeric_limits<float>::quiet_NaN(); }},
    };
    using D = Fsr3::Dispatch316Desc;
    const std::vector<std::pair<const char*, void (*)(D&)>> dispatches{
        {"another display size", [](D& d) { d.displayWidth = 32; }},
        {"output not storage", [](D& d) { d.output.usage = VK_IMAGE_USAGE_SAMPLED_BIT; }},
        {"output of another format", [](D& d) { d.output.format = VK_FORMAT_R16G16B16A16_SFLOAT; }},
        {"distortion of another format",
         [](D& d) {
             // Copying the output gives a fully described image. The made-up handle 8 is neither
             // null, which would mean no distortion field, nor the output's own handle. The
             // request is refused, so the handle must not reach Vulkan.
             d.distortionField = d.output;
             d.distortionField.image = reinterpret_cast<VkImage>(std::uintptr_t{8});
         }},
        {"rectangle past the right edge",
         [](D& d) {
             // 60 + 5 = 65 passes the display width of 64 by one. The height of 1 keeps the
             // rectangle from being refused as empty.
             d.rectLeft = 60;
             d.rectWidth = 5;
             d.rectHeight = 1;
         }},
        {"far not positive", [](D& d) { d.cameraFar = 0.0f; }},
        {"field of view NaN", [](D& d) { d.cameraFovY = std::numeric_limits<float>::quiet_NaN(); }},
    };
    RunCommands([&](vk::CommandBuffer command) {
        const auto cmd = static_cast<VkCommandBuffer>(command);
        for (const auto& [what, spoil] : prepares) {
            P p = Prepare(cmd, 5);
            spoil(p);
            EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &p), Fsr3::Result316Invalid) << what;
        }
        // Only one prepare can be pending, so success here with the same serial shows that none of
        // the refused ones was left pending.
        P p = Prepare(cmd, 5);
        ASSERT_EQ(Fsr3::PrepareInterpolation316(context, &p), Fsr3::Result316Ok);
        for (const auto& [what, spoil] : dispatches) {
            D d = Dispatch(cmd, 5);
            spoil(d);
            EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &d), Fsr3::Result316Invalid) << what;
        }
        // The prepare is still waiting after all the refused dispatches: a refusal does not use it
        // up.
        D d = Dispatch(cmd, 5);
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &d), Fsr3::Result316Ok);
    });
    // The serial appears once, from the one dispatch that was accepted.
    EXPECT_EQ(Fsr3::InFlight316(context), (std::vector<std::uint64_t>{5}));
}

// Follows four serials: 10 and 11 are prepared and dispatched, 12 is only prepared, and 13 has to
// wait until 12 is out of the way.
TEST_F(Interpolation316Gpu, PrepareDispatchAndRetireInOrder) {
    ASSERT_EQ(Fsr3::CreateInterpolation316(&desc, &context), Fsr3::Result316Ok);
    RunCommands([&](vk::CommandBuffer command) {
        const auto cmd = static_cast<VkCommandBuffer>(command);
        // A dispatch before any prepare, and a prepare that does not pass its checks.
        Fsr3::Dispatch316Desc early = Dispatch(cmd, 10);
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &early), Fsr3::Result316Invalid);
        Fsr3::Prepare316Desc bad = Prepare(cmd, 10);
        // Zero is refused as well as a negative time: the frame time must be positive.
        bad.frameTimeMs = 0.0f;
        EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &bad), Fsr3::Result316Invalid);
        bad = Prepare(cmd, 10);
        // A true depth format is not taken; the depth has to come as a single-channel float image.
        bad.depth.format = VK_FORMAT_D32_SFLOAT;
        EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &bad), Fsr3::Result316Invalid);

        Fsr3::Prepare316Desc prepare = Prepare(cmd, 10);
        ASSERT_EQ(Fsr3::PrepareInterpolation316(context, &prepare), Fsr3::Result316Ok);
        // One prepare at a time.
        EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &prepare), Fsr3::Result316Invalid);
        // Another serial, the prepared depth as output, a rectangle of no width: refused.
        Fsr3::Dispatch316Desc other = Dispatch(cmd, 11);
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &other), Fsr3::Result316Invalid);
        Fsr3::Dispatch316Desc onto_depth = Dispatch(cmd, 10);
        // Format and size are changed to what an output needs, and the usage already includes
        // storage. What still differs from a valid output is the image, which is the prepared
        // depth, and its layout.
        onto_depth.output = prepare.depth;
        onto_depth.output.format = VK_FORMAT_R8G8B8A8_UNORM;
        onto_depth.output.width = 64;
        onto_depth.output.height = 36;
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &onto_depth), Fsr3::Result316Invalid);
        Fsr3::Dispatch316Desc thin = Dispatch(cmd, 10);
        // Since left and height are set, this is not the all-zero rectangle, and its width of 0
        // counts as an error.
        thin.rectLeft = 10;
        thin.rectHeight = 4;
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &thin), Fsr3::Result316Invalid);
        // The all-zero rectangle is the whole display.
        Fsr3::Dispatch316Desc dispatch = Dispatch(cmd, 10);
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &dispatch), Fsr3::Result316Ok);
        // A prepare serves one dispatch. The second finds none pending.
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &dispatch), Fsr3::Result316Invalid);

        // Frame 10 is dispatched but not retired, which does not stop the next frame from being
        // prepared.
        prepare = Prepare(cmd, 11);
        prepare.reset = 2;
        ASSERT_EQ(Fsr3::PrepareInterpolation316(context, &prepare), Fsr3::Result316Ok);
        dispatch = Dispatch(cmd, 11);
        // A rectangle inside the display: 8 + 16 = 24 of 64 across and 4 + 8 = 12 of 36 down.
        dispatch.rectLeft = 8;
        dispatch.rectTop = 4;
        dispatch.rectWidth = 16;
        dispatch.rectHeight = 8;
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &dispatch), Fsr3::Result316Ok);
        // Left without a dispatch on purpose, so that it is pending but not listed as in flight
        // below.
        prepare = Prepare(cmd, 12);
        ASSERT_EQ(Fsr3::PrepareInterpolation316(context, &prepare), Fsr3::Result316Ok);
    });
    // Retiring 10 frees frame 10's records, keeps frame 11 in flight, leaves 12 prepared.
    EXPECT_EQ(Fsr3::InFlight316(context), (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(Fsr3::RetireInterpolation316(context, 10), Fsr3::Result316Ok);
    EXPECT_EQ(Fsr3::InFlight316(context), (std::vector<std::uint64_t>{11}));
    RunCommands([&](vk::CommandBuffer command) {
        Fsr3::Prepare316Desc again = Prepare(static_cast<VkCommandBuffer>(command), 13);
        // Refused because 12 is still pending: retiring 10 did not touch it.
        EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &again), Fsr3::Result316Invalid);
    });
    // Retiring 12 clears the pending prepare: the next frame prepares again.
    EXPECT_EQ(Fsr3::RetireInterpolation316(context, 12), Fsr3::Result316Ok);
    RunCommands([&](vk::CommandBuffer command) {
        const auto cmd = static_cast<VkCommandBuffer>(command);
        Fsr3::Prepare316Desc again = Prepare(cmd, 13);
        EXPECT_EQ(Fsr3::PrepareInterpolation316(context, &again), Fsr3::Result316Ok);
        Fsr3::Dispatch316Desc dispatch = Dispatch(cmd, 13);
        EXPECT_EQ(Fsr3::DispatchInterpolation316(context, &dispatch), Fsr3::Result316Ok);
    });
    // 11 is gone too, although only 12 was retired by name: retiring a serial also covers the
    // lower ones.
    EXPECT_EQ(Fsr3::InFlight316(context), (std::vector<std::uint64_t>{13}));
    EXPECT_EQ(Fsr3::RetireInterpolation316(context, 13), Fsr3::Result316Ok);
    EXPECT_TRUE(Fsr3::InFlight316(context).empty());
}

} // namespace
