// The metaballs on Mesa's software driver: blobs drawn from a packet written into a slot buffer
// as the capture lays it out, what a frame without blobs or with counts beyond its room records,
// and the two-axis smoothing of the surface normal where blobs were drawn.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/metaballs.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/textures/textures.h"

namespace MetaballsFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;

// The surface size as an extent for Vulkan calls; the two numbers below repeat it for loops and
// byte counts, so all three must change together. At 32 by 16 the quads' edges fall exactly on
// pixel borders, which lets the tests expect exact pixel blocks.
constexpr vk::Extent2D Size{32, 16};
constexpr std::uint32_t Width = 32;
constexpr std::uint32_t Height = 16;
// Byte offsets into Scene::Header of the blob count and of the static and skinned draw counts,
// written through SetHeader.
constexpr std::size_t BlobCount = 644;
constexpr std::size_t StaticDraws = 648;
constexpr std::size_t SkinnedDraws = 652;
// Stored as room[20] in SetUp. The tests rely on it as the stride between the two command lists
// and as the number in the expected warning.
constexpr std::uint32_t BlobRoom = 5;
// Twelve bytes of position followed by four of packed normal.
constexpr std::uint32_t VertexBytes = 16;

struct Vec2 {
    float x;
    float y;
};
struct Vec3 {
    float x;
    float y;
    float z;
};

// An unsigned float of 5 exponent bits, for values in [2^-14, 2).
std::uint32_t SmallFloat(float v, std::uint32_t mantissa_bits) {
    int exponent = 0;
    const float m = std::frexp(v, &exponent); // v = m 2^exponent, m in [0.5, 1)
    // frexp gives m in [0.5, 1), so 2m - 1 is the fraction behind the implicit leading 1.
    const auto mantissa = static_cast<std::uint32_t>(
        std::lround((2.0f * m - 1.0f) * static_cast<float>(1u << mantissa_bits)));
    // The exponent drops by one because the leading 1 is now 2m, and is stored with a bias of 15.
    // For 0.75 with 6 mantissa bits: m = 0.75 and exponent 0 give mantissa 32 and exponent field
    // 14, so 14 * 64 + 32 = 928, which reads back as 2^-1 * 1.5.
    return (static_cast<std::uint32_t>(exponent - 1 + 15) << mantissa_bits) | mantissa;
}

// A normal in the packed 11-11-10 layout, stored as (n + 1) / 2.
std::uint32_t PackNormal(Vec3 n) {
    // x takes bits 0 to 10, y bits 11 to 21 and z, with one mantissa bit less, bits 22 to 31. The
    // mesh's components lie between -0.5 and 0.75, so the stored values lie between 0.25 and
    // 0.875, inside SmallFloat's range, and each of them packs without rounding.
    return SmallFloat((n.x + 1) / 2, 6) | (SmallFloat((n.y + 1) / 2, 6) << 11) |
           (SmallFloat((n.z + 1) / 2, 5) << 22);
}

// Passes a value through half precision and back, so that the host filter loses the same bits
// between its two passes as a 16-bit float texel would.
float Round16(float v) {
    return static_cast<float>(static_cast<_Float16>(v));
}

// Keeps the direction of x and y and gives it the length sqrt((1 - z) / 2): 0 for a normal along
// +z, growing as z falls. The floor of 0.001 avoids a division by zero when x and y vanish, and
// abs keeps the root real if rounding pushes z slightly above 1. Expects a unit vector.
Vec2 Encode(Vec3 n) {
    const float l = std::max(std::sqrt(n.x * n.x + n.y * n.y), 0.001f);
    const float s = std::sqrt(std::abs(0.5f - 0.5f * n.z));
    return {n.x / l * s, n.y / l * s};
}

Vec3 Decode(Vec2 e) {
    const float ee = e.x * e.x + e.y * e.y;
    const float r = std::sqrt(std::max(1.0f - ee, 0.0f));
    return {2 * e.x * r, 2 * e.y * r, 1 - 2 * ee};
}

// Divides by the length, so the vector must not be zero.
Vec3 Normalized(Vec3 v) {
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// The byte an sRGB target stores for a linear value in 0 to 1: a straight line near black, a power
// curve above it. Linear 0.2 becomes 0.4845 and so 124.
std::uint8_t SrgbByte(float linear) {
    const float s = linear <= 0.0031308f ? 12.92f * linear
                                         : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(s * 255.0f));
}

// A blob's record: identity matrices (vertices are given in clip space), its pixel block and its
// mesh.
struct Blob {
    // Linear colour. The fourth value does not reach the target: drawn pixels are expected to hold
    // alpha 0 there even though the tests give 1.
    std::array<float, 4> albedo;
    // Written to the four channels of the material target, as bytes of value * 255.
    std::array<float, 4> surface;
    // Compared with a noise per pixel: at 1 the whole quad is drawn, at 0 nearly all of it is left
    // out.
    float alpha;
};

