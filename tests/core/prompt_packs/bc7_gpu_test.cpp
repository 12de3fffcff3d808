// Mesa's software Vulkan driver decodes our BC7 blocks: its samples must equal our decoder's
// pixels, for blocks of every mode and for the encoder's own blocks.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/prompt_packs/bc7.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/bc7_sample_comp.h"

namespace {

using namespace PromptPacks;

// 64 blocks a side give 4096 blocks, which at 16 bytes each make a 65536-byte upload. The pixels
// read back take four times that, 262144 bytes.
constexpr std::uint32_t Size = 256;
constexpr std::uint32_t BlocksPerRow = Size / 4;
constexpr std::uint32_t Blocks = BlocksPerRow * BlocksPerRow;

// Sample uploads the blocks into a BC7 image, lets a compute shader write its samples to an RGBA8
// image and copies that back to the CPU. BlockOf then cuts the picture into blocks again, so each
// can be compared with the decoder's output.
class Bc7GpuTest : public Test::GpuTest {
protected:
    // The driver's pixels of a 256 x 256 BC7 image whose blocks, row by row, are `blocks`.
    std::vector<std::uint8_t> Sample(const std::vector<Bc7Block>& blocks) {
        using U = vk::ImageUsageFlagBits;
        const auto& d = device().dispatch;
        const vk::Device dev = device().device;
        std::vector<std::uint8_t> result;

        Orvane::Image source = memory().CreateImage(
            vk::Format::eBc7UnormBlock, {Size, Size}, U::eSampled | U::eTransferDst,
            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Orvane::Image target = memory().CreateImage(
            vk::Format::eR8G8B8A8Unorm, {Size, Size}, U::eStorage | U::eTransferSrc,
            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Orvane::Buffer upload = memory().CreateBuffer(
            Blocks * 16, vk::BufferUsageFlagBits::eTransferSrc, Orvane::Placement::Staging);
        Orvane::Buffer readback = memory().CreateBuffer(
            Size * Size * 4, vk::BufferUsageFlagBits::eTransferDst, Orvane::Placement::Readback);
        // ASSERT macros cannot be used in a function that returns a value. Failures are only
        // recorded here, and HasFailure below keeps the commands from running on missing objects.
        EXPECT_TRUE(source.image && target.image && upload.mapped && readback.mapped);
        // The caller may pass at most 4096 blocks, the size of the buffer. Block i goes to byte i
        // * 16, the tightly packed order that the copy expects.
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            std::memcpy(upload.mapped + i * 16, blocks[i].data(), 16);
        }

        // Nearest filtering returns single texels unchanged; linear filtering could blend
        // neighbours, and an exact comparison would then fail.
        const vk::SamplerCreateInfo sampler_info{{},
                                                 vk::Filter::eNearest,
                                                 vk::Filter::eNearest,
                                                 vk::SamplerMipmapMode::eNearest,
                                                 vk::SamplerAddressMode::eClampToEdge,
                                                 vk::SamplerAddressMode::eClampToEdge,
                                                 vk::SamplerAddressMode::eClampToEdge};
        vk::Sampler sampler;
        EXPECT_EQ(dev.createSampler(&sampler_info, nullptr, &sampler, d), vk::Result::eSuccess);
        const vk::DescriptorSetLayoutBinding bindings[] = {
            {0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute}};
        // Push descriptors are written straight into the command buffer, so no descriptor pool or
        // set has to be allocated and freed.
        const vk::DescriptorSetLayoutCreateInfo set_info{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
        vk::DescriptorSetLayout set_layout;
        EXPECT_EQ(dev.createDescriptorSetLayout(&set_info, nullptr, &set_layout, d),
                  vk::Result::eSuccess);
        Orvane::Pipeline pipeline = Orvane::CreateComputePipeline(
            device(), Shaders::bc7_sample_comp, 0, std::span{&set_layout, 1}, nullptr);
        EXPECT_TRUE(pipeline.pipeline);

        // Looks at the whole test so far, including failures from before this call. When the
        // commands are skipped the result stays empty, which is why callers check the picture's
        // size first.
        if (!::testing::Test::HasFailure()) {
            RunCommands([&](vk::CommandBuffer commands) {
                const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                                      1};
                using S = vk::PipelineStageFlagBits;
                using A = vk::AccessFlagBits;
                // Starting from the undefined layout discards the old contents, which is fine
                // because the copy overwrites the whole image. Nothing earlier has to be waited
                // for, so the source access is empty.
                const vk::ImageMemoryBarrier to_copy{{},
                                                     A::eTransferWrite,
                                                     vk::ImageLayout::eUndefined,
                                                     vk::ImageLayout::eTransferDstOptimal,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     source.image,
                                                     range};
                const vk::ImageMemoryBarrier to_storage{{},
                                                        A::eShaderWrite,
                                                        vk::ImageLayout::eUndefined,
                                                        vk::ImageLayout::eGeneral,
                                                        VK_QUEUE_FAMILY_IGNORED,
                                                        VK_QUEUE_FAMILY_IGNORED,
                                                        target.image,
                                                        range};
                const vk::ImageMemoryBarrier first[] = {to_copy, to_storage};
                commands.pipelineBarrier(S::eTopOfPipe, S::eTransfer | S::eComputeShader, {}, {},
                                         {}, first, d);
                // Zero row length and image height mean tightly packed data, and the extent is in
                // texels even for a compressed image. The same region therefore serves both
                // copies: 64 blocks of 16 bytes a row going up, 256 pixels of 4 bytes a row coming
                // back.
                const vk::BufferImageCopy region{
                    0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Size, Size, 1}};
                commands.copyBufferToImage(upload.buffer, source.image,
                                           vk::ImageLayout::eTransferDstOptimal, 1, &region, d);
                // Makes the uploaded blocks visible to the shader and moves the image to the
                // layout named in its descriptor. Without it the shader could sample before the
                // copy was done.
                const vk::ImageMemoryBarrier to_read{A::eTransferWrite,
                                                     A::eShaderRead,
                                                     vk::ImageLayout::eTransferDstOptimal,
                                                     vk::ImageLayout::eShaderReadOnlyOptimal,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     VK_QUEUE_FAMILY_IGNORED,
                                                     source.image,
                                                     range};
                commands.pipelineBarrier(S::eTransfer, S::eComputeShader, {}, {}, {}, to_read, d);

                commands.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
                const vk::DescriptorImageInfo sampled{sampler, source.view,
                                                      vk::ImageLayout::eShaderReadOnlyOptimal};
                // A storage image is written in the general layout, which is the one the first
                // barrier gave the target.
                const vk::DescriptorImageInfo stored{{}, target.view, vk::ImageLayout::eGeneral};
                const vk::WriteDescriptorSet writes[] = {
                    {{}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &sampled},
                    {{}, 1, 0, 1, vk::DescriptorType::eStorageImage, &stored}};
                commands.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline.layout,
                                              0, writes, d);
                // 32 groups a side, enough for 256 pixels when a group covers 8 x 8.
                commands.dispatch(Size / 8, Size / 8, 1, d);

                // The copy back has to wait for the shader's writes, and the target has to leave
                // the general layout for the one named in the copy.
                const vk::ImageMemoryBarrier to_transfer{A::eShaderWrite,
                                                         A::eTransferRead,
                                                         vk::ImageLayout::eGeneral,
                                                         vk::ImageLayout::eTransferSrcOptimal,
                                                         VK_QUEUE_FAMILY_IGNORED,
                                                         VK_QUEUE_FAMILY_IGNORED,
                                                         target.image,
                                                         range};
                commands.pipelineBarrier(S::eComputeShader, S::eTransfer, {}, {}, {},
                                         to_transfer, d);
                commands.copyImageToBuffer(target.image, vk::ImageLayout::eTransferSrcOptimal,
                                           readback.buffer, 1, &region, d);
                // Makes the copied bytes available to the CPU, which reads them through the mapped
                // pointer once the commands have run.
                const vk::BufferMemoryBarrier to_host{A::eTransferWrite,
                                                      A::eHostRead,
                                                      VK_QUEUE_FAMILY_IGNORED,
                                                      VK_QUEUE_FAMILY_IGNORED,
                                                      readback.buffer,
                                                      0,
                                                      VK_WHOLE_SIZE};
                commands.pipelineBarrier(S::eTransfer, S::eHost, {}, {}, to_host, {}, d);
            });
            // Copies the pixels out, because the mapped memory goes away when readback is
            // destroyed below.
            result.assign(readback.mapped, readback.mapped + Size * Size * 4);
        }

