// The overlay's recorded frame drawn on the GPU the way the renderer will draw it: every list's
// 16-bit indices with each command's vertex offset, clip rectangles as scissors, and the relay's
// images as textures.
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "common/path_util.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/ui/imgui_relay.h"
#include "imgui/notifications.h"
#include "imgui/renderer/imgui_core.h"
#include "sdl_window/imgui_platform.h"
#include "shaders/overlay_frag.h"
#include "shaders/overlay_vert.h"
#include "support/test_support.h"

namespace {

// The scissors in Draw are taken from clip rectangles without scaling, so this must equal the
// overlay's display size. The test's expected sizes also assume it: 1280 / 1920 scales lengths
// given for a 1920 x 1080 screen by two thirds.
constexpr vk::Extent2D Target{1280, 720};
// Four bytes a pixel, which the readback size and the pixel lookup count on. Unorm stores the
// shader's output with no sRGB encoding, so the expected values are plain fractions of 255.
constexpr vk::Format Format = vk::Format::eR8G8B8A8Unorm;

// The push constants, laid out as the overlay's shaders take them: the address sits at byte 16
// after the four floats, 24 bytes in all. No vertex buffer is bound, so the vertices are reached
// only through this address.
struct DrawConstants {
    float scale[2];
    float translate[2];
    std::uint64_t vertices;
};

// A 16 x 16 icon: its left half opaque green, its right half clear.
std::vector<std::uint8_t> HalfGreenIcon() {
    // Zero-filled, so pixels the loop leaves alone have alpha 0. Pixel (3, 2) starts at byte (2 *
    // 16 + 3) * 4 = 140.
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = &pixels[(y * 16 + x) * 4];
            p[1] = 255;
            p[3] = 255;
        }
    }
    std::vector<std::uint8_t> png;
    // The writer may hand over the PNG in pieces, so the callback appends to the vector instead of
    // assigning it. The last argument is the row stride, 64 bytes.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &png, 16, 16, 4, pixels.data(), 16 * 4);
    return png;
}

// Moves a colour image from one layout to the next, the earlier stage's writes made visible.
void Transition(vk::CommandBuffer commands, const vk::DispatchLoaderDynamic& d, vk::Image image,
                vk::PipelineStageFlags2 from_stage, vk::AccessFlags2 from_access,
                vk::PipelineStageFlags2 to_stage, vk::AccessFlags2 to_access,
                vk::ImageLayout from, vk::ImageLayout to) {
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    // Passing eUndefined as the old layout lets the driver discard the image's contents, so use it
    // only before a full overwrite or a clear. The range covers one mip level and one layer, as
    // the images here are created.
    const vk::ImageMemoryBarrier2 barrier{from_stage, from_access, to_stage, to_access,
                                          from,       to,          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED, image, range};
    commands.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, d);
}

