// The velocity pass on Mesa's software driver: motion vectors read back at set pixels against the
// camera reprojection worked out here, the characters' own motion from the character motion
// image, undrawn frames, and the clip history's growth, retry and retirement.
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"

namespace VelocityFile {

namespace {

using namespace Orvane;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

// The sizes differ so that swapped axes would show, and they keep the depths within 0 to 1: the
// scene's largest is 0.05 + 0.69 + 0.11 = 0.85 at pixel (23, 11), the characters' largest 0.69 at
// (11, 11).
constexpr std::uint32_t Width = 24;
constexpr std::uint32_t Height = 12;
constexpr vk::Extent2D Size{Width, Height};
constexpr std::uint64_t LightRecord = 11'904;
// Offsets in bytes into the slot. The 64-byte matrix at 12,352 ends exactly where the four floats
// at 12,416 begin, and those end at 12,432, inside the 16,384 bytes SetUp allocates.
constexpr std::uint64_t ViewToPrevious = LightRecord + 448;
constexpr std::uint64_t InverseProjection = LightRecord + 512;
// Vertices for one frame. The history holds two frames at 12 bytes a vertex, so the first one
// takes 1,048,576 * 24 = 25,165,824 bytes.
constexpr std::uint32_t FirstCapacity = 1'048'576;

// Column-major, as the shaders read it: a small turn about y, a shift and a perspective-like w.
constexpr std::array<float, 16> Previous{0.98f, 0.0f, -0.19f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                         0.19f, 0.0f, 0.98f, -0.05f, 0.3f, -0.2f, 0.1f, 1.0f};
// x and y scale the screen position, z and w turn a depth into the divisor k in Reprojected. Over
// depths 0 to 1, k runs from 4 down to 1, so it never reaches zero; other values must keep that.
constexpr std::array<float, 4> Ip{0.6f, 0.35f, 1.5f, 2.5f};

struct Vec2 {
    float x;
    float y;
};

// The camera reprojection of depth z at pixel (x, y).
Vec2 Reprojected(std::uint32_t x, std::uint32_t y, float z) {
    // The half samples the pixel's centre: x = 0 gives 1/24 - 1 = -0.9583. The next line flips y,
    // so row 0 is near +1: 1 - 1/12 = 0.9167.
    const double nx = 2.0 * (x + 0.5) / Width - 1.0;
    const double ny = 1.0 - 2.0 * (y + 0.5) / Height;
    // Pixel (0, 0) at depth 0.05 has k = 1.5 * 0.9 + 2.5 = 3.85, which gives the view position
    // (-0.1494, 0.0833, -0.2597). The view looks down negative z, hence the -1 / k.
    const double k = Ip[2] * (1.0 - 2.0 * z) + Ip[3];
    const std::array<double, 4> view{Ip[0] * nx / k, Ip[1] * ny / k, -1.0 / k, 1.0};
    std::array<double, 4> prev{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Column-major: element (r, c) sits at c * 4 + r. Row 3 yields w = 1 + 0.05 / k,
            // between 1.0125 and 1.05 for these inputs, so the divisions below are defined.
            prev[r] += Previous[c * 4 + r] * view[c];
        }
    }
    // Previous position minus current one, in units where the screen is 2 wide. For pixel (0, 0)
    // at depth 0.05 the previous x is 0.1043 / 1.0130 = 0.1029, so the motion is 0.1029 + 0.9583 =
    // 1.061 in x and -1.032 in y.
    return {static_cast<float>(prev[0] / prev[3] - nx), static_cast<float>(prev[1] / prev[3] - ny)};
}

// The depth differs in both directions, so a fetch from a neighbouring pixel gives another
// reprojection instead of passing unnoticed.
float SceneDepth(std::uint32_t x, std::uint32_t y) {
    return 0.05f + 0.03f * static_cast<float>(x) + 0.01f * static_cast<float>(y);
}

// Characters cover the columns 4 to 11 in front of the scene; the left half of them has drawn
// motion (rows 0 to 5 of columns 4 to 7), the rest reads as "no motion drawn".
bool Covered(std::uint32_t x, std::uint32_t) {
    return x >= 4 && x < 12;
}
// Offset, then extent: columns 4 to 7 and rows 0 to 5. The test with motion wanted repeats these
// bounds in its own condition, so both must change together.
constexpr vk::Rect2D Drawn{{4, 0}, {4, 6}};
// Both values are powers of two, which half floats hold exactly.
constexpr Vec2 DrawnMotion{0.25f, -0.125f};

// Greater depths are nearer here, so adding 0.2 puts a character in front, and 0 marks a pixel
// without one. At (10, 3) the scene has 0.38 and the character 0.58, far enough apart to tell
// which depth was reprojected.
float CharacterDepth(std::uint32_t x, std::uint32_t y) {
    return Covered(x, y) ? SceneDepth(x, y) + 0.2f : 0.0f;
}

// Holds the pass's inputs: two depth images and a slot with the camera data. A test calls Begin
// first, then either RecordAndRead, whose buffers it must destroy itself, or the clip history
// functions, which need no recorded frame.
class VelocityTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // TearDown tests the same condition, so the resources below are destroyed only when there
        // is a device they could have been made on.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        using U = vk::ImageUsageFlagBits;
        for (Image* image : {&scene, &characters}) {
            *image = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                          U::eSampled | U::eTransferDst | U::eDepthStencilAttachment,
                                          vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
            ASSERT_TRUE(image->image);
        }
        slot = memory().CreateBuffer(16'384, vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Clears the whole slot, so that fields not set here read as zero. It has to come before
        // the two copies below, which it would otherwise wipe.
        std::memset(slot.mapped, 0, slot.size);
        std::memcpy(slot.mapped + ViewToPrevious, Previous.data(), sizeof(Previous));
        std::memcpy(slot.mapped + InverseProjection, Ip.data(), sizeof(Ip));
        FillDepths();
    }