// Holds the render targets, the slot buffer and the mesh, made anew for each test. A test fills
// records and commands in the slot, sets the counts in the header, then records Prepare,
// RecordBlobs and EndSurfaces in that order, followed by Smooth or Read, which both take surfaces
// that are already shader-readable.
class MetaballsTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device there is nothing to create; TearDown makes the same check before it
        // destroys anything.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // Starts the texture set only if none exists yet, so one that is already there is used
        // again.
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        // The capacity is set before Meshes::Start. The index buffer has to exist before MakeMesh,
        // which copies its six indices to the front of it.
        Meshes::SetIndexCapacityForTests(1u << 16);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        // The depth format given here must match that of the depth image created below.
        ASSERT_TRUE(Metaballs::Start(device(), memory(), vk::Format::eD32Sfloat));
        using U = vk::ImageUsageFlagBits;
        // Attachment for the blob draws, sampled for the smoothing, transfer source for Read and
        // transfer destination for the clears and the uploaded normals.
        const auto usage =
            U::eColorAttachment | U::eSampled | U::eTransferSrc | U::eTransferDst;
        const auto color = vk::ImageAspectFlagBits::eColor;
        albedo = memory().CreateImage(vk::Format::eR8G8B8A8Srgb, Size, usage, color, 1, 1, {}, {});
        normal = memory().CreateImage(vk::Format::eR16G16Sfloat, Size, usage, color, 1, 1, {}, {});
        material =
            memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Size, usage, color, 1, 1, {}, {});
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                     U::eDepthStencilAttachment | U::eTransferDst,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(albedo.image && normal.image && material.image && depth.image);
        // Needs the view of the normal image, so it comes after the images are created.
        ASSERT_TRUE(Metaballs::Resize(Size, normal.view));

        // Room for 3 effects, 2 water entries and 5 blobs. The entries ahead of the blobs are not
        // zero, so a wrong offset to the blob records shows up.
        room[18] = 3;
        room[19] = 2;
        room[20] = BlobRoom;
        header.room = room;
        slot_size = SceneRing::RoomBytes(room);
        slot = memory().CreateBuffer(slot_size,
                                     vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eStorageBuffer |
                                         vk::BufferUsageFlagBits::eTransferSrc,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // A command left at zero has an index count of 0 and draws nothing, so a test may claim
        // more draws than it has written commands for.
        std::memset(slot.mapped, 0, slot_size);
        MakeMesh();
        // Drops counts left over from earlier work, so that a test's first TakeRecorded returns
        // only its own.
        MetaballsDetail::TakeRecorded();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // staging_normals is not destroyed here; the test that fills normal_pattern does that
            // itself once its commands have run.
            for (Image* image : {&albedo, &normal, &material, &depth}) {
                memory().DestroyImage(*image);
            }
            memory().Destroy(slot);
            memory().Destroy(vertices);
            memory().Destroy(skin);
            memory().Destroy(palette);
        }
        GpuTest::TearDown();
    }

    // Two quads of four vertices over clip x -0.75 to -0.25 and y -0.5 to 0.5 (pixels 4 to 11,
    // rows 4 to 11), normals tilted differently at each corner; indices 0 to 5 make the quad.
    // The skinned blobs' only bone moves them by 1 in x (pixels 20 to 27).
    void MakeMesh() {
        // Clip x -0.75 is pixel (1 - 0.75) / 2 * 32 = 4 and -0.25 is pixel 12, the first one
        // outside. In y the range is symmetric, so rows 4 to 11 are covered whichever way y
        // points. The depth is 0, equal to the cleared depth, so a depth test that rejects equal
        // values would leave the quads out.
        const std::array<std::array<float, 2>, 4> corners{
            {{-0.75f, -0.5f}, {-0.25f, -0.5f}, {-0.75f, 0.5f}, {-0.25f, 0.5f}}};
        // These are not of unit length; a test that compares with one of them has to normalize it
        // first.
        const std::array<Vec3, 4> normals{Vec3{0.5f, 0.0f, 0.5f}, Vec3{-0.5f, 0.25f, 0.75f},
                                          Vec3{0.0f, 0.5f, 0.5f}, Vec3{0.25f, -0.5f, 0.5f}};
        vertices = memory().CreateBuffer(4 * VertexBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        // Per vertex four half-float weights followed by four 16-bit bone indices, 8 bytes each.
        skin = memory().CreateBuffer(4 * 16, vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        // Two bones of three rows with four floats each, 48 bytes per bone.
        palette = memory().CreateBuffer(2 * 48, vk::BufferUsageFlagBits::eStorageBuffer,
                                        Placement::Upload);
        ASSERT_TRUE(vertices.mapped && skin.mapped && palette.mapped);
        for (std::uint32_t v = 0; v < 4; ++v) {
            const std::array<float, 3> position{corners[v][0], corners[v][1], 0.0f};
            std::memcpy(vertices.mapped + v * VertexBytes, position.data(), 12);
            const std::uint32_t packed = PackNormal(normals[v]);
            std::memcpy(vertices.mapped + v * VertexBytes + 12, &packed, 4);
            // Weight 1 on bone 1, nothing on the others (bone 0 would move the blob away).
            const std::array<_Float16, 4> weights{1, 0, 0, 0};
            const std::array<std::int16_t, 4> bones{1, 0, 0, 0};
            std::memcpy(skin.mapped + v * 16, weights.data(), 8);
            std::memcpy(skin.mapped + v * 16 + 8, bones.data(), 8);
        }
        // The fourth value of a row is the translation. Bone 0 shifts by 5 on each axis, far
        // outside the clip volume, so a wrong bone index makes the blob vanish. Bone 1 shifts by 1
        // in x, half the clip width or 16 pixels, which takes pixels 4 to 11 to 20 to 27.
        const std::array<float, 24> rows{1, 0, 0, 5, 0, 1, 0, 5, 0, 0, 1, 5,
                                         1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(palette.mapped, rows.data(), sizeof(rows));

        Buffer staging = memory().CreateBuffer(12, vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        // Two triangles that share the edge from vertex 1 to vertex 2. They land at the start of
        // the shared index buffer, which is why PutCommand can use first index 0.
        const std::array<std::uint16_t, 6> indices{0, 1, 2, 2, 1, 3};
        std::memcpy(staging.mapped, indices.data(), sizeof(indices));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, 12},
                           device().dispatch);
        });
        // The copy reads this buffer, so it is destroyed only after RunCommands has returned.
        memory().Destroy(staging);
    }

    // Writes a value at a byte offset in the slot. A write past the end fails the test and is
    // skipped, but the assertion leaves only this function and the caller goes on.
    template <typename T>
    void Put(std::uint64_t at, const T& value) {
        ASSERT_LE(at + sizeof(T), slot_size);
        std::memcpy(slot.mapped + at, &value, sizeof(T));
    }

    // Changes the header on the host, which is handed to Record and Smooth directly; the slot's
    // bytes stay as they are. The offset is in bytes.
    void SetHeader(std::size_t offset, std::uint32_t value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, 4);
    }

    // Record `index` of the packet, at the blob records' place.
    void PutBlob(std::uint32_t index, const Blob& blob, bool skinned) {
        // Records are 512 bytes apart; the offsets below are relative to the start of one record.
        const std::uint64_t at = MetaballsDetail::PlacesOf(room).records + 512ull * index;
        std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Put(at, identity);
        Put(at + 64, identity);
        Put(at + 384, blob.albedo);
        Put(at + 400, blob.surface);
        Put(at + 416, blob.alpha);
        Put(at + 432, vertices.address);
        // A static blob has zero for both the skin and the palette address.
        Put(at + 440, skinned ? skin.address : 0);
        Put(at + 448, skinned ? palette.address : 0);
        // The vertex stride sits in the low 16 bits and a value that differs for skinned blobs in
        // the high ones: 16 for a static blob, 2 * 65536 + 16 = 131088 for a skinned one.
        Put<std::uint32_t>(at + 456, VertexBytes | ((skinned ? 2u : 0u) << 16));
        Put<std::uint32_t>(at + 460, 0);            // position: three floats at 0
        Put<std::uint32_t>(at + 472, 12 | 1u << 8); // normal: packed at 12
    }

    // Command `n` of the static (list 0) or skinned (list 1) commands.
    void PutCommand(std::uint32_t list, std::uint32_t n, std::uint32_t record) {
        // A command is five 32-bit values, 20 bytes. The skinned list starts behind the whole room
        // of the static list, however many static commands are in use: list 1, command 0 lies 5 *
        // 20 = 100 bytes after the first command.
        const std::uint64_t at =
            MetaballsDetail::PlacesOf(room).commands + 20ull * (list * BlobRoom + n);
        // Six indices, one instance, first index and vertex offset 0. The record number goes in as
        // the first instance, which is how a draw is tied to its blob record.
        Put(at, Command{6, 1, 0, 0, record});
    }

    // Surfaces cleared to known values, the depth to the far plane, all as attachments.
    void Prepare(vk::CommandBuffer cmd) {
        const auto& d = device().dispatch;
        const vk::ImageSubresourceRange colour{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // The clear values are recognisable afterwards: 0.125 and -0.25 are exact in half
        // precision and can be compared for equality, while the albedo is given in linear terms
        // and reads back as sRGB bytes.
        for (auto [image, value] : {std::pair{&albedo, std::array<float, 4>{0.2f, 0.4f, 0.6f, 1}},
                                    std::pair{&normal, std::array<float, 4>{0.125f, -0.25f, 0, 0}},
                                    std::pair{&material, std::array<float, 4>{1, 0, 1, 0}}}) {
            ImageBarrier(device(), cmd, image->image, Use::Undefined(), Use::ClearTarget);
            cmd.clearColorImage(image->image, L::eTransferDstOptimal, vk::ClearColorValue{value},
                                colour, d);
        }
        // Replaces the uniform cleared normal with the pattern, while the image is still in the
        // transfer layout.
        if (!normal_pattern.empty()) {
            UploadNormals(cmd);
        }
        for (Image* image : {&albedo, &normal, &material}) {
            // The source covers all transfers because the last write may be the clear or, for the
            // normals, the copy from the staging buffer.
            ImageBarrier(device(), cmd, image->image,
                         ImageUse{L::eTransferDstOptimal, S::eAllTransfer, A::eTransferWrite},
                         Use::ColorReadWrite);
        }
        ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::ClearTarget,
                     vk::ImageAspectFlagBits::eDepth);
        cmd.clearDepthStencilImage(depth.image, L::eTransferDstOptimal,
                                   vk::ClearDepthStencilValue{0.0f, 0},
                                   vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0,
                                                             1, 0, 1},
                                   d);
        ImageBarrier(device(), cmd, depth.image, Use::ClearTarget, Use::DepthReadWrite,
                     vk::ImageAspectFlagBits::eDepth);
    }

    void UploadNormals(vk::CommandBuffer cmd) {
        // Kept in a member because the copy runs only after this function has returned; the buffer
        // must outlive the submission. Four bytes per texel make 2048 bytes.
        staging_normals = memory().CreateBuffer(4ull * Width * Height,
                                                vk::BufferUsageFlagBits::eTransferSrc,
                                                Placement::Staging);
        // The pattern is in row order and must not have more than Width * Height entries, or the
        // writes would leave the buffer.
        for (std::size_t i = 0; i < normal_pattern.size(); ++i) {
            const std::array<_Float16, 2> e{static_cast<_Float16>(normal_pattern[i].x),
                                            static_cast<_Float16>(normal_pattern[i].y)};
            std::memcpy(staging_normals.mapped + 4 * i, e.data(), 4);
        }
        // After the clear.
        const vk::MemoryBarrier2 cleared{S::eClear, A::eTransferWrite, S::eCopy,
                                         A::eTransferWrite};
        // Clear and copy both write the same image in the same layout, so a plain memory barrier
        // is enough to order them.
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, cleared, {}, {}}, device().dispatch);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        cmd.copyBufferToImage(staging_normals.buffer, normal.image, L::eTransferDstOptimal, region,
                              device().dispatch);
    }

    // The blob draws as the world records them: its rendering ended, attachments loading.
    void RecordBlobs(vk::CommandBuffer cmd, std::size_t attachments = 3,
                     std::uint64_t size = 0, vk::DeviceSize offset = 0) {
        // Loading instead of clearing keeps what Prepare put there, which the tests look for in
        // the pixels without a blob.
        const auto load = [](vk::ImageView view, L layout) {
            return vk::RenderingAttachmentInfo{view, layout, {}, {}, {},
                                               vk::AttachmentLoadOp::eLoad,
                                               vk::AttachmentStoreOp::eStore};
        };
        const std::array<vk::RenderingAttachmentInfo, 3> colours{
            load(albedo.view, L::eColorAttachmentOptimal),
            load(normal.view, L::eColorAttachmentOptimal),
            load(material.view, L::eColorAttachmentOptimal)};
        const auto depth_attachment = load(depth.view, L::eDepthAttachmentOptimal);
        // A size of 0 stands for the whole slot; other sizes let a test claim a shorter buffer
        // than the real one.
        Metaballs::Record(cmd, header, slot.address, slot.buffer, size == 0 ? slot_size : size,
                          offset, depth.image, depth_attachment,
                          std::span{colours}.first(attachments));
    }

    // The surfaces become shader-readable, as at the end of the world's rendering.
    void EndSurfaces(vk::CommandBuffer cmd) {
        // Runs whether or not blobs were drawn, since Prepare has left these images in the colour
        // attachment layout either way.
        for (Image* image : {&albedo, &normal, &material}) {
            ImageBarrier(device(), cmd, image->image, Use::ColorWrite,
                         ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader | S::eCopy,
                                  A::eShaderSampledRead | A::eTransferRead});
        }
    }

    // Copies a shader-readable colour image into a new readback buffer, leaving it readable.
    Buffer Read(vk::CommandBuffer cmd, vk::Image image, std::uint32_t texel_bytes) {
        Buffer out = memory().CreateBuffer(std::uint64_t{texel_bytes} * Width * Height,
                                           vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        // An EXPECT, since an ASSERT returns without a value and cannot be used in a function that
        // returns a buffer. The caller destroys the result and may read it only after the commands
        // have run.
        EXPECT_NE(out.mapped, nullptr);
        // The source names both attachment writes and shader reads, because the images read here
        // have been drawn to, sampled or both.
        ImageBarrier(device(), cmd, image,
                     ImageUse{L::eShaderReadOnlyOptimal,
                              S::eColorAttachmentOutput | S::eFragmentShader,
                              A::eColorAttachmentWrite | A::eShaderSampledRead},
                     Use::CopySource);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, out.buffer, region,
                              device().dispatch);
        ImageBarrier(device(), cmd, image, Use::CopySource, Use::Sampled(S::eFragmentShader));
        // Makes the copied bytes visible to host reads through the mapped pointer once the
        // submission is done.
        const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        return out;
    }

    // Unpacks the two half floats of each texel, in row order, still in encoded form.
    static std::vector<Vec2> Normals(const Buffer& buffer) {
        std::vector<Vec2> out(Width * Height);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::array<_Float16, 2> e;
            std::memcpy(e.data(), buffer.mapped + 4 * i, 4);
            out[i] = {static_cast<float>(e[0]), static_cast<float>(e[1])};
        }
        return out;
    }

    Image albedo{};
    Image normal{};
    Image material{};
    Image depth{};
    Buffer slot{};
    Buffer vertices{};
    Buffer skin{};
    Buffer palette{};
    Buffer staging_normals{};
    std::uint64_t slot_size = 0;
    // Entry 18 counts effects, 19 water and 20 blobs; SetUp copies it into the header, so a later
    // change here alone would not reach Record.
    Scene::Room room{};
    Scene::Header header{};
    // Encoded normals for Prepare to upload, one per pixel. Empty means the uniform clear value
    // stays.
    std::vector<Vec2> normal_pattern;
};