        // Reached with or without a failure, so the objects created above are released either way.
        Orvane::Pipeline::Destroy(device(), pipeline);
        dev.destroyDescriptorSetLayout(set_layout, nullptr, d);
        dev.destroySampler(sampler, nullptr, d);
        memory().Destroy(readback);
        memory().Destroy(upload);
        memory().DestroyImage(target);
        memory().DestroyImage(source);
        return result;
    }

    // Block b's 16 pixels out of the driver's picture.
    static Bc7Pixels BlockOf(const std::vector<std::uint8_t>& picture, std::uint32_t b) {
        // Block 65 lies at column 1, row 1. Its pixel 6 is then at x = 4 + 2 = 6 and y = 4 + 1 =
        // 5, which is byte (5 * 256 + 6) * 4 = 5144 of the picture.
        Bc7Pixels pixels;
        const std::uint32_t bx = b % BlocksPerRow;
        const std::uint32_t by = b / BlocksPerRow;
        for (std::uint32_t i = 0; i < 16; ++i) {
            const std::uint32_t x = bx * 4 + i % 4;
            const std::uint32_t y = by * 4 + i / 4;
            std::memcpy(pixels.data() + i * 4, picture.data() + (y * Size + x) * 4, 4);
        }
        return pixels;
    }
};