    void TearDown() override {
        // Both overrides live outside the fixture and would carry over into the next test, so they
        // are reset even when SetUp returned early.
        VelocityDetail::WantMotion(std::nullopt);
        VelocityDetail::LimitBytes(std::nullopt);
        if (gpu != nullptr && gpu->made) {
            memory().DestroyImage(scene);
            memory().DestroyImage(characters);
            memory().Destroy(slot);
        }
        GpuTest::TearDown();
    }

    void FillDepths() {
        // Two tightly packed planes of 24 * 12 floats, 1,152 bytes each: the scene's first, then
        // the characters'. The order must match the image lists below.
        Buffer staging = memory().CreateBuffer(2ull * 4 * Width * Height,
                                               vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        auto* const depths = reinterpret_cast<float*>(staging.mapped);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                depths[y * Width + x] = SceneDepth(x, y);
                depths[Width * Height + y * Width + x] = CharacterDepth(x, y);
            }
        }
        // The copies must have finished by the time RunCommands returns, since the staging buffer
        // is destroyed right after it.
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto depth = vk::ImageAspectFlagBits::eDepth;
            for (const vk::Image image : {scene.image, characters.image}) {
                ImageBarrier(device(), cmd, image, Use::Undefined(), Use::CopyTarget, depth);
            }
            std::uint64_t offset = 0;
            for (const vk::Image image : {scene.image, characters.image}) {
                const vk::BufferImageCopy region{
                    offset, 0, 0, {depth, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
                cmd.copyBufferToImage(staging.buffer, image, L::eTransferDstOptimal, region,
                                      device().dispatch);
                // Steps to the characters' plane, 1,152 bytes in.
                offset += 4ull * Width * Height;
                ImageBarrier(device(), cmd, image, Use::CopyTarget,
                             ImageUse{L::eDepthStencilReadOnlyOptimal, S::eComputeShader,
                                      A::eShaderSampledRead},
                             depth);
            }
        });
        memory().Destroy(staging);
    }

    // Starts the pass with or without motion wanted and sizes it.
    void Begin(bool motion) {
        // The wish has to be set before Start, and Start has to succeed before Resize is given the
        // two depth views.
        VelocityDetail::WantMotion(motion);
        ASSERT_TRUE(Velocity::Start(device(), memory())) << Logged();
        ASSERT_TRUE(Velocity::Resize(Size, scene.view, characters.view)) << Logged();
    }

    // What the render thread does before the pass: the character motion image cleared to "no
    // motion drawn" and the drawn rectangle's motion put into it.
    void DrawCharacterMotion(vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        const auto color = vk::ImageAspectFlagBits::eColor;
        // The undefined old layout drops whatever the image held, which is fine because the first
        // clear below covers all of it.
        ImageBarrier(device(), cmd, Velocity::HistoryImage(), Use::Undefined(), Use::ColorWrite,
                     color);
        // Nothing is drawn: the clear on load writes the value, and the render area confines it to
        // the rectangle given.
        const auto render = [&](vk::Rect2D area, Vec2 value) {
            const vk::RenderingAttachmentInfo attachment{
                Velocity::HistoryView(),
                L::eColorAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{value.x, value.y, 0.0f, 0.0f}}};
            cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, attachment}, d);
            cmd.endRendering(d);
            // The two clears overlap. Without this barrier between the writes, the full clear
            // could land after the rectangle's motion and erase it.
            const vk::MemoryBarrier2 writes{S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                                            S::eColorAttachmentOutput, A::eColorAttachmentWrite};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, writes, {}, {}}, d);
        };
        // 4096 stands for "no motion drawn". It is exact in half floats and far outside real
        // motion, which is around 1 at the top left pixel.
        render(vk::Rect2D{{0, 0}, Size}, {4096.0f, 4096.0f});
        render(Drawn, DrawnMotion);
        ImageBarrier(device(), cmd, Velocity::HistoryImage(), Use::ColorWrite,
                     Use::Sampled(S::eComputeShader), color);
    }

    // Copies an image the pass left in the general layout into a new readback buffer.
    Buffer Read(vk::CommandBuffer cmd, vk::Image image, vk::Extent2D extent,
                std::uint32_t texel_bytes) {
        // Sized for tightly packed rows, matching the zero row length in the copy region. The
        // caller owns the buffer.
        Buffer out = memory().CreateBuffer(std::uint64_t{texel_bytes} * extent.width *
                                               extent.height,
                                           vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        // Covers shader writes and clears alike, because the images are filled by the one or the
        // other depending on whether the frame was drawn.
        const vk::MemoryBarrier2 before{S::eComputeShader | S::eClear,
                                        A::eShaderStorageWrite | A::eTransferWrite, S::eCopy,
                                        A::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}}, device().dispatch);
        const vk::BufferImageCopy region{0,
                                         0,
                                         0,
                                         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0},
                                         {extent.width, extent.height, 1}};
        cmd.copyImageToBuffer(image, L::eGeneral, out.buffer, region, device().dispatch);
        // Makes the copied bytes visible to the CPU, which reads them through the mapping.
        const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        return out;
    }

    // Reads the first two half floats of a texel, assuming rows of Width texels. Pixel (17, 5)
    // with 4 channels starts at (5 * 24 + 17) * 8 = byte 1,096.
    static Vec2 At(const Buffer& buffer, std::uint32_t x, std::uint32_t y,
                   std::uint32_t channels) {
        std::array<_Float16, 4> texel{};
        std::memcpy(texel.data(), buffer.mapped + (y * Width + x) * channels * 2, channels * 2);
        return {static_cast<float>(texel[0]), static_cast<float>(texel[1])};
    }

    static void ExpectNear(Vec2 got, Vec2 want, const std::string& what) {
        // A relative part for half-float rounding, whose step between 1 and 2 is about 0.001, plus
        // a fixed part so that an expected zero still has room: 0.001 at 0, about 0.0031 at 1.061.
        const auto tolerance = [](float v) { return 2e-3f * std::abs(v) + 1e-3f; };
        EXPECT_NEAR(got.x, want.x, tolerance(want.x)) << what;
        EXPECT_NEAR(got.y, want.y, tolerance(want.y)) << what;
    }

    // Records the pass and reads back the velocity and upscaler motion images.
    std::array<Buffer, 2> RecordAndRead(bool drawn, bool character_motion) {
        std::array<Buffer, 2> out;
        const std::array<vk::Extent2D, 3> extents = VelocityDetail::Extents();
        RunCommands([&](vk::CommandBuffer cmd) {
            // The character motion has to be in its image, and the image ready for sampling,
            // before the pass is recorded.
            if (character_motion) {
                DrawCharacterMotion(cmd);
            }
            Velocity::Record(cmd, drawn, slot.address);
            // 8 bytes are four half floats and 4 bytes are two, which is why At is called with 4
            // channels for the first buffer and 2 for the second.
            out[0] = Read(cmd, VelocityDetail::VelocityImage(), extents[0], 8);
            out[1] = Read(cmd, Velocity::MotionImage(), extents[1], 4);
        });
        return out;
    }

    Image scene{};
    Image characters{};
    Buffer slot{};
};