TEST_F(MetaballsTest, PlacesFollowThePacketLayout) {
    // The blob records follow the water commands; the commands follow the records, both lists
    // packed behind each other, before the enemy records.
    const struct {
        // Zeros and odd counts in different places show whether an offset leaves out a term or
        // some padding.
        std::uint32_t effects, water, blobs;
    } cases[] = {{0, 0, 0}, {3, 2, 5}, {1, 1, 1}, {7, 0, 3}, {0, 9, 2}};
    for (const auto& c : cases) {
        Scene::Room r{};
        r[18] = c.effects;
        r[19] = c.water;
        r[20] = c.blobs;
        const auto places = MetaballsDetail::PlacesOf(r);
        const auto arrays = Scene::ArraysOf(r);
        EXPECT_EQ(places.records, arrays.metaballs) << c.effects << " " << c.water;
        EXPECT_EQ(places.commands, arrays.metaball_commands) << c.effects << " " << c.water;
        EXPECT_EQ(places.records % 64, 0u);
        // 40 bytes per blob are one static and one skinned command of 20 bytes each. The end may
        // touch the enemy records but not run into them.
        EXPECT_LE(places.commands + 40ull * c.blobs, arrays.enemies);
    }
}

TEST_F(MetaballsTest, BlobsAreDrawnFromTheirRecordsAndCommands) {
    const Blob red{{1.0f, 0.0f, 0.2140f, 1}, {0.25f, 0.5f, 0.75f, 1.0f}, 1.0f};
    const Blob green{{0.0f, 1.0f, 0.0f, 1}, {1.0f, 0.0f, 0.5f, 0.25f}, 1.0f};
    struct Case {
        const char* what;
        std::uint32_t statics;
        std::uint32_t skinned;
        bool left;
        bool right;
    };
    const std::vector<Case> cases = {{"static only", 1, 0, true, false},
                                     {"skinned only", 0, 1, false, true},
                                     {"both", 1, 1, true, true}};
    for (const Case& c : cases) {
        // Removes the previous case's records and commands.
        std::memset(slot.mapped, 0, slot_size);
        // Records 2 and 4 of five; the static command in list 0, the skinned in list 1 behind it.
        PutBlob(2, red, false);
        PutBlob(4, green, true);
        PutCommand(0, 0, 2);
        PutCommand(1, 0, 4);
        // The count is 2 although records 2 and 4 are used: the record comes from the command and
        // is not limited to the first two.
        SetHeader(BlobCount, 2);
        // Both commands are in the slot in each case, so only the counts decide which list is
        // drawn. In the case with skinned blobs only, the static command must be ignored.
        SetHeader(StaticDraws, c.statics);
        SetHeader(SkinnedDraws, c.skinned);
        Buffer colours, normals, materials, mask;
        RunCommands([&](vk::CommandBuffer cmd) {
            Prepare(cmd);
            RecordBlobs(cmd);
            EndSurfaces(cmd);
            colours = Read(cmd, albedo.image, 4);
            normals = Read(cmd, normal.image, 4);
            materials = Read(cmd, material.image, 4);
            mask = Read(cmd, MetaballsDetail::Mask(), 1);
        });
        const auto recorded = MetaballsDetail::TakeRecorded();
        EXPECT_EQ(recorded.renderings, 1u) << c.what;
        EXPECT_EQ(recorded.draws, c.statics + c.skinned) << c.what;
        const auto decoded = Normals(normals);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                const std::uint32_t i = y * Width + x;
                const bool rows = y >= 4 && y < 12;
                const bool on_left = c.left && rows && x >= 4 && x < 12;
                const bool on_right = c.right && rows && x >= 20 && x < 28;
                const std::string at = std::string(c.what) + " at " + std::to_string(x) + "," +
                                       std::to_string(y);
                // The mask reads 255 where a blob was drawn and 0 elsewhere, including pixels
                // covered in the case before, so it must not carry over between frames.
                ASSERT_EQ(mask.mapped[i], on_left || on_right ? 255 : 0) << at;
                const std::uint8_t* colour = colours.mapped + 4 * i;
                const std::uint8_t* surface = materials.mapped + 4 * i;
                if (!on_left && !on_right) {
                    // Untouched: the cleared values.
                    EXPECT_EQ(colour[0], SrgbByte(0.2f)) << at;
                    EXPECT_EQ(colour[3], 255) << at;
                    EXPECT_EQ(surface[0], 255) << at;
                    EXPECT_EQ(surface[1], 0) << at;
                    EXPECT_EQ(decoded[i].x, 0.125f) << at;
                    EXPECT_EQ(decoded[i].y, -0.25f) << at;
                    continue;
                }
                const Blob& blob = on_left ? red : green;
                for (int k = 0; k < 3; ++k) {
                    // A tolerance of one byte step for rounding: a surface value of 0.25 is 63.75
                    // and may be stored as 63 or 64.
                    EXPECT_NEAR(colour[k], SrgbByte(blob.albedo[k]), 1) << at;
                    EXPECT_NEAR(surface[k], std::lround(blob.surface[k] * 255), 1) << at;
                }
                // Drawn pixels get alpha 0, which sets them apart from the cleared 255.
                EXPECT_EQ(colour[3], 0) << at;
                EXPECT_NEAR(surface[3], std::lround(blob.surface[3] * 255), 1) << at;
                // A unit normal, encoded: |e| <= 1 and it decodes to length 1.
                const Vec3 n = Decode(decoded[i]);
                EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 4e-3f) << at;
            }
        }
        // At the corner of the first vertex its own normal is nearly all there is.
        const std::uint32_t corner = (c.left ? 4 : 20) + 11 * Width;
        // Normalized to (0.707, 0, 0.707), this encodes to about (0.383, 0). The pixel's centre is
        // half a pixel inside the corner, 1/16 of the quad in both directions, so the other
        // vertices contribute a little and the tolerance is wide.
        const Vec2 expected = Encode(Normalized({0.5f, 0.0f, 0.5f}));
        EXPECT_NEAR(decoded[corner].x, expected.x, 0.08f) << c.what;
        EXPECT_NEAR(decoded[corner].y, expected.y, 0.08f) << c.what;
        for (Buffer* b : {&colours, &normals, &materials, &mask}) {
            memory().Destroy(*b);
        }
        memory().Destroy(staging_normals);
    }
}