TEST_F(Bc7GpuTest, TheDriverDecodesBlocksOfEveryModeAsWeDo) {
    // Random bits under each of the eight mode prefixes, every partition of each mode in turn,
    // and blocks without a mode.
    std::mt19937 random{2024};
    // The seed is fixed, so a failing block number means the same block on each run.
    std::vector<Bc7Block> blocks(Blocks);
    for (std::uint32_t b = 0; b < Blocks; ++b) {
        for (auto& byte : blocks[b]) {
            byte = static_cast<std::uint8_t>(random());
        }
        // Nine kinds take turns: modes 0 to 7, and 8 for a block without a mode. Each kind gets at
        // least 455 blocks, so b / 9 runs through all 64 partition values about seven times.
        const std::uint32_t mode = b % 9;
        if (mode == 8) {
            // A block's mode is the number of zero bits below its lowest set bit. With eight zeros
            // there is no valid mode, and the decoder must still agree with the driver.
            blocks[b][0] = 0;
            continue;
        }
        // The mode prefix, then six bits that hold the partition where the mode has one.
        std::uint32_t head = blocks[b][0] | std::uint32_t{blocks[b][1]} << 8;
        // Clears the prefix and the six bits above it before setting both. Block 10 has mode 1 and
        // partition 1: bits 0 to 7 are cleared, then 2 | 1 << 2 makes the first byte 6. Mode 7
        // needs bits up to 13, hence the two-byte head.
        head &= ~((2u << mode) - 1) & ~(63u << (mode + 1));
        head |= (1u << mode) | (((b / 9) % 64) << (mode + 1));
        blocks[b][0] = static_cast<std::uint8_t>(head);
        blocks[b][1] = static_cast<std::uint8_t>(head >> 8);
    }
    const auto picture = Sample(blocks);
    ASSERT_EQ(picture.size(), Size * Size * 4);
    int mismatches = 0;
    for (std::uint32_t b = 0; b < Blocks; ++b) {
        if (BlockOf(picture, b) != DecodeBc7Block(blocks[b].data())) {
            ADD_FAILURE() << "block " << b << " of mode " << b % 9;
            // Stops at the sixth mismatch, so a broken decoder does not print thousands of
            // failures.
            if (++mismatches > 5) {
                break;
            }
        }
    }
}

TEST_F(Bc7GpuTest, TheEncodersBlocksStayWithinItsErrorOnTheDriver) {
    // Soft gradients with noise and hard-edged shapes: the blocks come out as mode 6 and 7.
    std::mt19937 random{77};
    std::vector<Bc7Block> blocks(Blocks);
    std::vector<Bc7Pixels> sources(Blocks);
    int mode7 = 0;
    for (std::uint32_t b = 0; b < Blocks; ++b) {
        // The source pixels are kept, because the error is measured against them after the driver
        // has decoded the blocks.
        Bc7Pixels& px = sources[b];
        for (int i = 0; i < 16; ++i) {
            const int x = static_cast<int>(b % BlocksPerRow) * 4 + i % 4;
            const int y = static_cast<int>(b / BlocksPerRow) * 4 + i / 4;
            // A disc of radius 20 around pixel (32, 32). Only the blocks that its edge crosses
            // hold two distinct colours.
            const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 400;
            for (int c = 0; c < 4; ++c) {
                // Odd blocks take the disc, even ones the gradient with noise from 0 to 11. Values
                // can pass 255, such as 230 + 2 * 17 = 264 inside the disc, so the clamp below is
                // needed before the cast to a byte.
                int v = (b & 1) != 0 ? (inside ? 230 : 20) + (c * 17)
                                     : x * 3 + y * (c + 1) + static_cast<int>(random() % 12);
                px[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        blocks[b] = EncodeBc7Block(px.data());
        // Mode 7 is seven zero bits and then a one, which fills the first byte exactly, so 0x80
        // identifies it.
        mode7 += blocks[b][0] == 0x80 ? 1 : 0;
    }
    // Without at least one such block the test would pass without trying the partitioned encoding.
    EXPECT_GT(mode7, 0);
    const auto picture = Sample(blocks);
    ASSERT_EQ(picture.size(), Size * Size * 4);
    for (std::uint32_t b = 0; b < Blocks; ++b) {
        const Bc7Pixels sampled = BlockOf(picture, b);
        // The driver and the decoder must agree exactly, so the error measured next holds for
        // both.
        ASSERT_EQ(sampled, DecodeBc7Block(blocks[b].data())) << "block " << b;
        // Sums the squared differences over 16 pixels of 4 channels. The limit is the error of a
        // single fit over all 16 pixels, which the mask 0xFFFF selects, so a block that uses a
        // partition may not come out worse than one without.
        std::uint64_t error = 0;
        for (int i = 0; i < 64; ++i) {
            const int d = sampled[i] - sources[b][i];
            error += static_cast<std::uint64_t>(d * d);
        }
        // The encoder keeps mode 6 unless a partition does better.
        EXPECT_LE(error, FitBc7Subset(sources[b].data(), 0xFFFF, 7, 4).error) << "block " << b;
    }
}

} // namespace