struct Pixel {
    std::uint32_t x;
    std::uint32_t y;
    const char* what;
};
// The two corners catch a flipped axis. The last three are all covered by characters, but only (5,
// 2) lies inside the drawn rectangle: (10, 3) is to its right and (6, 9) below it.
constexpr std::array<Pixel, 6> Pixels{{{0, 0, "top left scene"},
                                       {23, 11, "bottom right scene"},
                                       {17, 5, "scene"},
                                       {5, 2, "character with drawn motion"},
                                       {10, 3, "character without drawn motion"},
                                       {6, 9, "character below the drawn motion"}}};

TEST_F(VelocityTest, WithoutMotionWantedTheSceneIsReprojectedAndTheOtherImagesAreOnePixel) {
    Begin(false);
    EXPECT_FALSE(Velocity::Mode());
    EXPECT_EQ(Velocity::HistoryCapacity(), 0xFFFFFFFFu);
    // The same count makes the history grow when motion is wanted; here it is refused and both
    // offsets stay 0.
    EXPECT_FALSE(Velocity::GrowClipHistory(786'432, 1));
    EXPECT_EQ(Velocity::HistoryOffset(0), 0u);
    EXPECT_EQ(Velocity::HistoryOffset(1), 0u);
    const std::array<vk::Extent2D, 3> extents = VelocityDetail::Extents();
    EXPECT_EQ(extents[0], Size);
    EXPECT_EQ(extents[1], (vk::Extent2D{1, 1}));
    EXPECT_EQ(extents[2], (vk::Extent2D{1, 1}));
    // The one-pixel images still have views, so there is something valid to bind.
    EXPECT_NE(Velocity::MotionView(), vk::ImageView{});
    EXPECT_NE(Velocity::MotionViewAlt(), vk::ImageView{});

    // The character motion image is left alone in this mode. Only the first buffer is compared,
    // since the second holds a single texel.
    const std::array<Buffer, 2> read = RecordAndRead(true, false);
    for (const Pixel& p : Pixels) {
        const Vec2 want = Covered(p.x, p.y) ? Vec2{0.0f, 0.0f}
                                            : Reprojected(p.x, p.y, SceneDepth(p.x, p.y));
        ExpectNear(At(read[0], p.x, p.y, 4), want, p.what);
    }
    for (Buffer buffer : read) {
        memory().Destroy(buffer);
    }
}

TEST_F(VelocityTest, WithMotionWantedCharactersTakeTheirDrawnMotionOrTheirDepthsReprojection) {
    Begin(true);
    ASSERT_TRUE(Velocity::Mode()) << "lavapipe's vertex shaders can store";
    EXPECT_EQ(Velocity::HistoryCapacity(), FirstCapacity);
    EXPECT_EQ(VelocityDetail::HistoryBytes(), std::uint64_t{FirstCapacity} * 24);
    for (const vk::Extent2D extent : VelocityDetail::Extents()) {
        EXPECT_EQ(extent, Size);
    }

    const std::array<Buffer, 2> read = RecordAndRead(true, true);
    for (const Pixel& p : Pixels) {
        const bool covered = Covered(p.x, p.y);
        const bool drawn = p.x >= 4 && p.x < 8 && p.y < 6;
        const Vec2 scene_motion = Reprojected(p.x, p.y, SceneDepth(p.x, p.y));
        // The velocity image stays zero under characters even where motion was drawn; only the
        // upscaler's image takes their motion.
        ExpectNear(At(read[0], p.x, p.y, 4), covered ? Vec2{0.0f, 0.0f} : scene_motion,
                   std::string{"velocity, "} + p.what);
        const Vec2 upscaler = !covered ? scene_motion
                              : drawn  ? DrawnMotion
                                       : Reprojected(p.x, p.y, CharacterDepth(p.x, p.y));
        ExpectNear(At(read[1], p.x, p.y, 2), upscaler, std::string{"upscaler motion, "} + p.what);
    }
    for (Buffer buffer : read) {
        memory().Destroy(buffer);
    }
}

TEST_F(VelocityTest, AnUndrawnFrameLeavesBothMotionImagesZero) {
    Begin(true);
    // A drawn frame first, so the zeros come from the clear.
    for (Buffer buffer : RecordAndRead(true, true)) {
        memory().Destroy(buffer);
    }
    // Neither drawn nor given new character motion. Without a clear, the previous frame's values
    // would still be there, about 1.06 in x at the top left.
    const std::array<Buffer, 2> read = RecordAndRead(false, false);
    for (const Pixel& p : Pixels) {
        ExpectNear(At(read[0], p.x, p.y, 4), {0.0f, 0.0f}, p.what);
        ExpectNear(At(read[1], p.x, p.y, 2), {0.0f, 0.0f}, p.what);
    }
    for (Buffer buffer : read) {
        memory().Destroy(buffer);
    }
}

TEST_F(VelocityTest, TheClipHistoryDoublesWhenFourThirdsOfTheVerticesReachItsCapacity) {
    Begin(true);
    struct Case {
        std::uint32_t vertices;
        std::uint32_t capacity;
    };
    // 786,431 need 1,048,574: no growth; 786,432 need 1,048,576, which is not below it.
    for (const Case c : {Case{0, FirstCapacity}, Case{786'431, FirstCapacity},
                         Case{786'432, 2 * FirstCapacity}, Case{1'572'863, 2 * FirstCapacity},
                         Case{1'572'864, 4 * FirstCapacity}}) {
        const std::uint32_t before = Velocity::HistoryCapacity();
        // Capacity carries over from case to case, so the cases must run in ascending order, and
        // growth is expected exactly when the capacity differs from the one before. At the doubled
        // size, 1,572,864 vertices need 2,097,152 and trigger the next doubling.
        EXPECT_EQ(Velocity::GrowClipHistory(c.vertices, 10), c.capacity != before) << c.vertices;
        EXPECT_EQ(Velocity::HistoryCapacity(), c.capacity) << c.vertices;
        EXPECT_EQ(VelocityDetail::HistoryBytes(), std::uint64_t{c.capacity} * 24) << c.vertices;
        // Even frames write the first half, odd ones the second.
        EXPECT_EQ(Velocity::HistoryOffset(7) - Velocity::HistoryOffset(6),
                  std::uint64_t{c.capacity} * 12);
        // The offset depends on the frame's parity alone, not on its number.
        EXPECT_EQ(Velocity::HistoryOffset(6), Velocity::HistoryOffset(0));
    }
    EXPECT_TRUE(LoggedContains("Orvane: the clip history grew to 2097152 vertices a frame"));
    EXPECT_TRUE(LoggedContains("Orvane: the clip history grew to 4194304 vertices a frame"));
}

TEST_F(VelocityTest, ReplacedHistoriesAreFreedOnceTheFrameAfterTheirReplacementFinished) {
    Begin(true);
    ASSERT_TRUE(Velocity::GrowClipHistory(786'432, 20));
    ASSERT_TRUE(Velocity::GrowClipHistory(1'572'864, 30));
    // Each entry is the frame number passed to the growth that replaced the history.
    EXPECT_EQ(VelocityDetail::RetiredFrames(), (std::vector<std::uint64_t>{20, 30}));
    Velocity::Retire(18);
    EXPECT_EQ(VelocityDetail::RetiredFrames(), (std::vector<std::uint64_t>{20, 30}));
    // An entry goes once Retire is given its number less one: 18 still keeps the history marked
    // 20, 19 frees it, and the one marked 30 stays until 29.
    Velocity::Retire(19);
    EXPECT_EQ(VelocityDetail::RetiredFrames(), (std::vector<std::uint64_t>{30}));
    Velocity::Retire(29);
    EXPECT_TRUE(VelocityDetail::RetiredFrames().empty());
}

TEST_F(VelocityTest, AFailedGrowthKeepsTheOldHistoryAndWaitsSixHundredFrames) {
    Begin(true);
    // Kept to show that the buffer itself is unchanged after the failure, not just its reported
    // capacity.
    const std::uint64_t first = Velocity::HistoryOffset(0);
    // Room for the first history only: the growth fails like an allocation would.
    VelocityDetail::LimitBytes(std::uint64_t{FirstCapacity} * 24);
    // Doubling would need 50,331,648 bytes against a limit of 25,165,824. The failure at frame 100
    // starts the wait.
    EXPECT_FALSE(Velocity::GrowClipHistory(786'432, 100));
    EXPECT_EQ(Velocity::HistoryCapacity(), FirstCapacity);
    EXPECT_EQ(Velocity::HistoryOffset(0), first);
    EXPECT_TRUE(VelocityDetail::RetiredFrames().empty());
    VelocityDetail::LimitBytes(std::nullopt);
    // The limit is already lifted, so only the wait can refuse this: 699 is one frame short of 100
    // + 600.
    EXPECT_FALSE(Velocity::GrowClipHistory(786'432, 699));
    EXPECT_EQ(Velocity::HistoryCapacity(), FirstCapacity);
    EXPECT_TRUE(Velocity::GrowClipHistory(786'432, 700));
    EXPECT_EQ(Velocity::HistoryCapacity(), 2 * FirstCapacity);
}

TEST_F(VelocityTest, AGrowthBeyondWhatTheDeviceAddressesIsRefused) {
    Begin(true);
    // Every vertex there is doubles the capacity to 2^31, whose 51,539,607,552 bytes wrap to
    // nothing in 32 bits.
    EXPECT_FALSE(Velocity::GrowClipHistory(0xFFFFFFFFu, 5));
    // A size computed in 32 bits would come out as 0, because 51,539,607,552 is 12 * 2^32, and
    // could pass a limit check. The unchanged capacity and the full number in the log rule that
    // out.
    EXPECT_EQ(Velocity::HistoryCapacity(), FirstCapacity);
    EXPECT_EQ(VelocityDetail::HistoryBytes(), std::uint64_t{FirstCapacity} * 24);
    EXPECT_TRUE(LoggedContains("would take 51539607552 bytes")) << Logged();
    // The refusal at frame 5 starts the same wait, so 604 is still too early and 605 is the first
    // frame to try again.
    EXPECT_FALSE(Velocity::GrowClipHistory(786'432, 604)) << "refused like a failed allocation";
    EXPECT_TRUE(Velocity::GrowClipHistory(786'432, 605));
}

} // namespace

} // namespace VelocityFile