TEST_F(MetaballsTest, PixelsBelowTheScreenNoiseAreLeftOut) {
    PutBlob(0, Blob{{1, 1, 1, 1}, {1, 1, 1, 1}, 0.0f}, false);
    PutCommand(0, 0, 0);
    SetHeader(BlobCount, 1);
    SetHeader(StaticDraws, 1);
    Buffer mask;
    RunCommands([&](vk::CommandBuffer cmd) {
        Prepare(cmd);
        RecordBlobs(cmd);
        EndSurfaces(cmd);
        mask = Read(cmd, MetaballsDetail::Mask(), 1);
    });
    // Alpha 0 is below the noise of nearly every pixel (the noise is 0 where the quotient in it
    // is a whole number).
    std::uint32_t left_out = 0;
    for (std::uint32_t y = 4; y < 12; ++y) {
        for (std::uint32_t x = 4; x < 12; ++x) {
            left_out += mask.mapped[y * Width + x] == 0 ? 1 : 0;
        }
    }
    // The block has 64 pixels; 40 leaves room for those whose noise is 0.
    EXPECT_GE(left_out, 40u);
    memory().Destroy(mask);
}

TEST_F(MetaballsTest, NothingIsRecordedWithoutBlobsOrWithoutThreeSurfaces) {
    PutBlob(0, Blob{{1, 1, 1, 1}, {1, 1, 1, 1}, 1.0f}, false);
    PutCommand(0, 0, 0);
    // With a valid record, command and draw count in place, only the blob count or the number of
    // surfaces can be what stops the recording.
    SetHeader(StaticDraws, 1);
    const struct {
        const char* what;
        std::uint32_t blobs;
        std::size_t attachments;
    } cases[] = {{"no blobs", 0, 3}, {"two surfaces", 1, 2}, {"four surfaces", 1, 4}};
    for (const auto& c : cases) {
        SetHeader(BlobCount, c.blobs);
        RunCommands([&](vk::CommandBuffer cmd) {
            // RecordBlobs has just three attachments to hand out, so four are passed directly. The
            // colour view also stands in for the depth, which is harmless only because nothing may
            // be recorded.
            if (c.attachments > 3) {
                const vk::RenderingAttachmentInfo any{albedo.view, L::eColorAttachmentOptimal};
                const std::array<vk::RenderingAttachmentInfo, 4> four{any, any, any, any};
                Metaballs::Record(cmd, header, slot.address, slot.buffer, slot_size, 0,
                                  depth.image, any, four);
            } else {
                RecordBlobs(cmd, c.attachments);
            }
            // Smooth must do nothing as well, even where the header counts one blob, because no
            // blob was recorded before it.
            Metaballs::Smooth(cmd, header, normal.image, normal.view);
        });
        const auto recorded = MetaballsDetail::TakeRecorded();
        EXPECT_EQ(recorded.renderings, 0u) << c.what;
        EXPECT_EQ(recorded.draws, 0u) << c.what;
        EXPECT_EQ(recorded.filters, 0u) << c.what;
    }
}