// Runs the real overlay on a clock the test moves, then replays its recorded frame on the GPU.
// MakePipeline comes first, since MakeTexture needs its sampler, pool and set layout; Draw then
// needs the pipeline and a set for each texture the frame names. Call Draw once per test: it
// assigns new buffers and a new target to the members that TearDown frees.
class OverlayDrawTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        // A million ticks make a second. The lambda captures this fixture, so TearDown has to
        // replace it before the fixture is gone.
        Frontend::ImGuiPlatform::SetClock([this] { return clock; }, 1'000'000);
        ImGui::CoreDetail::LeaveOutCjkFonts(true);
        ImGui::Core::Initialize(*gpu->window);
    }

    void TearDown() override {
        ImGui::Core::Shutdown();
        // Cleared after the overlay has shut down, so no frame can run without the clock, and
        // before the fixture the lambda points to is destroyed.
        Frontend::ImGuiPlatform::SetClock(nullptr, 0);
        const vk::Device dev = device().device;
        const auto& d = device().dispatch;
        for (auto& [id, image] : images) {
            memory().DestroyImage(image);
        }
        for (Orvane::Buffer* buffer : {&vertices, &indices, &readback}) {
            // The handles are still null when a test stops before Draw, so only buffers that were
            // made are destroyed.
            if (buffer->buffer) {
                memory().Destroy(*buffer);
            }
        }
        Orvane::Pipeline::Destroy(device(), pipeline);
        // Destroying the pool also frees the descriptor sets allocated from it, which is why the
        // sets map has no loop of its own.
        if (pool) {
            dev.destroyDescriptorPool(pool, nullptr, d);
        }
        if (set_layout) {
            dev.destroyDescriptorSetLayout(set_layout, nullptr, d);
        }
        if (sampler) {
            dev.destroySampler(sampler, nullptr, d);
        }
        memory().DestroyImage(target);
        // The base goes last because the calls above still use its device and memory.
        GpuTest::TearDown();
    }

    void Frame(double seconds) {
        // Seconds become ticks, any fraction cut off: 0.6 adds 600,000. The clock moves before
        // NewFrame so that this frame already sees the new time; after Render the result is what
        // LatestFrame returns.
        clock += static_cast<std::uint64_t>(seconds * 1'000'000.0);
        ImGui::Core::NewFrame(false);
        ImGui::Core::Render();
    }

    // Uploads one of the relay's images as a texture, with its descriptor set.
    void MakeTexture(ImTextureID id) {
        const auto texture = Orvane::ImGuiRelay::FindTexture(id);
        // A failed ASSERT leaves only this helper, not the test. The texture's set is stored at
        // the very end, so the caller notices a failure by the number of sets.
        ASSERT_TRUE(texture.has_value());
        using U = vk::ImageUsageFlagBits;
        Orvane::Image image =
            memory().CreateImage(Format, {texture->width, texture->height},
                                 U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eColor, 1,
                                 1, {}, {});
        ASSERT_TRUE(image.image);
        Orvane::Buffer staging = memory().CreateBuffer(
            texture->pixels.size(), vk::BufferUsageFlagBits::eTransferSrc,
            Orvane::Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        std::memcpy(staging.mapped, texture->pixels.data(), texture->pixels.size());
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer commands) {
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            Transition(commands, d, image.image, S::eNone, A::eNone, S::eCopy, A::eTransferWrite,
                       vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
            // Zero row length and image height mean the pixels are tightly packed, matching the
            // single memcpy into the staging buffer.
            const vk::BufferImageCopy copy{0,
                                           0,
                                           0,
                                           {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0},
                                           {texture->width, texture->height, 1}};
            commands.copyBufferToImage(staging.buffer, image.image,
                                       vk::ImageLayout::eTransferDstOptimal, 1, &copy, d);
            Transition(commands, d, image.image, S::eCopy, A::eTransferWrite, S::eFragmentShader,
                       A::eShaderSampledRead, vk::ImageLayout::eTransferDstOptimal,
                       vk::ImageLayout::eShaderReadOnlyOptimal);
        });
        // Freeing the buffer here relies on RunCommands returning only once the GPU has finished.
        // Draw relies on the same when it reads back the picture.
        memory().Destroy(staging);
        const vk::DescriptorSetAllocateInfo allocate{pool, 1, &set_layout};
        vk::DescriptorSet set;
        ASSERT_EQ(device().device.allocateDescriptorSets(&allocate, &set, d),
                  vk::Result::eSuccess);
        const vk::DescriptorImageInfo info{sampler, image.view,
                                           vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::WriteDescriptorSet write{set, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler,
                                           &info};
        device().device.updateDescriptorSets(1, &write, 0, nullptr, d);
        // The image is kept for TearDown to destroy, and the set under the same id for Draw to
        // look up by a command's texture.
        images[id] = image;
        sets[id] = set;
    }

    void MakePipeline() {
        const vk::Device dev = device().device;
        const auto& d = device().dispatch;
        // Nearest filtering takes one texel unblended, so the icon's green and clear halves do not
        // mix where they meet.
        const vk::SamplerCreateInfo sampler_info{{}, vk::Filter::eNearest, vk::Filter::eNearest};
        ASSERT_EQ(dev.createSampler(&sampler_info, nullptr, &sampler, d), vk::Result::eSuccess);
        const vk::DescriptorSetLayoutBinding binding{
            0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eFragment};
        const vk::DescriptorSetLayoutCreateInfo layout_info{{}, 1, &binding};
        ASSERT_EQ(dev.createDescriptorSetLayout(&layout_info, nullptr, &set_layout, d),
                  vk::Result::eSuccess);
        // Each texture takes one set and one sampler descriptor, so the pool serves up to 16
        // textures.
        const vk::DescriptorPoolSize size{vk::DescriptorType::eCombinedImageSampler, 16};
        const vk::DescriptorPoolCreateInfo pool_info{{}, 16, 1, &size};
        ASSERT_EQ(dev.createDescriptorPool(&pool_info, nullptr, &pool, d), vk::Result::eSuccess);
        Orvane::GraphicsPipelineInfo info;
        info.vertex = Shaders::overlay_vert;
        info.fragment = Shaders::overlay_frag;
        info.color_format = Format;
        info.blend = true;
        info.push_size = sizeof(DrawConstants);
        info.set_layouts = {&set_layout, 1};
        pipeline = Orvane::CreateGraphicsPipeline(device(), info);
        ASSERT_TRUE(pipeline.pipeline);
    }

    // Draws the relay's latest frame over black; the picture, RGBA, row by row.
    std::vector<std::uint8_t> Draw(const Orvane::ImGuiRelay::Frame& frame) {
        // All lists share one vertex and one index buffer, so the totals are needed first. The
        // frame must hold some geometry, since Vulkan does not allow buffers of size zero.
        std::size_t vertex_count = 0;
        std::size_t index_count = 0;
        for (const auto& list : frame.lists) {
            vertex_count += list.vertices.size();
            index_count += list.indices.size();
        }
        using B = vk::BufferUsageFlagBits;
        vertices = memory().CreateBuffer(vertex_count * sizeof(ImDrawVert),
                                         B::eStorageBuffer | B::eShaderDeviceAddress,
                                         Orvane::Placement::Upload);
        indices = memory().CreateBuffer(index_count * sizeof(ImDrawIdx), B::eIndexBuffer,
                                        Orvane::Placement::Upload);
        readback = memory().CreateBuffer(std::size_t{Target.width} * Target.height * 4,
                                         B::eTransferDst, Orvane::Placement::Readback);
        using U = vk::ImageUsageFlagBits;
        target = memory().CreateImage(Format, Target, U::eColorAttachment | U::eTransferSrc,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        std::size_t vertex_at = 0;
        std::size_t index_at = 0;
        // Offsets count elements, not bytes: after a first list of 4 vertices the second starts at
        // vertex 4. Indices are copied unchanged and still count from their own list's start; the
        // draw call makes up the difference.
        for (const auto& list : frame.lists) {
            std::memcpy(vertices.mapped + vertex_at * sizeof(ImDrawVert), list.vertices.data(),
                        list.vertices.size() * sizeof(ImDrawVert));
            std::memcpy(indices.mapped + index_at * sizeof(ImDrawIdx), list.indices.data(),
                        list.indices.size() * sizeof(ImDrawIdx));
            vertex_at += list.vertices.size();
            index_at += list.indices.size();
        }
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer commands) {
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            Transition(commands, d, target.image, S::eNone, A::eNone, S::eColorAttachmentOutput,
                       A::eColorAttachmentWrite, vk::ImageLayout::eUndefined,
                       vk::ImageLayout::eColorAttachmentOptimal);
            vk::RenderingAttachmentInfo attachment{target.view,
                                                   vk::ImageLayout::eColorAttachmentOptimal};
            attachment.loadOp = vk::AttachmentLoadOp::eClear;
            attachment.storeOp = vk::AttachmentStoreOp::eStore;
            attachment.clearValue.color = vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}};
            const vk::RenderingInfo rendering{{}, {{0, 0}, Target}, 1, 0, attachment};
            commands.beginRendering(rendering, d);
            commands.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            const vk::Viewport viewport{0, 0, static_cast<float>(Target.width),
                                        static_cast<float>(Target.height), 0, 1};
            commands.setViewport(0, 1, &viewport, d);
            commands.bindIndexBuffer(indices.buffer, 0, vk::IndexType::eUint16, d);
            // Maps display coordinates to Vulkan's -1 to 1, with y downward. At a width of 1280
            // and display_pos 0, x = 640 gives 640 * 2 / 1280 - 1 = 0, the centre, and x = 0 gives
            // -1, the left edge.
            const DrawConstants constants{
                {2.0f / frame.display_size.x, 2.0f / frame.display_size.y},
                {-1.0f - frame.display_pos.x * 2.0f / frame.display_size.x,
                 -1.0f - frame.display_pos.y * 2.0f / frame.display_size.y},
                vertices.address};
            commands.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                                   sizeof(constants), &constants, d);
            std::uint32_t list_vertices = 0;
            std::uint32_t list_indices = 0;
            for (const auto& list : frame.lists) {
                for (const auto& command : list.commands) {
                    const ImVec4 clip = command.clip_rect;
                    // Vulkan forbids negative scissor offsets, so the origin is clamped to 0 and
                    // the size measured from the clamped edge: x from -10 to 50 gives offset 0 and
                    // width 50, not 60. A rectangle that ends before it starts gets size 0 instead
                    // of a wrapped unsigned value.
                    const vk::Rect2D scissor{
                        {std::max(0, static_cast<int>(clip.x)),
                         std::max(0, static_cast<int>(clip.y))},
                        {static_cast<std::uint32_t>(std::max(0.0f, clip.z - std::max(0.0f, clip.x))),
                         static_cast<std::uint32_t>(std::max(0.0f, clip.w - std::max(0.0f, clip.y)))}};
                    commands.setScissor(0, 1, &scissor, d);
                    // The lookup with at throws if the command's texture never went through
                    // MakeTexture.
                    commands.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout,
                                                0, 1, &sets.at(command.texture), 0, nullptr, d);
                    // Vulkan adds the vertex offset to every index: with 100 vertices in earlier
                    // lists and a command offset of 20, index 3 reads vertex 123. This lets 16-bit
                    // indices reach past 65,535.
                    commands.drawIndexed(command.index_count, 1,
                                         list_indices + command.index_offset,
                                         static_cast<std::int32_t>(list_vertices +
                                                                   command.vertex_offset),
                                         0, d);
                }
                // Advanced only after the list's last command, and by whole list sizes, to keep
                // step with the copy loop above.
                list_vertices += static_cast<std::uint32_t>(list.vertices.size());
                list_indices += static_cast<std::uint32_t>(list.indices.size());
            }
            commands.endRendering(d);
            Transition(commands, d, target.image, S::eColorAttachmentOutput,
                       A::eColorAttachmentWrite, S::eCopy, A::eTransferRead,
                       vk::ImageLayout::eColorAttachmentOptimal,
                       vk::ImageLayout::eTransferSrcOptimal);
            const vk::BufferImageCopy copy{0,
                                           0,
                                           0,
                                           {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0},
                                           {Target.width, Target.height, 1}};
            commands.copyImageToBuffer(target.image, vk::ImageLayout::eTransferSrcOptimal,
                                       readback.buffer, 1, &copy, d);
        });
        return {readback.mapped, readback.mapped + readback.size};
    }

    // Microseconds of overlay time. Only Frame moves it, so the slide's progress does not depend
    // on how fast the test runs.
    std::uint64_t clock = 1'000'000;
    Orvane::Pipeline pipeline;
    vk::Sampler sampler;
    vk::DescriptorSetLayout set_layout;
    vk::DescriptorPool pool;
    std::map<ImTextureID, Orvane::Image> images;
    std::map<ImTextureID, vk::DescriptorSet> sets;
    Orvane::Buffer vertices;
    Orvane::Buffer indices;
    Orvane::Buffer readback;
    Orvane::Image target;
};