TEST_F(MetaballsTest, CountsBeyondTheRoomOrTheSlotDrawNothingAndWarnOnce) {
    PutBlob(0, Blob{{1, 1, 1, 1}, {1, 1, 1, 1}, 1.0f}, false);
    PutCommand(0, 0, 0);
    // The first byte behind both command lists, 40 * 5 = 200 bytes after their start, and so the
    // smallest slot that holds the blobs' data.
    const std::uint64_t end = MetaballsDetail::PlacesOf(room).commands + 40ull * BlobRoom;
    const struct {
        const char* what;
        std::uint32_t blobs, statics, skinned;
        // Slot size claimed to Record, with 0 for the real one. A size of exactly end is accepted
        // and end - 1 is refused.
        std::uint64_t size;
        // Start of the packet within the slot. At offset 64 the commands end at end + 64, one byte
        // more than the claimed end + 63. An offset of slot_size + 1 would make size minus offset
        // wrap to a huge unsigned number, so it has to be caught by comparison.
        vk::DeviceSize offset;
        bool drawn;
    } cases[] = {
        {"counts at the room", BlobRoom, 1, BlobRoom, end, 0, true},
        {"blobs over the room by one", BlobRoom + 1, 1, 0, 0, 0, false},
        {"static draws over the room by one", 1, BlobRoom + 1, 0, 0, 0, false},
        {"skinned draws over the room by one", 1, 1, BlobRoom + 1, 0, 0, false},
        {"the slot a byte short of the commands", 1, 1, 0, end - 1, 0, false},
        {"the packet a byte further than the slot holds", 1, 1, 0, end + 63, 64, false},
        {"the packet past the slot", 1, 1, 0, 0, slot_size + 1, false},
    };
    for (const auto& c : cases) {
        SetHeader(BlobCount, c.blobs);
        SetHeader(StaticDraws, c.statics);
        SetHeader(SkinnedDraws, c.skinned);
        RunCommands([&](vk::CommandBuffer cmd) {
            Prepare(cmd);
            RecordBlobs(cmd, 3, c.size, c.offset);
            EndSurfaces(cmd);
            Metaballs::Smooth(cmd, header, normal.image, normal.view);
        });
        const auto recorded = MetaballsDetail::TakeRecorded();
        EXPECT_EQ(recorded.renderings, c.drawn ? 1u : 0u) << c.what;
        // One filter per axis when blobs were drawn; a refused packet must leave the smoothing out
        // too.
        EXPECT_EQ(recorded.filters, c.drawn ? 2u : 0u) << c.what;
    }
    const std::string logged = Logged();
    const std::string line = "more than its room of 5";
    const auto first = logged.find(line);
    ASSERT_NE(first, std::string::npos) << logged;
    // Three cases go beyond the room, yet the line may appear only once, and with the numbers of
    // the first of them, 6 blobs.
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
    EXPECT_TRUE(LoggedContains("the packet claims 6 metaballs")) << logged;
}

TEST_F(MetaballsTest, FilterChangesOnlyBlobPixelsAndReadsTheCopyInItsSecondPass) {
    normal_pattern.resize(Width * Height);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            // Varies along both axes, so that each pass changes the normals. Each component stays
            // within 0.3, which keeps |e| below 0.43 and the decoding valid.
            normal_pattern[y * Width + x] = {0.3f * std::sin(0.7f * x + 0.3f * y),
                                             0.3f * std::cos(0.4f * x - 0.9f * y)};
        }
    }
    PutBlob(0, Blob{{1, 1, 1, 1}, {1, 1, 1, 1}, 1.0f}, false);
    PutBlob(1, Blob{{1, 1, 1, 1}, {1, 1, 1, 1}, 1.0f}, true);
    PutCommand(0, 0, 0);
    PutCommand(1, 0, 1);
    SetHeader(BlobCount, 2);
    SetHeader(StaticDraws, 1);
    SetHeader(SkinnedDraws, 1);
    Buffer before, mask, after;
    RunCommands([&](vk::CommandBuffer cmd) {
        Prepare(cmd);
        RecordBlobs(cmd);
        EndSurfaces(cmd);
        before = Read(cmd, normal.image, 4);
        mask = Read(cmd, MetaballsDetail::Mask(), 1);
    });
    // A second submission, so that the normals and the mask are read before the smoothing; Smooth
    // works from what the first one recorded.
    RunCommands([&](vk::CommandBuffer cmd) {
        Metaballs::Smooth(cmd, header, normal.image, normal.view);
        after = Read(cmd, normal.image, 4);
    });
    EXPECT_EQ(MetaballsDetail::TakeRecorded().filters, 2u);

    // The filter on the host: 13 normals two texels apart, clamped at the edges.
    const auto filter = [](const std::vector<Vec2>& source, int x, int y, int dx, int dy) {
        // Weight k applies to the two samples 2k texels away, 13 samples in all with a reach of 12
        // texels. Their sum is not divided out because the result is normalized anyway.
        constexpr std::array<float, 7> weights{2.0f, 1.8f, 1.6f, 1.4f, 1.2f, 1.0f, 0.8f};
        Vec3 sum{0, 0, 0};
        const auto add = [&](int sx, int sy, float w) {
            // Samples beyond the border repeat the edge texel: from x = 4, k = 3 to the left gives
            // -2 and reads column 0.
            sx = std::clamp(sx, 0, static_cast<int>(Width) - 1);
            sy = std::clamp(sy, 0, static_cast<int>(Height) - 1);
            const Vec3 n = Decode(source[sy * Width + sx]);
            sum = {sum.x + w * n.x, sum.y + w * n.y, sum.z + w * n.z};
        };
        add(x, y, weights[0]);
        for (int k = 1; k < 7; ++k) {
            add(x + 2 * k * dx, y + 2 * k * dy, weights[k]);
            add(x - 2 * k * dx, y - 2 * k * dy, weights[k]);
        }
        return Encode(Normalized(sum));
    };
    const auto original = Normals(before);
    // Pixels outside the mask stay at zero in the copy, which decodes to (0, 0, 1). The second
    // pass blends these in near the blobs' upper and lower edges.
    std::vector<Vec2> copy(Width * Height, Vec2{0, 0});
    std::vector<Vec2> expected = original;
    std::size_t masked = 0;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            if (mask.mapped[y * Width + x] != 0) {
                // The first pass runs along x and reads the surface normals, those of pixels
                // without a blob included.
                const Vec2 e = filter(original, x, y, 1, 0);
                copy[y * Width + x] = {Round16(e.x), Round16(e.y)};
            }
        }
    }
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            if (mask.mapped[y * Width + x] != 0) {
                // The second pass runs along y over the finished copy, so it needs its own loop
                // after the first has filled each masked pixel.
                expected[y * Width + x] = filter(copy, x, y, 0, 1);
                ++masked;
            }
        }
    }
    EXPECT_EQ(masked, 2u * 8 * 8);
    const auto result = Normals(after);
    std::size_t differs_from_normal_read = 0;
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x) {
            const std::uint32_t i = y * Width + x;
            const std::string at = std::to_string(x) + "," + std::to_string(y);
            if (mask.mapped[i] == 0) {
                // Bit for bit as before.
                EXPECT_EQ(std::memcmp(after.mapped + 4 * i, before.mapped + 4 * i, 4), 0) << at;
                continue;
            }
            EXPECT_NEAR(result[i].x, expected[i].x, 2e-3f) << at;
            EXPECT_NEAR(result[i].y, expected[i].y, 2e-3f) << at;
            // Had the second pass read the surface normal instead of the copy, it would differ.
            const Vec2 wrong = filter(original, x, y, 0, 1);
            if (std::abs(wrong.x - expected[i].x) > 1e-2f ||
                std::abs(wrong.y - expected[i].y) > 1e-2f) {
                ++differs_from_normal_read;
            }
        }
    }
    // The threshold of 0.01 is five times the tolerance above, so at each counted pixel reading
    // the wrong source would fail. Requiring more than 32 of the 128 masked pixels shows that the
    // pattern can tell the two apart.
    EXPECT_GT(differs_from_normal_read, 32u);
    for (Buffer* b : {&before, &mask, &after, &staging_normals}) {
        memory().Destroy(*b);
    }
}

} // namespace

} // namespace MetaballsFile