TEST_F(OverlayDrawTest, ANotificationsBoxAndIconLandOnTheirPixels) {
    // The overlay's first frame counts as a 60th of a second whatever the clock says.
    Frame(0.0);
    vosNotifications::ShowImageNotification("Saved screenshot:\n/tmp/shot.png", 3, HalfGreenIcon(),
                                            true, 10.0f);
    // In place after its half-second slide; the icon is published a frame after it decoded.
    Frame(0.6);
    // Decoding takes real time, so each poll runs another short frame and looks for a command that
    // uses a texture other than the font atlas, which means the icon is being drawn.
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Frame(0.01);
        for (const auto& list : Orvane::ImGuiRelay::LatestFrame().lists) {
            for (const auto& command : list.commands) {
                if (command.texture != ImGui::GetIO().Fonts->TexID) {
                    return true;
                }
            }
        }
        return false;
    }));
    const ImGuiWindow* box = ImGui::FindWindowByName("Notification Window");
    ASSERT_NE(box, nullptr);
    // No frame runs after this copy, so the window position and size read below belong to the
    // picture that is drawn.
    const Orvane::ImGuiRelay::Frame frame = Orvane::ImGuiRelay::LatestFrame();

    MakePipeline();
    for (const auto& list : frame.lists) {
        for (const auto& command : list.commands) {
            // Many commands share a texture; a second upload would overwrite the map entry and
            // lose the first image's handle.
            if (!sets.contains(command.texture)) {
                MakeTexture(command.texture);
            }
        }
    }
    ASSERT_EQ(sets.size(), 2u) << "the font atlas and the icon";
    const std::vector<std::uint8_t> picture = Draw(frame);

    const auto pixel = [&](float x, float y) {
        // Fractions are cut off and nothing checks the range, so points must lie inside the
        // target. Pixel (10.7, 2.0) starts at byte (2 * 1280 + 10) * 4 = 10280.
        const std::size_t at =
            (static_cast<std::size_t>(y) * Target.width + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{picture[at], picture[at + 1], picture[at + 2]};
    };
    const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int c = 0; c < 3; ++c) {
            // Allows 3 steps of 255 in each channel for rounding: the background works out at 0.06
            // * 0.94 * 255 = 14.4, so 11 to 17 pass for 14.
            if (std::abs(got[c] - want[c]) > 3) {
                return false;
            }
        }
        return true;
    };
    const auto show = [](std::array<int, 3> p) {
        return ::testing::PrintToString(std::vector<int>(p.begin(), p.end()));
    };
    // The box: the dark window background (0.06 at 0.94 alpha over black) at its bottom edge,
    // nothing outside it.
    const ImVec2 min = box->Pos;
    const ImVec2 max(box->Pos.x + box->Size.x, box->Pos.y + box->Size.y);
    // The box ends 20 pixels of a 1920-wide screen from the right edge: 1280 - 13.33 = 1266.67
    // here.
    EXPECT_NEAR(max.x, 1280.0f - 20.0f * 1280.0f / 1920.0f, 1.0f);
    const auto inside = pixel((min.x + max.x) / 2, max.y - 3);
    EXPECT_TRUE(near(inside, {14, 14, 14})) << show(inside);
    const auto above = pixel((min.x + max.x) / 2, min.y - 4);
    EXPECT_TRUE(near(above, {0, 0, 0})) << show(above);
    const auto left = pixel(min.x - 4, (min.y + max.y) / 2);
    EXPECT_TRUE(near(left, {0, 0, 0})) << show(left);

    // The icon, 50 pixels of a 1080-line screen, at the window's padding: green on its left
    // half, and through its clear right half the light grey square behind it.
    const float side = 50.0f * 1280.0f / 1920.0f;
    const ImVec2 icon(min.x + ImGui::GetStyle().WindowPadding.x,
                      min.y + ImGui::GetStyle().WindowPadding.y);
    const auto green = pixel(icon.x + side * 0.25f, icon.y + side * 0.5f);
    EXPECT_TRUE(near(green, {0, 255, 0})) << show(green);
    const auto grey = pixel(icon.x + side * 0.75f, icon.y + side * 0.5f);
    EXPECT_TRUE(near(grey, {0xD3, 0xD3, 0xD3})) << show(grey);
    // Text to the right of the icon: some lit pixels in the first line.
    int lit = 0;
    // Scans one pixel row, 8 below the icon's top. The background is about 14, so a red value
    // above 128 has to come from a glyph; the margins keep the icon and the box's right edge out
    // of the count.
    for (float x = icon.x + side + 4; x < max.x - 8; x += 1.0f) {
        const auto p = pixel(x, icon.y + 8);
        lit += p[0] > 128 ? 1 : 0;
    }
    EXPECT_GT(lit, 5);
}

} // namespace
