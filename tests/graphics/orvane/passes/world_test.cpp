// The world pass on Mesa's software driver: what Start and Resize make, and the surfaces a packet
// written into a real scene slot gives, read back and compared with the values the surface
// formulas give on the CPU.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "graphics/hooks/texture_objects.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/metaballs.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_tiler.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/sgsr2.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace WorldFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

// The slot number that SetUp registers the mapped buffer under, and that MergedDraws::Update,
// World::Record and SceneRing::SlotLists are given. These uses have to agree, or the pass looks up
// a different slot's room and lists than the one the test filled.
constexpr std::uint32_t Slot = 1;
// 16 by 8 gives 128 pixels, stored row by row, so pixel (x, y) is element y * 16 + x of a
// readback: pixel (5, 3) is element 53. The expected values below are worked out for pixel centres
// of this size.
constexpr vk::Extent2D Size{16, 8};
// Bindless indices the test binds its own 1x1 images at.
constexpr std::uint32_t FirstImage = 32600;

// Slot and record offsets.
constexpr std::uint64_t DrawBytes = 224;
// Material numbers start at 1, since 0 in a draw record means no material; MaterialAt takes that
// off again. Record n therefore starts (n - 1) * 224 bytes into the materials.
constexpr std::uint64_t MaterialBytes = 224;
// One record size serves the layered, gem and room kinds alike: they share the layer-material
// array, and the material's flags decide how the 352 bytes are read. Numbers here start at 0,
// unlike material numbers.
constexpr std::uint64_t LayerBytes = 352;

// Widens a 16-bit float from a readback. A normal value is (1024 + mantissa) * 2^(exponent - 25),
// where 25 is the bias of 15 plus the 10 mantissa bits. 0x3C00 has exponent 15 and mantissa 0,
// which gives 1024 * 2^-10 = 1.
float HalfToFloat(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FF;
    float value;
    if (exponent == 0) {
        // Exponent 0 has no hidden leading bit, so zero and the subnormals are the bare mantissa
        // times 2^-24. The smallest one, mantissa 1, is about 6e-8.
        value = std::ldexp(static_cast<float>(mantissa), -24);
    } else if (exponent == 31) {
        value = mantissa == 0 ? INFINITY : NAN;
    } else {
        value = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    // The sign goes on last, so one path serves both signs, and 0x8000 comes back as negative
    // zero, which still compares equal to 0.
    return sign != 0 ? -value : value;
}

// Undoes the sRGB coding of a colour byte, because the copy out of the image returns the coded
// bytes. Byte 10 (0.0392) takes the straight part and gives about 0.003; byte 11 (0.0431) is the
// first to take the power curve. Alpha is stored uncoded and must not go through here.
float SrgbToLinear(std::uint8_t byte) {
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The vector must not be zero: the length is divided by without a floor, and a zero vector would
// turn the expected values into NaN, which fails the near comparisons.
Vec3 Normalize(Vec3 v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The stored pair of a unit normal, and the normal the pair stands for.
std::array<float, 2> Encode(Vec3 n) {
    // The floor matters for a normal along z, whose x and y are 0: without it the division would
    // be 0 / 0. For (0.6, 0, 0.8) the length is 0.6 and s is sqrt(0.1) = 0.316, so the stored pair
    // is (0.316, 0).
    const float length = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1]), 0.001f);
    // The absolute value keeps the root real when rounding has pushed z slightly above 1.
    const float s = std::sqrt(std::abs(0.5f - 0.5f * n[2]));
    return {n[0] / length * s, n[1] / length * s};
}

// Inverse of Encode for normals that face the viewer. The pair (0.316, 0) has ee = 0.1, so s = 2 *
// sqrt(0.9) = 1.897, and the result is (0.6, 0, 0.8). The pair (0, 0) stands for +z.
Vec3 Decode(std::array<float, 2> e) {
    const float ee = e[0] * e[0] + e[1] * e[1];
    const float s = 2.0f * std::sqrt(std::max(1.0f - ee, 0.0f));
    return {e[0] * s, e[1] * s, 1.0f - 2.0f * ee};
}

// Overlay blend of a with the gradation g at half strength. g = 0.5 leaves a unchanged. With g =
// 1, 0.4 becomes halfway between 0.4 and 0.8, which is 0.6. Both branches meet at a = 0.5, so
// there is no jump there.
float Overlay(float a, float g) {
    const float overlay = a >= 0.5f ? 1.0f - 2.0f * (1.0f - g) * (1.0f - a) : 2.0f * g * a;
    return a + (overlay - a) * 0.5f;
}

// t is not clamped, so a weight outside 0 to 1 extrapolates. Callers that need a limit apply it
// themselves.
float Mix(float a, float b, float t) {
    return a + (b - a) * t;
}

// What a pixel of the three surfaces holds, as the formats store it.
struct Surfaces {
    // Colour in linear light, after SrgbToLinear, with alpha as stored. For a standard material
    // alpha is the red of the hatching map. An alpha of 0 does not prove that nothing was drawn:
    // the gem case and the blobs leave 0 as well.
    Vec4 albedo;
    // The two halves Encode gives; Decode turns them back into a normal.
    std::array<float, 2> normal;
    // In the order Lit reads them: roughness, metalness, translucency, emission. A draw without a
    // material leaves (1, 0, 0, 0), which is fully rough and nothing else.
    Vec4 material;
};

// The members lie at bytes 0, 12, 24, 40 and 48. SetDraw writes those numbers by hand into the
// draw record, so moving a member here means changing the layout words there too.
struct Vertex {
    Vec3 position;
    Vec3 normal;
    Vec4 tangent;
    std::array<float, 2> uv;
    Vec4 color;
};
// The shader steps through the buffer by this stride, and SetQuad copies whole structs at
// multiples of it. Padding added by a new member would shift what the layout words point at.
static_assert(sizeof(Vertex) == 64);

// Layout words: (format << 8) | byte offset.
constexpr std::uint32_t Float3 = 3;
// As an example of a layout word, the texture coordinate is Float2 << 8 | 40 = 552: two floats, 40
// bytes into the vertex.
constexpr std::uint32_t Float2 = 2;
constexpr std::uint32_t Float4 = 4;

// Fixture for tests that write records straight into a mapped scene slot, draw one frame and read
// the surfaces back. A test fills records with SetDraw and Put, calls DrawKind to record and run
// the frame, then reads with ReadSurfaces. The order counts: the records must be in the slot
// before the frame runs, because the shaders read them from there.
class WorldTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a usable device nothing below is made. TearDown repeats this condition before it
        // destroys anything, and each derived fixture has to test it again, since this return
        // leaves only this function.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        Meshes::SetIndexCapacityForTests(1u << 16);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        // Textures start just when they have no descriptor set yet, so an existing set is kept
        // from test to test. Bind then writes over the same indices from FirstImage up, as its
        // count starts at 0 in each test.
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        ASSERT_TRUE(Shadows::Start(device(), memory(), 2));
        ASSERT_TRUE(MergedDraws::Start(device(), memory()));
        PassTimes::Start(device(), 2);
        // Full-resolution occlusion is what Histories depends on: it indexes the occlusion image
        // with the same pixel number as the lines.
        StartWorld(Settings::Quality::Original);
        // Transfer destination is needed beside the usual depth uses because CopyDepth writes
        // chosen depths into this image. Sampled lets the lines and the occlusion read it.
        depth = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                     vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                         vk::ImageUsageFlagBits::eSampled |
                                         vk::ImageUsageFlagBits::eTransferDst,
                                     vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        characters = memory().CreateImage(vk::Format::eD32Sfloat, Size,
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                              vk::ImageUsageFlagBits::eSampled |
                                              vk::ImageUsageFlagBits::eTransferDst,
                                          vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(depth.image && characters.image);
        // The light reads the point lights' grid and their traced shadow.
        ASSERT_TRUE(PointLights::Start(device(), memory())) << Logged();
        ASSERT_TRUE(ShadowTrace::Start(device(), memory())) << Logged();
        // Both Resize calls take the view of the depth image, so they have to come after the
        // images are made, and at the same size as those images.
        ASSERT_TRUE(ShadowTrace::Resize(Size, depth.view));
        ASSERT_TRUE(World::Resize(Size, depth.view, characters.view));

        // Counts of records: 16 draws, 8 materials and 8 layer materials. With them, the first
        // numbers past the end are draw 16, material 9 and layer material 8, which the
        // out-of-range test relies on.
        room[0] = 16;
        room[2] = 8;
        room[3] = 8;
        // The packet carries its own copy of the room. Normally it equals the slot's;
        // APacketRoomBeyondTheSlotDrawsNoKind raises this copy alone to make the two disagree.
        header.room = room;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Zeroes the slot so that a field a test doesn't write reads as 0: no texture, no
        // material, no flag, no light.
        std::memset(slot.mapped, 0, slot.size);
        // Registers the buffer by its host address, its device address and its room. The
        // reinterpret_cast is there because the ring keeps the host address as an integer, the
        // same form World::Record is given.
        SceneRing::SetRoom(Slot,
                           {reinterpret_cast<std::uint64_t>(slot.mapped), slot.address, room});
        // Byte offsets of the record arrays for this room. They depend on the counts, so a fixture
        // that changes the room has to compute them again.
        arrays = Scene::ArraysOf(room);
        vertices = memory().CreateBuffer(
            4 * sizeof(Vertex), vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(vertices.mapped, nullptr);
        SetQuad(Vec3{0, 0, 1}, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
        FillIndices();
        RunCommands([&](vk::CommandBuffer cmd) { Textures::Plan(cmd, 1, 0); });
    }

    void TearDown() override {
        // The same condition as in SetUp: if the set-up stopped early there is nothing to wait for
        // or destroy.
        if (gpu != nullptr && gpu->made) {
            // The GPU must have finished with the buffers and images before they are destroyed
            // below.
            device().device.waitIdle(device().dispatch);
            SceneRing::ResetForTests();
            // The decal switch belongs to the pass and outlives a test, so it goes back on here
            // for the tests that follow, even when one that turned it off failed halfway.
            World::SetDecals(true);
            memory().Destroy(slot);
            memory().Destroy(vertices);
            memory().DestroyImage(depth);
            memory().DestroyImage(characters);
            for (Image& image : images) {
                memory().DestroyImage(image);
            }
            // The mapping exists just when ConvertedCube made it. The conversions and texture
            // slots are reset first, while the memory they were given is still mapped; munmap
            // comes last.
            if (guest != nullptr) {
                TexturesDetail::ResetConversions();
                TexturesDetail::ResetSlots();
                munmap(guest, GuestBytes);
            }
            // The settings outlive the fixture as well, so the occlusion quality returns to the
            // one SetUp starts with.
            Settings::Change(
                [](Settings::Values& v) { v.ambient_occlusion = Settings::Quality::Original; });
        }
        GpuTest::TearDown();
    }

    // The setting goes in before World::Start, which makes the pass for it. Each caller follows
    // this with World::Resize, so that the images match the new choice. A failed assertion in here
    // leaves only this helper.
    void StartWorld(Settings::Quality occlusion) {
        Settings::Change([&](Settings::Values& v) { v.ambient_occlusion = occlusion; });
        ASSERT_TRUE(World::Start(device(), memory(), vk::Format::eD32Sfloat)) << Logged();
    }

    // A quad over the whole target at depth 0.5, its two triangles facing the viewer.
    void SetQuad(Vec3 normal, Vec4 tangent, Vec4 color) {
        // Corners in clip space, in the order the index list 0, 1, 2, 0, 2, 3 expects. SetDraw's
        // matrices are identity, so a position is already its place on the target: x from -1 at
        // the left to 1 at the right.
        const std::array<std::array<float, 2>, 4> corners{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (std::size_t i = 0; i < 4; ++i) {
            // The texture coordinate goes from 0 to 1 across the quad: corner -1 gives 0.5 * (-1 +
            // 1) = 0 and corner 1 gives 1. With the default transform it is used as it stands.
            const Vertex v{{corners[i][0], corners[i][1], 0.0f},
                           normal,
                           tangent,
                           {0.5f * (corners[i][0] + 1), 0.5f * (corners[i][1] + 1)},
                           color};
            std::memcpy(vertices.mapped + i * sizeof(Vertex), &v, sizeof(v));
        }
    }

    // Puts the quad's six 16-bit indices, 12 bytes, at the very start of the shared index buffer.
    // The draw commands use first index 0 and count 6, so they rely on exactly this place.
    void FillIndices() {
        Buffer staging =
            memory().CreateBuffer(64, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        const std::array<std::uint16_t, 6> quad{0, 1, 2, 0, 2, 3};
        std::memcpy(staging.mapped, quad.data(), sizeof(quad));
        RunCommands([&](vk::CommandBuffer cmd) {
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), vk::BufferCopy{0, 0, 12},
                           device().dispatch);
        });
        // Freeing the staging buffer at this point counts on RunCommands returning only after the
        // GPU has finished the copy. The readbacks below count on the same thing.
        memory().Destroy(staging);
    }

    // A 1x1 image of one colour at a bindless index of its own; the index.
    std::uint32_t Colour(Vec4 rgba) {
        // Stores the colour as bytes, rounded to the nearest: 0.25 becomes 64, which a shader
        // reads as 0.251. Expected values therefore start from Q4 of the colour, not from the
        // colour as written.
        std::vector<std::uint8_t> bytes;
        for (const float c : rgba) {
            bytes.push_back(
                static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255)));
        }
        return Pixels({1, 1}, bytes);
    }

    // Binds a test's image at the next bindless index of its own; the index.
    std::uint32_t Bind(const Image& image) {
        // The index comes from the number of images already bound, so it must be taken before the
        // push_back below: the first image of a test gets 32600, the second 32601.
        const auto index = FirstImage + static_cast<std::uint32_t>(images.size());
        // The image has to be in this layout by the time a draw samples it; Pixels and Cube move
        // it there before they call Bind.
        const vk::DescriptorImageInfo info{{}, image.view, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::WriteDescriptorSet write{
            Textures::Set(), 0, index, 1, vk::DescriptorType::eSampledImage, &info};
        device().device.updateDescriptorSets(write, {}, device().dispatch);
        // From here on the list owns the image and TearDown destroys it, so a caller must not
        // destroy what it has bound.
        images.push_back(image);
        return index;
    }

    // An image of the given RGBA bytes, rows top first, at a bindless index of its own; the
    // index.
    std::uint32_t Pixels(vk::Extent2D extent, const std::vector<std::uint8_t>& rgba) {
        // The bytes must hold exactly four per pixel of the extent without row padding, because
        // the copy region below leaves the row length at 0, which means tightly packed.
        Image image = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, extent,
                                           vk::ImageUsageFlagBits::eSampled |
                                               vk::ImageUsageFlagBits::eTransferDst,
                                           vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        Buffer staging = memory().CreateBuffer(rgba.size(), vk::BufferUsageFlagBits::eTransferSrc,
                                               Placement::Staging);
        // EXPECT is used because gtest's ASSERT macros return without a value and so can't stand
        // in a function that returns one.
        EXPECT_TRUE(image.image && staging.mapped != nullptr);
        std::memcpy(staging.mapped, rgba.data(), rgba.size());
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            // Starting from the undefined layout drops the old contents, which is fine as the copy
            // fills the whole image.
            ImageBarrier(device(), cmd, image.image, Use::Undefined(), Use::CopyTarget);
            const vk::BufferImageCopy region{0,         0,
                                             0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {0, 0, 0}, {extent.width, extent.height, 1}};
            cmd.copyBufferToImage(staging.buffer, image.image, L::eTransferDstOptimal, region,
                                  device().dispatch);
            ImageBarrier(device(), cmd, image.image, Use::CopyTarget,
                         Use::Sampled(S::eFragmentShader));
        });
        memory().Destroy(staging);
        return Bind(image);
    }

    // An 8x8 cube of one colour a face (+x, -x, +y, -y, +z, -z) at a bindless index of its own;
    // the index.
    std::uint32_t Cube(const std::array<Vec4, 6>& faces) {
        // The faces get one flat colour each, so clearing a layer does the work of an upload. A
        // sample away from the edges then tells by its colour which face the ray hit.
        Image image = memory().CreateTexture(vk::Format::eR8G8B8A8Unorm, vk::Extent2D{8, 8}, 1,
                                             true, {}, false);
        EXPECT_TRUE(image.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            // One range for the six layers, so the two barriers move the whole cube at once, while
            // the clears between them go layer by layer.
            const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 6};
            const vk::ImageMemoryBarrier2 to_clear{S::eNone,
                                                   A::eNone,
                                                   S::eClear,
                                                   A::eTransferWrite,
                                                   L::eUndefined,
                                                   L::eTransferDstOptimal,
                                                   0,
                                                   0,
                                                   image.image,
                                                   all};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_clear}, device().dispatch);
            // Layer numbers are Vulkan's cube faces in order: +x, -x, +y, -y, +z, -z. The rooms
            // test computes the same number as 2 * axis, plus 1 for the negative side.
            for (std::uint32_t face = 0; face < 6; ++face) {
                cmd.clearColorImage(
                    image.image, L::eTransferDstOptimal, vk::ClearColorValue{faces[face]},
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, face, 1},
                    device().dispatch);
            }
            const vk::ImageMemoryBarrier2 to_read{S::eClear,
                                                  A::eTransferWrite,
                                                  S::eFragmentShader,
                                                  A::eShaderSampledRead,
                                                  L::eTransferDstOptimal,
                                                  L::eShaderReadOnlyOptimal,
                                                  0,
                                                  0,
                                                  image.image,
                                                  all};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, device().dispatch);
        });
        return Bind(image);
    }

    // The same cube as the game holds one: an 8x8 macro-tiled cube texture object in game
    // memory, given its slot by the init hook's work and converted through it. Its cube index.
    std::uint32_t ConvertedCube(const std::array<Vec4, 6>& faces) {
        // The texture's descriptor holds its address, so the mapping has to land exactly at
        // GuestBase. MAP_FIXED_NOREPLACE makes the call fail if something is already mapped there,
        // where plain MAP_FIXED would replace it.
        void* made = mmap(reinterpret_cast<void*>(GuestBase), GuestBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // 0 marks the failure to the caller, which asserts on it. guest stays null, so TearDown
        // leaves the mapping alone.
        if (made == MAP_FAILED) {
            ADD_FAILURE() << "no game memory at " << std::hex << GuestBase;
            return 0;
        }
        guest = static_cast<std::uint8_t*>(made);
        TextureTest::Shape shape;
        // The first 4096 bytes are kept for the header written below; the texture's data starts
        // after them.
        shape.address = GuestBase + GnfBytes;
        shape.type = Textures::TypeCube;
        shape.width = shape.height = 8;
        shape.tile_mode = 14;
        const Textures::Descriptor d = TextureTest::Make(shape);
        Textures::Layout layout;
        EXPECT_TRUE(Textures::Describe(&layout, d, 0));
        const Textures::LevelLayout& level = layout.level[0];
        // The tiled layout may pad a face beyond 8 by 8, so the size in bytes comes from the
        // layout's pitch and padded height. At 8 by 8 it would be 8 * 8 * 4 = 256 bytes.
        const std::uint64_t face_bytes = std::uint64_t{level.pitch} * level.padded_height * 4;
        std::vector<std::uint8_t> linear(layout.first_bytes);
        // Fills the untiled texels, padding included. The byte position divided by the size of a
        // face gives the face; min holds any bytes after the sixth face at face 5, so the index
        // can't leave the array.
        for (std::uint64_t at = 0; at + 4 <= linear.size(); at += 4) {
            for (int c = 0; c < 4; ++c) {
                linear[at + c] = static_cast<std::uint8_t>(
                    std::lround(faces[std::min<std::uint64_t>(at / face_bytes, 5)][c] * 255));
            }
        }
        // The leading colons are needed: inside a gtest fixture the bare name Test finds the base
        // class testing::Test, not the namespace.
        const std::vector<std::uint8_t> tiled = ::Test::Tile(layout, linear);
        EXPECT_EQ(tiled.size(), linear.size());
        std::memcpy(guest + GnfBytes + layout.first_offset, tiled.data(), tiled.size());
        // The GNF header's data runs to the end of the mapping.
        std::memcpy(guest, "GNF ", 4);
        const auto stream = static_cast<std::uint32_t>(GuestBytes - 8);
        std::memcpy(guest + Textures::Game::GnfStreamSize, &stream, sizeof(stream));
        // The object gets the descriptor and the header's address, then OnInit gives it its slot.
        // SlotField is meaningful only after that, which is why it is read afterwards.
        cube_object.Set(d, guest);
        Textures::OnInit(cube_object.Address());
        const std::uint32_t number = cube_object.SlotField();
        Textures::Source source;
        std::uint32_t generation = 0;
        {
            // Source and generation are copied under one lock so that they belong to the same
            // state of the slot. The lock is released before StartUpload is called.
            std::scoped_lock lock{Textures::SlotMutex()};
            source = Textures::Lists().sources[number];
            generation = static_cast<std::uint32_t>(Textures::Lists().generation[number]);
        }
        EXPECT_EQ(Textures::StartUpload(number, source, generation, 0, true, true, false),
                  Textures::Begun::Started);
        // The conversion works on bytes that are copied first, so the copies must have finished
        // before the conversion commands are recorded.
        TexturesDetail::WaitForCopies();
        RunCommands([](vk::CommandBuffer cmd) { Textures::RecordConversions(cmd, 1); });
        return Textures::CubeIndex(cube_object.Address());
    }

    template <typename T>
    void Put(std::uint64_t offset, const T& value) {
        // Raw copy into the mapped slot at a byte offset from its start. T decides how many bytes
        // are written, so callers name the type where a literal would have another size:
        // sizeof(Vertex) is 8 bytes wide, and without the explicit 32-bit type it would run into
        // the next field.
        std::memcpy(slot.mapped + offset, &value, sizeof(T));
    }

    // Draw record 0 over the quad.
    void SetDraw(std::uint32_t texture, std::uint32_t material, Vec4 color_scale,
                 Vec4 texcoord_transform = {0, 0, 1, 1}) {
        const std::uint64_t at = arrays.draws;
        // The same matrix goes in twice: at byte 0, which places the surface before the eye (the
        // gem case moves it through byte 56), and at byte 64, which places it on the target. With
        // identity in both, vertex positions are clip coordinates.
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Put(at, identity);
        Put(at + 64, identity);
        Put(at + 128, color_scale);
        Put(at + 144, texcoord_transform);
        // The shaders fetch vertices through this device address, with the stride at 168 and the
        // layout words at 172, 176 and 208 to 216. That is why SetQuad can change the quad without
        // any other call.
        Put(at + 160, vertices.address);
        Put<std::uint32_t>(at + 168, sizeof(Vertex));
        Put<std::uint32_t>(at + 172, Float3 << 8 | 0);
        Put<std::uint32_t>(at + 176, Float2 << 8 | 40);
        // Bindless index of the colour texture. 0 samples as black, as the case without a material
        // and with slot 0 expects, while an index that names no image samples as white.
        Put<std::uint32_t>(at + 180, texture);
        Put<std::uint32_t>(at + 208, Float3 << 8 | 12);
        Put<std::uint32_t>(at + 212, Float4 << 8 | 24);
        Put<std::uint32_t>(at + 216, Float4 << 8 | 48);
        // 1 is the first material and 0 means none.
        Put<std::uint32_t>(at + 220, material);
    }

    // The number must be at least 1, as 0 would land before the array. Number 9 of 8 gives 8 * 224
    // = 1792 bytes, the place just after the last record; one test writes there on purpose.
    std::uint64_t MaterialAt(std::uint32_t number) {
        return arrays.materials + MaterialBytes * (number - 1);
    }
    // Counted from 0, so number 8 of 8 is already the first past the end.
    std::uint64_t LayerAt(std::uint32_t number) {
        return arrays.layer_materials + LayerBytes * number;
    }

    // Draws the quad with opaque kind `kind` and reads the surfaces at pixel (x, y).
    Surfaces DrawAndRead(std::uint32_t kind, std::uint32_t x = 3, std::uint32_t y = 2) {
        // The whole target is drawn and read back for one pixel. With the default (3, 2) that is
        // element 35 of the readback.
        DrawKind(kind);
        return ReadSurfaces()[y * Size.width + x];
    }

    void DrawKind(std::uint32_t kind, std::uint32_t record = 0) {
        // Clearing the lengths first makes this frame draw one kind alone, whatever an earlier
        // call in the same test had set.
        std::fill(std::begin(header.world_list_lengths), std::end(header.world_list_lengths), 0);
        header.world_list_lengths[kind] = 1;
        SceneRing::Lists lists;
        lists.draws.assign(2ull * room[0], Command{});
        // The commands of the kinds lie one after another, so a kind starts at the sum of the
        // lengths before it. With the other lengths at 0 the sum is 0 and the command goes to the
        // front.
        std::size_t at = 0;
        for (std::uint32_t k = 0; k < kind; ++k) {
            at += header.world_list_lengths[k];
        }
        // Six indices, one instance, no offsets. The last member, the first instance, carries the
        // draw record's number; that is how a test can name a record past the array.
        lists.draws[at] = Command{6, 1, 0, 0, record};
        RecordFrame(lists);
    }

    // One drawn frame of the packet with the slot's lists.
    void RecordFrame(const SceneRing::Lists& lists) {
        // Counts up before use, so MergedDraws::Update gets a new frame number each time, starting
        // at 1.
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) {
            PassTimes::BeginFrame(cmd, 0, header);
            // The merged draws are updated in the same command buffer ahead of World::Record, so
            // the world pass draws from this frame's lists.
            MergedDraws::Update(cmd, header, room, lists, Slot, frame);
            ImageBarrier(device(), cmd, depth.image, Use::Undefined(), Use::DepthWrite,
                         vk::ImageAspectFlagBits::eDepth);
            World::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped), true,
                          slot.address, slot.buffer, 0, Slot, depth.image, depth.view);
        });
        // Stores the frame's row once its commands have run. Marked reads that row, so it
        // describes the last frame that went through here.
        PassTimes::WriteRow(0);
    }

    // The sections the last drawn frame marked.
    static std::uint64_t Marked() {
        // Bit n of the mask stands for section n, so a test asks with 1ull << n. Without any row
        // the answer is 0, the same as a frame that marked nothing.
        const auto rows = PassTimesDetail::Rows();
        return rows.empty() ? 0 : rows.back().marked;
    }

    std::vector<Surfaces> ReadSurfaces() {
        // The three images take 4 bytes a pixel each and go one after another into one buffer: for
        // 128 pixels the albedo starts at 0, the normals at 512 and the material values at 1024,
        // 1536 bytes in all.
        const WorldDetail::Images made = WorldDetail::TheImages();
        const std::uint64_t pixels = std::uint64_t{Size.width} * Size.height;
        Buffer staging = memory().CreateBuffer(pixels * 12, vk::BufferUsageFlagBits::eTransferDst,
                                               Placement::Readback);
        EXPECT_NE(staging.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            std::uint64_t offset = 0;
            for (const vk::Image image : {made.albedo, made.normal, made.material}) {
                // The images are expected in the layout the world pass leaves for sampling, and
                // the barrier after the copy returns them to it. The surfaces can thus be read
                // more than once and still be lit afterwards.
                ImageBarrier(device(), cmd, image, Use::Sampled(S::eFragmentShader),
                             Use::CopySource);
                const vk::BufferImageCopy region{
                    offset,    0,
                    0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                    {0, 0, 0}, {Size.width, Size.height, 1}};
                cmd.copyImageToBuffer(image, L::eTransferSrcOptimal, staging.buffer, region,
                                      device().dispatch);
                ImageBarrier(device(), cmd, image, Use::CopySource,
                             Use::Sampled(S::eFragmentShader));
                offset += pixels * 4;
            }
        });
        std::vector<Surfaces> out(pixels);
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const std::uint8_t* albedo = staging.mapped + 4 * i;
            std::uint16_t pair[2];
            // The two halves are copied out with memcpy because the mapped bytes are not uint16_t
            // objects.
            std::memcpy(pair, staging.mapped + pixels * 4 + 4 * i, 4);
            const std::uint8_t* material = staging.mapped + pixels * 8 + 4 * i;
            // Only the three colours go through the sRGB curve; alpha is a plain fraction of 255.
            out[i].albedo = {SrgbToLinear(albedo[0]), SrgbToLinear(albedo[1]),
                             SrgbToLinear(albedo[2]), albedo[3] / 255.0f};
            out[i].normal = {HalfToFloat(pair[0]), HalfToFloat(pair[1])};
            out[i].material = {material[0] / 255.0f, material[1] / 255.0f, material[2] / 255.0f,
                               material[3] / 255.0f};
        }
        memory().Destroy(staging);
        return out;
    }

    static void ExpectSurfaces(const Surfaces& got, const Surfaces& want) {
        for (int i = 0; i < 4; ++i) {
            // Near white one sRGB byte is a step of about 0.009 in linear light, so 0.012 allows a
            // little more than one byte of rounding. The material bytes are linear with a step of
            // 0.0039, hence the tighter limit below.
            EXPECT_NEAR(got.albedo[i], want.albedo[i], 0.012f) << "albedo " << i;
            EXPECT_NEAR(got.material[i], want.material[i], 0.006f) << "material " << i;
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(got.normal[i], want.normal[i], 0.002f) << "normal " << i;
        }
    }

    Image depth;
    Image characters;
    Buffer slot;
    // Mapped for the whole test: SetQuad fills it, and some tests move single corners by writing
    // the x at the start of a vertex.
    Buffer vertices;
    // Owner of the images bound by Bind. Its size also gives the next free index, so nothing may
    // be removed from it during a test.
    std::vector<Image> images;
    // Game memory of a converted cube texture (below 512 GiB, where a ThreadSanitizer build
    // still lets the program map), and its object.
    static constexpr std::uint64_t GuestBase = 0x6100000000;
    // One mebibyte: the 4096 bytes of header and the tiled cube after it must fit in.
    static constexpr std::uint64_t GuestBytes = 1 << 20;
    static constexpr std::uint64_t GnfBytes = 4096;
    // Null until ConvertedCube has mapped the memory; TearDown goes by that.
    std::uint8_t* guest = nullptr;
    TextureTest::Object cube_object;
    Scene::Room room{};
    Scene::Header header{};
    Scene::Arrays arrays{};
    std::uint64_t frame = 0;
};

TEST_F(WorldTest, StartMakesTheSamplersLayoutsSetsAndPipelines) {
    // SetUp has run World::Start and World::Resize once, so these are the counts one start leaves.
    const WorldDetail::Made made = WorldDetail::Counts();
    EXPECT_EQ(made.samplers, 2u);
    EXPECT_EQ(made.layouts, 4u);
    EXPECT_EQ(made.sets, 7u);
    EXPECT_EQ(made.pipelines, 7u);
    EXPECT_EQ(made.compute_pipelines, 3u);
}

TEST_F(WorldTest, ImagesFollowTheRenderSizeAndTheOcclusionSetting) {
    struct Case {
        vk::Extent2D render;
        Settings::Quality occlusion;
        // Half resolution rounds up: 101 by 61 gives 51 by 31. The setting Off is expected to give
        // half-size images too.
        vk::Extent2D occlusion_size;
        // Half the render size rounded down, but not below 32 in either direction: 100 by 60 gives
        // 50 by 32, because 30 is raised, and 20 by 10 gives 32 by 32. The occlusion above rounds
        // the other way, so 101 is 50 here and 51 there.
        vk::Extent2D levels;
    };
    const Case cases[] = {
        {{100, 60}, Settings::Quality::Original, {100, 60}, {50, 32}},
        {{101, 61}, Settings::Quality::Medium, {51, 31}, {50, 32}},
        {{20, 10}, Settings::Quality::Original, {20, 10}, {32, 32}},
        {{1920, 1080}, Settings::Quality::Off, {960, 540}, {960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.render.width << "x" << c.render.height);
        StartWorld(c.occlusion);
        EXPECT_EQ(WorldDetail::HalfResolutionOcclusion(),
                  c.occlusion != Settings::Quality::Original);
        // The images are made by Resize, not by Start, so the sizes can be checked only after this
        // call.
        ASSERT_TRUE(World::Resize(c.render, depth.view, characters.view));
        const WorldDetail::Images made = WorldDetail::TheImages();
        EXPECT_EQ(made.surfaces, c.render);
        EXPECT_EQ(made.lines, c.render);
        EXPECT_EQ(made.occlusion, c.occlusion_size);
        EXPECT_EQ(made.depth_levels, c.levels);
        EXPECT_EQ(made.depth_level_count, 5u);
        EXPECT_NE(World::SurfaceView(), vk::ImageView{});
    }
}

// The byte a UNORM image keeps of a value, as the shader reads it back.
float Q(float value) {
    // Rounds the way Colour stores a value: 0.25 * 255 = 63.75 becomes 64, and 64 / 255 = 0.251.
    // Expected values built from Q4 carry the same rounding as the image, so it doesn't count
    // against the tolerances.
    return std::round(value * 255.0f) / 255.0f;
}

Vec4 Q4(Vec4 v) {
    return {Q(v[0]), Q(v[1]), Q(v[2]), Q(v[3])};
}

// The screen noise of punch-through at a window position and depth, in float as the GPU has it.
float Noise(float x, float y, float z) {
    // The small term added last keeps h from being 0 at depth 1, where the factor 1 - z removes
    // the rest and the next line would divide by zero.
    const float h = 256.0f * (0.0771356f * x + 0.00888381f * y) * (1.0f - z) + 1e-7f;
    const float a = std::abs(123456792.0f / h);
    // For this target the quotient is at least several hundred thousand, where a float keeps a few
    // bits of fraction or none. The noise therefore hangs on how each operation rounds, and doing
    // the same sum in double would give other values.
    const float f = a - std::floor(a);
    const float b = f * std::abs(h);
    return b - std::floor(b);
}

// Works out on the CPU what each material kind should store and compares it with one drawn pixel.
// Each case writes its records through a callback just before its draw, because the record arrays
// are cleared between cases.
TEST_F(WorldTest, EachMaterialKindWritesItsSurfaces) {
    const Vec3 N = Normalize({0.6f, 0.0f, 0.8f});
    // The vertex colour is chosen unequal in its four channels: red, green and blue weigh the
    // layers of the layered kind, and alpha weighs the second layer of the standard kind. Mixed-up
    // channels then show.
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{0.5f, 1.0f, 0.8f, 0.25f});
    const Vec4 vc{0.5f, 1.0f, 0.8f, 0.25f};
    const Vec4 cs{0.5f, 1.0f, 0.75f, 1.0f};
    const Vec4 red = Q4({0.8f, 0.4f, 0.2f, 1.0f});
    const std::uint32_t red_map = Colour(red);
    const Vec4 mask = Q4({1.0f, 0.5f, 0.25f, 0.5f});
    const std::uint32_t mask_map = Colour(mask);
    // The red of the hatching map is what a standard or layered material is expected to keep in
    // the alpha of the albedo.
    const Vec4 hatch = Q4({0.6f, 0.0f, 0.0f, 1.0f});
    const std::uint32_t hatch_map = Colour(hatch);
    const Vec4 layered = Q4({0.2f, 0.6f, 0.4f, 1.0f});
    const std::uint32_t layered_map = Colour(layered);
    const auto encoded = Encode(N);

    // A standard material: its texture slots and values.
    const auto standard = [&](std::uint32_t flags) {
        SetDraw(red_map, 1, cs);
        const std::uint64_t m = MaterialAt(1);
        Put(m + 16, Vec4{1.0f, 0.5f, 0.5f, 1.0f}); // layered_color_scale
        Put(m + 32, Vec4{0, 0, 1, 1});
        Put(m + 48, Vec4{0, 0, 1, 1});
        Put(m + 64, Vec4{0, 0, 1, 1});
        Put(m + 96, Vec4{0, 0, 1, 1});
        // Twelve floats from byte 112. The four after the first scale the mask: roughness 0.5,
        // metalness 0.25, translucency 0.75, emission 1. The 0.2, 0.4, 0.6 and 0.8 from byte 136
        // are the same four values of the second layer.
        const std::array<float, 12> values{1.0f, 0.5f, 0.25f, 0.75f, 1.0f, 0.0f,
                                           0.2f, 0.4f, 0.6f,  0.8f,  0.0f, 2.0f};
        Put(m + 112, values);                       // punch_through to hatching_repeat
        Put(m + 160, Vec4{0.3f, 0.6f, 0.9f, 0.0f}); // gradation_low
        Put(m + 176, Vec4{1.0f, 1.0f, 1.0f, 0.0f}); // gradation_high: no slope
        Put<std::uint32_t>(m + 196, layered_map);
        Put<std::uint32_t>(m + 204, mask_map);
        Put<std::uint32_t>(m + 208, hatch_map);
        // Flag bits as the cases use them: 1 second layer, 2 gradation, 4 layered, 8 gem, 16 room.
        // The number at 216 then picks the record in the layer materials.
        Put<std::uint32_t>(m + 212, flags);
        Put<std::uint32_t>(m + 216, 0);
    };
    // The mask texture scales the material's values channel by channel: red 1.0 * 0.5 gives
    // roughness 0.5, and green 0.502 * 0.25 gives metalness 0.125.
    const Vec4 plain_values{mask[0] * 0.5f, mask[1] * 0.25f, mask[2] * 0.75f, mask[3] * 1.0f};

    struct Case {
        const char* name;
        std::function<void()> set;
        Surfaces want;
    };
    std::vector<Case> cases;
    cases.push_back({"no material",
                     [&] { SetDraw(red_map, 0, cs); },
                     {{red[0] * cs[0], red[1] * cs[1], red[2] * cs[2], 1.0f},
                      encoded,
                      {1.0f, 0.0f, 0.0f, 0.0f}}});
    cases.push_back({"no material, slot 0",
                     [&] { SetDraw(0, 0, cs); },
                     {{0.0f, 0.0f, 0.0f, 1.0f}, encoded, {1.0f, 0.0f, 0.0f, 0.0f}}});
    cases.push_back(
        {"standard",
         [&] { standard(0); },
         {{red[0] * cs[0], red[1] * cs[1], red[2] * cs[2], hatch[0]}, encoded, plain_values}});
    {
        // Layered by the vertex alpha, then the vertex colour, then the gradation overlay.
        Vec4 albedo{};
        Vec4 values{};
        const std::array<float, 4> layer_values{0.2f, 0.4f, 0.6f, 0.8f};
        const std::array<float, 3> layer_scale{1.0f, 0.5f, 0.5f};
        const std::array<float, 3> low{0.3f, 0.6f, 0.9f};
        for (int i = 0; i < 3; ++i) {
            // The vertex alpha is the share of the base colour, and the vertex colour multiplies
            // the result. For red: 0.2 from the second layer and 0.4 from the base, mixed at 0.25,
            // give 0.25; times 0.5 is 0.125; the overlay with 0.3 takes it to 0.1.
            const float a = Mix(layered[i] * layer_scale[i], red[i] * cs[i], vc[3]) * vc[i];
            albedo[i] = Overlay(a, low[i]);
        }
        albedo[3] = hatch[0];
        for (int i = 0; i < 4; ++i) {
            // The surface values blend by the same vertex alpha as the colours. Roughness goes
            // from 0.2 a quarter of the way to 0.5, which is 0.275. The vertex colour and the
            // gradation don't touch them.
            values[i] = Mix(layer_values[i], plain_values[i], vc[3]);
        }
        cases.push_back({"standard, layered and gradation",
                         [&] { standard(1 | 2); },
                         {albedo, encoded, values}});
    }
    {
        // Layers 3 to 0 with weights (vertex b, g, r) x colour alpha; layer 1 blends.
        const std::array<Vec4, 4> colours{
            Q4({0.9f, 0.1f, 0.1f, 1.0f}), Q4({0.5f, 0.5f, 0.9f, 0.6f}),
            Q4({0.1f, 0.9f, 0.1f, 0.5f}), Q4({0.4f, 0.4f, 0.4f, 1.0f})};
        std::array<std::uint32_t, 4> maps{};
        for (int i = 0; i < 4; ++i) {
            maps[i] = Colour(colours[i]);
        }
        const std::array<float, 4> rough{0.1f, 0.2f, 0.3f, 0.4f};
        // Layer 3 is the ground the others are laid over, so it goes in at full strength and
        // neither its alpha nor a vertex channel weighs it.
        Vec3 colour{colours[3][0], colours[3][1], colours[3][2]};
        float roughness = rough[3];
        // The order matters, as each layer covers part of the result so far. Red starts at 0.4 and
        // goes to about 0.28 after layer 2, stays near 0.28 after layer 1 and ends near 0.59 after
        // layer 0.
        for (int i = 2; i >= 0; --i) {
            const float w = vc[i] * colours[i][3];
            for (int c = 0; c < 3; ++c) {
                const float own = colours[i][c];
                colour[c] = Mix(colour[c], i == 1 ? 2.0f * colour[c] * own : own, w);
            }
            // Roughness uses the same weights but blends plainly for every layer, layer 1
            // included: 0.4 goes to about 0.36, then 0.26, then 0.18.
            roughness = Mix(roughness, rough[i], w);
        }
        Vec4 albedo{};
        for (int c = 0; c < 3; ++c) {
            // The gradation is white here, which lifts 0.59 to about 0.8. It applies although bit
            // 2 is not set in the flags of these cases.
            albedo[c] = Overlay(colour[c], 1.0f);
        }
        albedo[3] = hatch[0];
        // With the gem and room bits too it is still layered, and its gradation is white.
        for (const std::uint32_t flags : {4u, 4u | 8u | 16u}) {
            // maps, rough and flags are captured by value because the callback runs after this
            // block has ended. What is captured by reference lives until the end of the test.
            cases.push_back({flags == 4 ? "layered" : "layered, gem and room",
                             [&, maps, rough, flags] {
                                 SetDraw(red_map, 1, cs);
                                 const std::uint64_t m = MaterialAt(1);
                                 Put(m + 160, Vec4{1.0f, 1.0f, 1.0f, 0.0f});
                                 Put(m + 176, Vec4{1.0f, 1.0f, 1.0f, 0.0f});
                                 Put<std::uint32_t>(m + 208, hatch_map);
                                 Put<std::uint32_t>(m + 212, flags);
                                 Put<std::uint32_t>(m + 216, 2);
                                 // Four layers side by side in one record: a field of layer i lies
                                 // i * 16 bytes on for vectors and i * 4 bytes on for single
                                 // numbers.
                                 const std::uint64_t l = LayerAt(2);
                                 for (int i = 0; i < 4; ++i) {
                                     Put(l + 16 * i, Vec4{0, 0, 1, 1});
                                     Put(l + 64 + 16 * i, Vec4{0, 0, 1, 1});
                                     Put(l + 128 + 16 * i, Vec4{1, 1, 1, 1});
                                     Put(l + 192 + 4 * i, 1.0f);
                                     Put(l + 208 + 4 * i, rough[i]);
                                     Put(l + 224 + 4 * i, 0.0f);
                                     Put(l + 240 + 4 * i, 0.0f);
                                     Put(l + 256 + 4 * i, 0.0f);
                                     Put<std::uint32_t>(l + 320 + 4 * i, maps[i]);
                                     Put<std::uint32_t>(l + 336 + 4 * i, 0);
                                 }
                                 // One blend mode for each of the three upper layers; the 1 for
                                 // layer 1 selects the doubled product that the loop above uses
                                 // for i == 1.
                                 const std::array<std::uint32_t, 3> blend{0, 1, 0};
                                 Put(l + 288, blend);
                                 Put(l + 300, 1.0f);
                                 Put(l + 304, 1.0f);
                             },
                             {albedo, encoded, {roughness, 0.0f, 0.0f, 0.0f}}});
        }
    }
    {
        const Vec4 gem_map = Q4({0.2f, 0.8f, 0.4f, 0.5f});
        const std::uint32_t gem_index = Colour(gem_map);
        const Vec4 colour{0.6f, 0.2f, 0.2f, 1.0f};
        const Vec4 scale{1.0f, 0.5f, 1.0f, 1.0f};
        Vec4 albedo{};
        for (int c = 0; c < 3; ++c) {
            // The gem map's alpha decides between the gem's own colour and the scaled map: red is
            // 0.6 mixed with 0.2 at 0.502, about 0.4. The albedo's alpha stays 0, as the expected
            // value starts from an empty vector.
            albedo[c] = Mix(colour[c], scale[c] * gem_map[c], gem_map[3]);
        }
        cases.push_back({"gem",
                         [&, gem_index, colour, scale] {
                             SetDraw(red_map, 1, cs);
                             // The surface lies 2 in front of the eye.
                             Put(arrays.draws + 56, -2.0f);
                             const std::uint64_t m = MaterialAt(1);
                             Put<std::uint32_t>(m + 212, 8);
                             Put<std::uint32_t>(m + 216, 1);
                             const std::uint64_t g = LayerAt(1);
                             Put(g, scale);
                             Put(g + 16, colour);
                             const std::array<float, 6> frame{1, 1, 0, 0, 1, 1};
                             Put(g + 32, frame);
                             // The second to fifth of these floats, 0.3, 0.6, 0.2 and 0.1, are the
                             // four surface values the case expects back.
                             const std::array<float, 7> values{1.0f, 0.3f, 0.6f, 0.2f,
                                                               0.1f, 1.0f, 1.0f};
                             Put(g + 56, values);
                             Put<std::uint32_t>(g + 320, gem_index);
                             Put<std::uint32_t>(g + 336, 0);
                         },
                         {albedo, encoded, {0.3f, 0.6f, 0.2f, 0.1f}}});
    }
    {
        const Vec4 window = Q4({0.2f, 0.4f, 0.6f, 0.5f});
        const std::uint32_t window_map = Colour(window);
        Vec4 albedo{};
        for (int c = 0; c < 3; ++c) {
            // With cube index 0 the room behind the window is black, so what is left is the
            // window's own colour times its alpha: red is 0.502 * 0.5 * 0.2 = 0.05.
            albedo[c] = window[3] * cs[c] * window[c];
        }
        albedo[3] = 1.0f;
        cases.push_back({"room",
                         [&, window_map] {
                             SetDraw(window_map, 1, cs);
                             const std::uint64_t m = MaterialAt(1);
                             Put<std::uint32_t>(m + 212, 16);
                             Put<std::uint32_t>(m + 216, 3);
                             const std::uint64_t r = LayerAt(3);
                             Put(r + 16, Vec4{0.0f, 0.0f, 0.0f, 1.0f}); // lattice
                             // Pairs for the window and the wall behind it: roughness 0.2 and 0.8,
                             // then metalness 0.4 and 0.6. The window's alpha mixes them, so a
                             // half-clear window stores a roughness of about 0.5.
                             const std::array<float, 8> values{0.2f, 0.8f, 0.4f, 0.6f,
                                                               1.0f, 0.0f, 0.0f, 1.0f};
                             Put(r + 48, values);
                             Put(r + 80, Vec4{0.0f, 0.0f, 5.0f, 0.0f}); // eye
                             Put<std::uint32_t>(r + 320, 0);
                             Put<std::uint32_t>(r + 336, 0);
                             Put<std::uint32_t>(r + 340, 0);
                         },
                         {albedo,
                          encoded,
                          {Mix(0.8f, 0.2f, window[3]), Mix(0.6f, 0.4f, window[3]), 0.0f, 0.0f}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zeroes the slot from the draws up to the palette rows, so that no field a former case
        // wrote, such as a flag or a texture index, carries over. It has to come before set(),
        // which fills the records anew.
        std::memset(slot.mapped + arrays.draws, 0, arrays.palette_rows - arrays.draws);
        c.set();
        ExpectSurfaces(DrawAndRead(1), c.want);
    }
}

// A draw with bones is placed and turned by its vertices' bone rows, not drawn as it rests.
TEST_F(WorldTest, ADrawWithBonesIsPlacedByItsPalette) {
    SetQuad(Vec3{1, 0, 0}, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    const Vec4 red = Q4({0.8f, 0.1f, 0.1f, 1.0f});
    SetDraw(Colour(red), 0, Vec4{1, 1, 1, 1});
    // Bone 0 turns the quad a quarter about z and halves it into x 0 to 1, y -0.5 to 0.5; bone 1
    // is past the draw's count.
    Buffer bones = memory().CreateBuffer(4 * 16 + 2 * 48, vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
    ASSERT_NE(bones.mapped, nullptr);
    // Each vertex names bones 0 and 1, both at weight 1, but the draw has a count of 1. The
    // expected place comes out only if bone 1 is left out, not just given less weight.
    for (std::uint32_t v = 0; v < 4; ++v) {
        const std::array<_Float16, 4> weights{1, 1, 0, 0};
        const std::array<std::uint16_t, 4> numbers{0, 1, 0, 0};
        std::memcpy(bones.mapped + 16 * v, weights.data(), 8);
        std::memcpy(bones.mapped + 16 * v + 8, numbers.data(), 8);
    }
    // Three rows of four floats a bone. Bone 0 maps (x, y) to (0.5 - 0.5y, 0.5x), so y from -1 to
    // 1 spreads over x 0 to 1, and the normal +x turns to +y. The nines of bone 1 would throw the
    // quad far off if they were read.
    const std::array<float, 24> rows{0, -0.5f, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 1, 0,
                                     9, 9,     9, 9,    9,    9, 9, 9, 9, 9, 9, 9};
    std::memcpy(bones.mapped + 64, rows.data(), sizeof(rows));
    // The draw's bones: device address of the weights and numbers at 184, of the matrix rows at
    // 192 and the count at 200. The rows start 64 bytes into the buffer, after four vertices of 16
    // bytes.
    Put(arrays.draws + 184, bones.address);
    Put(arrays.draws + 192, bones.address + 64);
    Put<std::uint32_t>(arrays.draws + 200, 1);
    DrawKind(0);
    const std::vector<Surfaces> surfaces = ReadSurfaces();
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return surfaces[y * Size.width + x]; };
    // Pixel (12, 3) has its centre at x 0.56, y 0.13 in clip space, inside the moved quad. The
    // normal checks that the rotation is applied to directions as well as to positions, with its
    // halved length made up for.
    ExpectSurfaces(at(12, 3), {{red[0], red[1], red[2], 1.0f}, Encode({0, 1, 0}), {1, 0, 0, 0}});
    // Three places the quad covers at rest but not after the bone: left of x 0, above y 0.5 and
    // below y -0.5. The surfaces there must still hold the cleared zeros.
    for (const auto& [x, y] : {std::pair{3u, 3u}, std::pair{12u, 0u}, std::pair{12u, 7u}}) {
        EXPECT_EQ(at(x, y).albedo, (Vec4{0, 0, 0, 0})) << x << ", " << y << " is outside";
    }
    memory().Destroy(bones);
}

TEST_F(WorldTest, RoomsShowTheirCubeThroughTheWindowAndThePlaneBeforeIt) {
    SetQuad({0.0f, 0.0f, 1.0f}, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    constexpr std::uint32_t X = 3;
    constexpr std::uint32_t Y = 2;
    std::array<Vec4, 6> faces{};
    for (int i = 0; i < 6; ++i) {
        // Each face gets its own red and green, so a wrong face can't pass for the right one. The
        // alpha of 0.6 becomes emission, which the window then dims.
        faces[i] = Q4({0.1f + 0.15f * i, 0.9f - 0.15f * i, i % 2 == 0 ? 0.2f : 0.7f, 0.6f});
    }
    // A cube the test makes, and the same faces converted from a game cube texture.
    const std::uint32_t made_map = Cube(faces);
    const std::uint32_t converted_map = ConvertedCube(faces);
    // 0 is both the failure value of ConvertedCube and the index that samples black, so it must be
    // ruled out before the cases run.
    ASSERT_NE(converted_map, 0u) << Logged();
    const Vec4 window = Q4({0.2f, 0.4f, 0.6f, 0.5f});
    const std::uint32_t window_map = Colour(window);
    const Vec4 plane_colour = Q4({0.9f, 0.1f, 0.1f, 0.5f});
    const std::uint32_t plane_map = Colour(plane_colour);
    const Vec4 cs{0.5f, 1.0f, 0.75f, 1.0f};
    struct Case {
        const char* name;
        Vec4 eye;
        Vec4 lattice;
        Vec4 plane;
        bool with_plane;
    };
    // The lattice's first three numbers shift the cells and the fourth is their size. The plane's
    // third number is its distance and decides the last two cases: at 0.1 the plane is nearer than
    // the wall the ray meets, at 0.5 it lies behind it.
    const Case cases[] = {
        {"looking sideways", {-4.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.5f, 1.0f}, {}, false},
        {"looking ahead", {0.0f, 0.0f, 5.0f, 0.0f}, {0.3f, 0.0f, 0.5f, 1.0f}, {}, false},
        {"a plane in front of the walls",
         {-4.0f, 0.0f, 1.0f, 0.0f},
         {0.0f, 0.0f, 0.5f, 1.0f},
         {0.25f, 0.5f, 0.1f, 0.5f},
         true},
        {"a plane behind the walls",
         {-4.0f, 0.0f, 1.0f, 0.0f},
         {0.0f, 0.0f, 0.5f, 1.0f},
         {0.25f, 0.5f, 0.5f, 0.5f},
         true},
    };
    // Four cases for each of the two cubes, eight runs in all. The same expected colours must come
    // from both, which checks the face order of the converted cube against the one cleared face by
    // face.
    std::vector<std::pair<Case, std::uint32_t>> runs;
    for (const std::uint32_t room_map : {made_map, converted_map}) {
        for (const Case& c : cases) {
            runs.emplace_back(c, room_map);
        }
    }
    for (const auto& [c, room_map] : runs) {
        SCOPED_TRACE(testing::Message() << c.name << ", cube at " << room_map);
        std::memset(slot.mapped + arrays.draws, 0, arrays.palette_rows - arrays.draws);
        SetDraw(window_map, 1, cs);
        const std::uint64_t m = MaterialAt(1);
        Put<std::uint32_t>(m + 212, 16);
        Put<std::uint32_t>(m + 216, 3);
        const std::uint64_t r = LayerAt(3);
        Put(r + 16, c.lattice);
        Put(r + 32, c.plane);
        const std::array<float, 8> values{0.2f, 0.8f, 0.4f, 0.6f, 1.0f, 0.0f, 0.0f, 1.0f};
        Put(r + 48, values);
        Put(r + 80, c.eye);
        Put<std::uint32_t>(r + 320, c.with_plane ? plane_map : 0);
        Put<std::uint32_t>(r + 340, room_map);

        // The walls the ray from the eye through the window meets in the lattice's cell.
        const Vec3 P{2.0f * (X + 0.5f) / Size.width - 1.0f, 1.0f - 2.0f * (Y + 0.5f) / Size.height,
                     0.0f};
        const Vec4 l = c.lattice;
        Vec3 D{};
        Vec3 walls{};
        Vec3 u{};
        for (int i = 0; i < 3; ++i) {
            // Direction from the eye to the point on the window. None of its components is 0 in
            // these cases; the divisions below need that.
            D[i] = P[i] - c.eye[i];
            const float q = P[i] + l[i] + l[3];
            const float cell = (q > 0 ? 1.0f : -1.0f) *
                               (std::abs(q) / l[3] - std::floor(std::abs(q) / l[3])) *
                               std::abs(l[3]);
            // Place inside the cell, stretched to -1 to 1. In the sideways case x is -0.5625, so q
            // = 0.4375 and u = -0.125.
            u[i] = 2.0f * cell / l[3] - 1.0f;
            // How far along the ray the two walls of this axis end, the far one counted from the
            // starting point. For x in the sideways case: 1 / 3.4375 + 0.125 / 3.4375 = 0.327.
            walls[i] = std::abs(1.0f / D[i]) - u[i] / D[i];
        }
        // The nearest wall wins. Sideways the three distances are 0.327, 3.33 and 1, so the ray
        // stops at the x wall.
        const float t = std::min({walls[0], walls[1], walls[2]});
        const Vec3 ray{u[0] + D[0] * t, u[1] + D[1] * t, u[2] + D[2] * t};
        int axis = 0;
        // At the wall one coordinate has reached 1 or -1 and is the largest, so the largest one
        // names the axis and its sign the side. The sideways ray ends at (1, -0.13, -0.33), the +x
        // face.
        for (int i = 1; i < 3; ++i) {
            if (std::abs(ray[i]) > std::abs(ray[axis])) {
                axis = i;
            }
        }
        Vec4 R = faces[2 * axis + (ray[axis] > 0 ? 0 : 1)];
        // The window's normal is +z: the plane lies plane.z in front along the ray.
        const float tp = -c.plane[2] / D[2];
        // t counts in cell units, so it is multiplied by the cell size before it is compared with
        // the plane's distance. The wall at 0.327 lies behind a plane at 0.1 and before one at
        // 0.5.
        if (c.with_plane && l[3] * t > tp) {
            for (int i = 0; i < 3; ++i) {
                R[i] = Mix(R[i], plane_colour[i], plane_colour[3]);
            }
            // The plane carries no emission of its own, so it weakens the wall's by the share it
            // covers: 0.6 * 0.498 is about 0.3.
            R[3] *= 1.0f - plane_colour[3];
        }
        Vec4 albedo{};
        for (int i = 0; i < 3; ++i) {
            // The window lies over the whole room: its alpha of 0.502 is the share of the scaled
            // window colour, and the rest is what the ray found.
            albedo[i] = Mix(R[i], cs[i] * window[i], window[3]);
        }
        albedo[3] = 1.0f;
        // Emission is the part of the wall's alpha the window lets through: without a plane 0.6 *
        // 0.498, about 0.3.
        const Surfaces want{albedo,
                            Encode({0.0f, 0.0f, 1.0f}),
                            {Mix(0.8f, 0.2f, window[3]), Mix(0.6f, 0.4f, window[3]), 0.0f,
                             R[3] * (1.0f - window[3])}};
        ExpectSurfaces(DrawAndRead(1, X, Y), want);
    }
}

TEST_F(WorldTest, RecordNumbersPastThePacketsArraysReadNothingOutsideThem) {
    const Vec4 cs{0.5f, 0.25f, 0.75f, 1.0f};
    const Vec4 red = Q4({0.8f, 0.4f, 0.2f, 1.0f});
    const std::uint32_t red_map = Colour(red);
    const Surfaces plain{{red[0] * cs[0], red[1] * cs[1], red[2] * cs[2], 1.0f},
                         Encode({0.0f, 0.0f, 1.0f}),
                         {1.0f, 0.0f, 0.0f, 0.0f}};
    struct Case {
        const char* name;
        std::function<void()> set;
        std::uint32_t record;
        bool drawn; // without its material, or not at all
    };
    // The memory after each array holds what a reader past its end would take for a record.
    const auto standard = [&](std::uint64_t at) {
        // Roughness, metalness, translucency and emission that differ from the plain (1, 0, 0, 0).
        // If the record past the end were read, the comparison with plain would fail.
        Put(at + 116, std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.8f});
    };
    // A material of the kind whose record lies in the layer materials, numbering the first
    // record past them.
    const auto past_layers = [&](std::uint32_t flags) {
        // flags is captured by value because this outer call has returned by the time the case
        // runs.
        return [&, flags] {
            SetDraw(red_map, 1, cs);
            Put<std::uint32_t>(MaterialAt(1) + 212, flags);
            // Layer materials count from 0, so room[3], which is 8, is the first number without a
            // record.
            Put<std::uint32_t>(MaterialAt(1) + 216, room[3]);
        };
    };
    const Case cases[] = {
        {"a material one past the materials",
         [&] {
             SetDraw(red_map, room[2] + 1, cs);
             standard(MaterialAt(room[2] + 1));
         },
         0, true},
        {"layers one past the layer materials", past_layers(4), 0, true},
        {"a gem one past the layer materials", past_layers(8), 0, true},
        {"a room one past the layer materials", past_layers(16), 0, true},
        {"a draw record one past the draws",
         [&] {
             // A whole draw record where the next one would lie.
             SetDraw(red_map, 0, cs);
             // Copies a valid record to place 16, just behind the array. If the shader took record
             // 16, the quad would appear; the case expects an empty pixel.
             std::memcpy(slot.mapped + arrays.draws + DrawBytes * room[0],
                         slot.mapped + arrays.draws, DrawBytes);
         },
         room[0], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(slot.mapped + arrays.draws, 0, arrays.palette_rows - arrays.draws);
        c.set();
        // Each case runs twice so that the check after the loop can show that the warning isn't
        // repeated frame by frame.
        for (int frame = 0; frame < 2; ++frame) {
            DrawKind(1, c.record);
            const Surfaces got = ReadSurfaces()[2 * Size.width + 3];
            if (c.drawn) {
                ExpectSurfaces(got, plain);
            } else {
                EXPECT_EQ(got.albedo[3], 0.0f);
            }
        }
    }
    // One line says it for the run.
    const std::string logged = Logged();
    // The text is found, and the first and the last place where it occurs are the same, so it was
    // logged exactly once over all ten frames.
    EXPECT_NE(logged.find("past the packet's"), std::string::npos);
    EXPECT_EQ(logged.find("past the packet's"), logged.rfind("past the packet's"));
}

TEST_F(WorldTest, NormalsComeBackFromTheirStoredPair) {
    const Vec3 normals[] = {{0, 0, 1},
                            {0.6f, 0, 0.8f},
                            {0, -0.6f, 0.8f},
                            {0.48f, 0.6f, 0.64f},
                            {-0.8f, 0.36f, 0.48f},
                            {0.1f, 0.1f, 0.99f},
                            {0.7f, -0.7f, 0.14f}};
    SetDraw(0, 0, Vec4{1, 1, 1, 1});
    for (const Vec3& normal : normals) {
        const Vec3 n = Normalize(normal);
        SCOPED_TRACE(testing::Message() << n[0] << " " << n[1] << " " << n[2]);
        SetQuad(n, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
        const Vec3 back = Decode(DrawAndRead(1).normal);
        for (int i = 0; i < 3; ++i) {
            // Wider than the 0.002 allowed for the stored pair, since decoding scales an error in
            // the pair by up to about 2.
            EXPECT_NEAR(back[i], n[i], 0.004f) << i;
        }
    }
}

TEST_F(WorldTest, PunchThroughCutsFragmentsBelowTheScreenNoise) {
    const std::uint32_t white = Colour({1, 1, 1, 1});
    SetDraw(white, 1, Vec4{1, 1, 1, 1});
    const std::uint64_t m = MaterialAt(1);
    // Only the fields this kind needs are written; the rest of the material stays at the zeros
    // from SetUp.
    Put(m + 32, Vec4{0, 0, 1, 1});
    Put(m + 112, 0.5f); // punch_through
    Put(m + 156, 1.0f); // hatching_repeat
    Put<std::uint32_t>(m + 208, white);
    // Kind 3 is drawn by the cut-out pipelines. The opaque kind 1 of the other tests would cover
    // each pixel.
    DrawKind(3);
    const std::vector<Surfaces> pixels = ReadSurfaces();
    std::uint32_t kept = 0;
    std::uint32_t agree = 0;
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            const bool drawn = pixels[y * Size.width + x].albedo[3] > 0.5f;
            // A fragment stays unless its alpha times punch_through, here 1 * 0.5, is below the
            // noise at its pixel centre and depth 0.5.
            const bool want = !(0.5f < Noise(x + 0.5f, y + 0.5f, 0.5f));
            kept += drawn ? 1 : 0;
            agree += drawn == want ? 1 : 0;
        }
    }
    // Both limits are needed: a pass that drew everything or nothing could still agree with the
    // noise at many pixels.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, Size.width * Size.height);
    // 121 of the 128 pixels must agree. Exact agreement can't be asked for, as the fraction in the
    // noise depends on how the GPU rounds.
    EXPECT_GE(agree, Size.width * Size.height * 95 / 100) << kept << " kept";

    // The cut-out pipelines draw nothing without a material, and nothing whose colour alpha
    // falls short of the colour scale's.
    for (const std::uint32_t material : {0u, 1u}) {
        SCOPED_TRACE(material);
        // Material 0 keeps a matching alpha scale of 1, so the missing material alone cuts the
        // quad. Material 1 asks for a scale of 2, which the white texture's alpha of 1 falls short
        // of.
        SetDraw(white, material, Vec4{1, 1, 1, material == 0 ? 1.0f : 2.0f});
        // At a punch_through of 1 the noise, which stays below 1, cuts nothing. What disappears in
        // this loop is then due to the two rules under test.
        Put(m + 112, 1.0f);
        DrawKind(3);
        for (const Surfaces& pixel : ReadSurfaces()) {
            ASSERT_EQ(pixel.albedo[3], 0.0f);
        }
    }
}

class WorldDecalTest : public WorldTest {
protected:
    // A quad of the texture over the whole target, and `count` decals that each cover it with
    // green at half its alpha. The decals' boxes reach from depth 0.5 to 1 in front of it.
    void SetScene(std::uint32_t count) {
        // Kept in a member because Expected starts from it: SetScene has to run before Expected is
        // called.
        surface_colour = Q4({0.8f, 0.4f, 0.2f, 1.0f});
        SetDraw(Colour(surface_colour), 0, Vec4{1, 1, 1, 1});
        const std::uint32_t green = Colour(Q4({0.0f, 1.0f, 0.0f, 1.0f}));
        // The Light record: depth d lies at view distance 1.
        Put(Scene::CascadeViewProjection + 512, Vec4{1, 1, 0, 1});
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Like the identity but with z turned round, so the box lies in front of the quad.
        const std::array<float, 16> box{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
        // Stored column by column. It takes a point at (x, y) to (0.5x + 0.5, 0.5y - 0.5, 0.5): x
        // covers 0 to 1 and y -1 to 0 over the target, and the fixed 0.5 keeps every pixel in the
        // middle of the box.
        const std::array<float, 16> to_decal{0.5f, 0, 0, 0, 0,    0.5f,  0,    0,
                                             0,    0, 0, 0, 0.5f, -0.5f, 0.5f, 1};
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t at = Scene::Decals + Scene::DecalBytes * i;
            Put(at, identity);
            Put(at + 64, box);
            Put(at + 128, to_decal);
            Put(at + 192, Vec4{1, 1, 1, 0.5f}); // color_scale
            Put(at + 208, Vec4{0, 0, -1, 0});   // normal_scale
            Put(at + 224, Vec4{0, 0, 1, 1});    // color_transform
            Put(at + 240, Vec4{0, 0, 1, 1});    // normal_transform
            Put(at + 256, Vec4{0, 0, 0, 0});    // parallax
            const std::array<float, 3> values{0.4f, 0.6f, 0.8f};
            Put(at + 272, values);
            Put<std::uint32_t>(at + 284, green);
            // No normal map, so the decal's own flat normal is blended in and the relief search
            // doesn't run.
            Put<std::uint32_t>(at + 288, 0);
        }
        // The number of decals goes into the header that World::Record is given, at byte 628,
        // while the slot gets 0 at the same offset. The runs a test sees therefore come from the
        // header's number.
        Put<std::uint32_t>(628, 0);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 628, &count, 4);
    }

    // The surfaces after `layers` decals of alpha 0.5 over the quad with normal N.
    Surfaces Expected(std::uint32_t layers, Vec3 N) const {
        Surfaces want{{surface_colour[0], surface_colour[1], surface_colour[2], 1.0f},
                      Encode(N),
                      {1.0f, 0.0f, 0.0f, 0.0f}};
        const Vec4 decal_material{0.4f, 0.6f, 0.8f, 0.0f};
        const Vec4 green{0.0f, 1.0f, 0.0f, 0.0f};
        for (std::uint32_t i = 0; i < layers; ++i) {
            for (int c = 0; c < 3; ++c) {
                want.albedo[c] = Mix(want.albedo[c], green[c], 0.5f);
                want.material[c] = Mix(want.material[c], decal_material[c], 0.5f);
            }
            // The decal's normal faces the viewer: its pair is (0, 0).
            for (int c = 0; c < 2; ++c) {
                // Halves the stored pair, not the normal: a pair of (0.316, 0) becomes (0.158, 0),
                // and it isn't made to unit length again.
                want.normal[c] = Mix(want.normal[c], 0.0f, 0.5f);
            }
        }
        return want;
    }

    Vec4 surface_colour{};
};

TEST_F(WorldDecalTest, DecalsBlendOverTheSurfacesInRunsByTheRoomsByteList) {
    using Run = WorldDetail::DecalRun;
    struct Case {
        // One byte a decal, nonzero for tested. Neighbours with the same value join into one run,
        // so 1, 1, 0, 0, 1 gives runs of 2, 2 and 1.
        std::vector<std::uint8_t> bytes;
        std::uint32_t count;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {{}, 1, {{false, 0, 1}}},
        {{1}, 1, {{true, 0, 1}}},
        {{1, 1, 0, 0, 1}, 5, {{true, 0, 2}, {false, 2, 2}, {true, 4, 1}}},
        // Decals past the end of the list are untested.
        {{1}, 3, {{true, 0, 1}, {false, 1, 2}}},
    };
    const Vec3 N = Normalize({0.6f, 0.0f, 0.8f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " decals, " << c.bytes.size() << " bytes");
        SetScene(c.count);
        // Set after SetScene and before the draw; the pass reads the list of the slot while it
        // records the frame.
        SceneRing::SlotLists(Slot).decals = c.bytes;
        const Surfaces got = DrawAndRead(1, 5, 3);
        EXPECT_EQ(WorldDetail::LastDecalRuns(), c.runs);
        // The blending is the same whether a run is tested or not, because the boxes hold the
        // whole quad. Only the runs and their order differ between the cases.
        ExpectSurfaces(got, Expected(c.count, N));
        EXPECT_NE(Marked() & (1ull << 28), 0u);
    }
}

TEST_F(WorldDecalTest, DecalsOffOrTooManyDrawNoneAndLeaveSection28Unmarked) {
    const Vec3 N = Normalize({0.0f, 0.6f, 0.8f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    SetScene(2);
    SceneRing::SlotLists(Slot).decals = {1, 0};
    // This switch alone leaves the decals out: the count in the header is still 2 and the byte
    // list still names both.
    World::SetDecals(false);
    ExpectSurfaces(DrawAndRead(1), Expected(0, N));
    EXPECT_TRUE(WorldDetail::LastDecalRuns().empty());
    EXPECT_EQ(Marked() & (1ull << 28), 0u);
    // Section 27 is marked although section 28 isn't, so the frame did run its surfaces and only
    // the decals were left out.
    EXPECT_NE(Marked() & (1ull << 27), 0u);

    // One more than the slot's decal array holds: none is drawn, and one warning says so.
    World::SetDecals(true);
    const std::uint32_t too_many = Scene::DecalCapacity + 1;
    // Changes the count in the header alone, to 1025. The records of the two decals stay valid in
    // the slot, so dropping the surplus and drawing the rest would show up in the surfaces.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 628, &too_many, 4);
    for (int frame = 0; frame < 2; ++frame) {
        ExpectSurfaces(DrawAndRead(1), Expected(0, N));
        EXPECT_TRUE(WorldDetail::LastDecalRuns().empty());
        EXPECT_EQ(Marked() & (1ull << 28), 0u);
    }
    EXPECT_TRUE(LoggedContains("more than the 1024 a slot holds"));
}

class WorldHistoryTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // The return in the base class ends only its own SetUp, so the condition has to be tested
        // again before anything is written.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        SetDraw(0, 0, Vec4{1, 1, 1, 1});
        // Every depth lies at view distance 1; no camera motion.
        Put(Scene::CascadeViewProjection + 512, Vec4{1, 1, 0, 1});
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Put(Scene::CascadeViewProjection + 448, identity);
        // Distance 1 over a range of 10 gives the depth ratio of 0.1 that the weight test expects
        // in the histories.
        SetDepthRange(10.0f);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            ImageBarrier(device(), cmd, characters.image, Use::Undefined(), Use::ClearTarget,
                         vk::ImageAspectFlagBits::eDepth);
            // 0 is the farthest depth, as the depth levels keep the greater value for the nearer
            // surface. Cleared to 0, the image holds no character in front of the scene.
            cmd.clearDepthStencilImage(
                characters.image, L::eTransferDstOptimal, vk::ClearDepthStencilValue{0.0f, 0},
                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1},
                device().dispatch);
            // Leaves the image in the layout the compute passes sample it in.
            // DepthLevelsHoldTheNearerDepth starts its own barrier from this same use.
            ImageBarrier(device(), cmd, characters.image, Use::ClearTarget,
                         Use::DepthRead(S::eComputeShader, A::eShaderSampledRead),
                         vk::ImageAspectFlagBits::eDepth);
        });
    }

    void SetDepthRange(float range) {
        Put(Scene::CascadeViewProjection + 756, range);
    }

    // One drawn frame: the surfaces, then, with `scene` given, that scene depth in place of the
    // drawn one, then the lines and the occlusion.
    void Frame(const std::vector<float>* scene = nullptr) {
        // DrawKind submits and finishes its own commands, so the depth image is in its attachment
        // layout when the second set of commands begins.
        DrawKind(1);
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            if (scene != nullptr) {
                ImageBarrier(device(), cmd, depth.image,
                             ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                                      A::eDepthStencilAttachmentWrite},
                             Use::CopyTarget, vk::ImageAspectFlagBits::eDepth);
                // Replaces the drawn depth after the surfaces are done, so the histories and
                // levels see the test's depths and the surfaces don't.
                CopyDepth(cmd, depth.image, *scene);
                ImageBarrier(
                    device(), cmd, depth.image, Use::CopyTarget,
                    Use::DepthRead(S::eComputeShader | S::eFragmentShader, A::eShaderSampledRead),
                    vk::ImageAspectFlagBits::eDepth);
            } else {
                // Without a replacement the depth goes straight to being read. Both branches end
                // in the same layout, which the two calls below need.
                ImageBarrier(
                    device(), cmd, depth.image,
                    ImageUse{L::eDepthAttachmentOptimal, S::eLateFragmentTests,
                             A::eDepthStencilAttachmentWrite},
                    Use::DepthRead(S::eComputeShader | S::eFragmentShader, A::eShaderSampledRead),
                    vk::ImageAspectFlagBits::eDepth);
            }
            // The occlusion is recorded after the lines in each frame; after this pair, Parity
            // names the images of the frame just recorded.
            World::RecordLines(cmd, slot.address);
            World::RecordOcclusion(cmd, slot.address);
        });
    }

    void CopyDepth(vk::CommandBuffer cmd, vk::Image image, const std::vector<float>& values) {
        // The copy runs only once the caller submits its commands, after this function has
        // returned. The buffer is therefore kept in stagings and freed in TearDown.
        Buffer& staging = stagings.emplace_back(memory().CreateBuffer(
            values.size() * 4, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging));
        std::memcpy(staging.mapped, values.data(), values.size() * 4);
        const vk::BufferImageCopy region{0,         0,
                                         0,         {vk::ImageAspectFlagBits::eDepth, 0, 0, 1},
                                         {0, 0, 0}, {Size.width, Size.height, 1}};
        cmd.copyBufferToImage(staging.buffer, image, vk::ImageLayout::eTransferDstOptimal, region,
                              device().dispatch);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The staging buffers go first, after the GPU is idle; the base class then takes down
            // the images and the slot.
            device().device.waitIdle(device().dispatch);
            for (Buffer& buffer : stagings) {
                memory().Destroy(buffer);
            }
        }
        WorldTest::TearDown();
    }

    // The texels of one level of an image in the general layout, as floats of `components`.
    std::vector<float> Read(vk::Image image, std::uint32_t level, vk::Extent2D extent,
                            std::uint32_t components) {
        const std::uint64_t texels = std::uint64_t{extent.width} * extent.height;
        // One component is read as a 32-bit float, otherwise four halves make 8 bytes a texel.
        // Other component counts don't fit the copies below.
        const std::uint64_t bytes = texels * (components == 1 ? 4 : 8);
        Buffer staging = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                               Placement::Readback);
        RunCommands([&](vk::CommandBuffer cmd) {
            // Makes the compute passes' writes visible to the copy. The image must already be in
            // the general layout, since there is no layout change here.
            const vk::MemoryBarrier2 writes{vk::PipelineStageFlagBits2::eComputeShader,
                                            vk::AccessFlagBits2::eShaderStorageWrite,
                                            vk::PipelineStageFlagBits2::eCopy,
                                            vk::AccessFlagBits2::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, writes, {}, {}}, device().dispatch);
            const vk::BufferImageCopy region{
                0,         0,
                0,         {vk::ImageAspectFlagBits::eColor, level, 0, 1},
                {0, 0, 0}, {extent.width, extent.height, 1}};
            cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, staging.buffer, region,
                                  device().dispatch);
        });
        std::vector<float> out(texels * components);
        if (components == 1) {
            std::memcpy(out.data(), staging.mapped, bytes);
        } else {
            // Halves have no host type in this readback, so they are widened one by one; the count
            // is the texels times four.
            for (std::uint64_t i = 0; i < texels * 4; ++i) {
                std::uint16_t half;
                std::memcpy(&half, staging.mapped + 2 * i, 2);
                out[i] = HalfToFloat(half);
            }
        }
        memory().Destroy(staging);
        return out;
    }

    // The (value, depth ratio, weight) the last frame wrote at a pixel of the lines and of the
    // occlusion.
    std::array<Vec4, 2> Histories(std::uint32_t x = 5, std::uint32_t y = 3) {
        const WorldDetail::Images made = WorldDetail::TheImages();
        // The histories alternate between two images, one read while the other is written. Parity
        // gives the one the last frame wrote.
        const std::uint32_t p = WorldDetail::Parity();
        const auto lines = Read(made.line_images[p], 0, made.lines, 4);
        const auto occlusion = Read(made.occlusion_images[p], 0, made.occlusion, 4);
        // One index serves both images, which holds because this fixture runs the occlusion at
        // full resolution.
        const std::size_t at = 4 * (std::size_t{y} * Size.width + x);
        return {Vec4{lines[at], lines[at + 1], lines[at + 2], lines[at + 3]},
                Vec4{occlusion[at], occlusion[at + 1], occlusion[at + 2], occlusion[at + 3]}};
    }

    std::vector<Buffer> stagings;
};

TEST_F(WorldHistoryTest, WeightsGrowByFourToTheCapAndStartOverOnDepthChangeAndInvalidate) {
    // The lines reset with weight 0 and go on from there; the occlusion resets with weight 4.
    for (int frame = 1; frame <= 30; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        const auto [lines, occlusion] = Histories();
        // The cap of 104 is reached at frame 27 by the lines and at frame 26 by the occlusion, so
        // 30 frames also show that the weight stays there.
        EXPECT_FLOAT_EQ(lines[2], std::min(4.0f * (frame - 1), 104.0f));
        EXPECT_FLOAT_EQ(occlusion[2], std::min(4.0f * frame, 104.0f));
        // The ratio is the view distance over the depth range, 1 / 10. The next frame compares its
        // own ratio with this to decide whether the history still fits.
        EXPECT_NEAR(lines[1], 0.1f, 1e-4f);
        EXPECT_NEAR(occlusion[1], 0.1f, 1e-4f);
    }
    struct Change {
        float range;
        bool resets;
    };
    // The depth ratio moves by r / previous: 6.4 % keeps the history, 6.6 % starts it over.
    const Change changes[] = {{10.0f / 1.064f, false}, {10.0f / 1.064f / 1.066f, true}};
    for (const Change& change : changes) {
        SCOPED_TRACE(change.range);
        // The ratio goes from 0.1 to 0.1064 and then to 0.1134. Each change is measured against
        // the frame before, so the second case needs the first one's frame to have run.
        SetDepthRange(change.range);
        Frame();
        const auto [lines, occlusion] = Histories();
        EXPECT_FLOAT_EQ(lines[2], change.resets ? 0.0f : 104.0f);
        EXPECT_FLOAT_EQ(occlusion[2], change.resets ? 4.0f : 104.0f);
    }
    // Depth and range stay as they were, so the reset checked below can come only from this call.
    World::Invalidate();
    Frame();
    const auto [lines, occlusion] = Histories();
    EXPECT_FLOAT_EQ(lines[2], 0.0f);
    EXPECT_FLOAT_EQ(occlusion[2], 4.0f);
}

TEST_F(WorldHistoryTest, DepthLevelsHoldTheNearerDepthAtTheirPointSamples) {
    std::vector<float> scene(std::size_t{Size.width} * Size.height);
    std::vector<float> character(scene.size());
    for (std::uint32_t y = 0; y < Size.height; ++y) {
        for (std::uint32_t x = 0; x < Size.width; ++x) {
            // Each pixel has a depth of its own, so a level that samples the neighbouring pixel
            // gives a different number and fails.
            scene[y * Size.width + x] = 0.01f * (y * Size.width + x + 1);
            // Characters cover a third of the pixels, with depths from 0.885 to 0.9; elsewhere 0
            // lets the scene win. Both sides of the comparison are thus used.
            character[y * Size.width + x] = (x + y) % 3 == 0 ? 0.9f - 0.001f * x : 0.0f;
        }
    }
    RunCommands([&](vk::CommandBuffer cmd) {
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        ImageBarrier(device(), cmd, characters.image,
                     Use::DepthRead(S::eComputeShader, A::eShaderSampledRead), Use::CopyTarget,
                     vk::ImageAspectFlagBits::eDepth);
        // The character depths are uploaded before Frame, whose occlusion pass builds the levels
        // from both images.
        CopyDepth(cmd, characters.image, character);
        ImageBarrier(device(), cmd, characters.image, Use::CopyTarget,
                     Use::DepthRead(S::eComputeShader, A::eShaderSampledRead),
                     vk::ImageAspectFlagBits::eDepth);
    });
    Frame(&scene);
    const WorldDetail::Images made = WorldDetail::TheImages();
    for (std::uint32_t level = 0; level < 5; ++level) {
        SCOPED_TRACE(level);
        const vk::Extent2D extent{std::max(1u, made.depth_levels.width >> level),
                                  std::max(1u, made.depth_levels.height >> level)};
        const auto texels = Read(made.levels, level, extent, 1);
        for (std::uint32_t y = 0; y < extent.height; ++y) {
            for (std::uint32_t x = 0; x < extent.width; ++x) {
                // A texel reads a single pixel, moved by one on odd rows or columns instead of
                // averaging. At level 0, texel (1, 1) reads pixel (3, 3). The levels are 32 wide
                // and the target 16, so texel 10 would read column 20 and is held at 15.
                const std::uint32_t qx = std::min((x << (level + 1)) + (y & 1), Size.width - 1);
                const std::uint32_t qy = std::min((y << (level + 1)) + (x & 1), Size.height - 1);
                const std::size_t q = std::size_t{qy} * Size.width + qx;
                // Compared exactly, because taking the greater of two stored depths involves no
                // rounding.
                ASSERT_EQ(texels[y * extent.width + x], std::max(scene[q], character[q]))
                    << x << ", " << y;
            }
        }
    }
}

// The light record's members the light tests set, at their offsets in the record.
struct LightValues {
    // One matrix a cascade, stored column by column as Times reads them.
    std::array<std::array<float, 16>, 3> shadow_projection{};
    std::array<std::array<float, 16>, 3> inverse_shadow_projection{};
    std::array<float, 16> view_to_sky{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Edges of the cascades as distances from the eye: 0 to 10, 10 to 20 and 20 to 30. The tests'
    // pixels at distance 1 fall into cascade 0 unless a case moves the edges.
    Vec4 split_depths{0.0f, 10.0f, 20.0f, 30.0f};
    Vec4 light_color{2.0f, 1.5f, 1.0f, 0.0f};
    // The direction the light travels, away from the viewer here. The formulas negate it to point
    // toward the light.
    Vec4 light_direction{0.0f, 0.0f, -1.0f, 0.0f};
    Vec4 gradation_high{0.9f, 0.9f, 1.0f, 0.0f};
    Vec4 gradation_middle{0.5f, 0.6f, 0.7f, 0.0f};
    Vec4 gradation_low{0.1f, 0.2f, 0.3f, 0.0f};
    // 0.5 is the neutral value: the light is multiplied by 1 + (2c - 1) * line, so values below
    // darken and values above brighten.
    Vec4 contour_color{0.0f, 0.0f, 0.0f, 0.0f};
    // The pixels lie at most 10 away in these tests, far before 100, so roughness and metalness
    // keep their stored values.
    std::array<float, 2> specular_fade{100.0f, 200.0f};
    // Far behind the viewer, so at distance 1 the sun's shadow has faded out fully and the maps
    // don't matter. Cases that test shadows move it to 1, where the shadow counts in full.
    float shadow_fade_start = -100.0f;
    // 0 turns the ambient light off; together with the other zero ranges and intensities below, a
    // default record gives plain sunlight, and each case switches on just what it tests.
    float ibl_intensity = 0.0f;
    float gradation_start = 0.0f;
    float gradation_range = 0.0f;
    float background_start = 0.0f;
    float background_range = 0.0f;
    float background_intensity = 0.0f;
    // 0 means no toning. Lit has to test for it, because the steps divide by this value.
    float toning = 0.0f;
    // Bindless indices of two cubes that ibl_blend mixes; 0 as the first one means there is none,
    // and its light is then 0.
    std::array<std::uint32_t, 2> radiance{};
    std::array<std::uint32_t, 2> irradiance{};
    float ibl_blend = 0.0f;
    std::uint32_t fine_shadows = 0;
    Vec4 occluder_direction{};
    float occluder_intensity = 0.0f;
    float occluder_penumbra = 0.0f;
    float occluder_range = 0.0f;
    std::uint32_t occluders = 0;
    std::array<Vec4, 2> occluder_spheres{};
    float contour_blend = 0.0f;
    float contour_distant_blend = 0.0f;
    float contour_start = 0.0f;
    float contour_range = 0.0f;
    float hatching_intensity = 0.0f;
    float occlusion_intensity = 0.0f;
    float shadow_influence = 0.0f;
    std::uint32_t point_lights = 0;
    std::uint32_t shadow_trace = 0;
};

// A point-light record as the grid's lists name it.
struct PointLight {
    Vec3 position;
    float range;
    Vec3 color;
    float falloff_start;
    float falloff_power;
    // How much of the traced shadow this light takes: 1 lets a trace of 0.75 remove three quarters
    // of it, 0 ignores the trace.
    float shadow;
    // Rounds the ten floats up to 48 bytes, the stride of the records in the slot.
    std::array<std::uint32_t, 2> padding{};
};
static_assert(sizeof(PointLight) == 48);

// The occlusion and lines the light reads at the pixel, and the point lights its grid cell
// lists.
struct Around {
    // The defaults make the terms that use them vanish, so a test without point lights, lines or
    // occlusion passes nothing.
    float occlusion = 0.0f;
    float lines = 0.0f;
    // Numbers of records in order. An entry of 1024 or more, such as the end mark 0xFFFFFFFF, ends
    // the list.
    std::vector<std::uint32_t> list;
    std::vector<PointLight> lights;
    // What the shadow trace left at the pixel.
    float traced = 0.0f;
};

using Mat = std::array<float, 16>;

Vec4 Times(const Mat& m, Vec4 v) {
    Vec4 out{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Column-major: element 4 * column + row, so a translation sits in elements 12 to 14.
            out[row] += m[4 * column + row] * v[column];
        }
    }
    return out;
}

float Dot(Vec3 a, Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Clamp01(float x) {
    return std::clamp(x, 0.0f, 1.0f);
}

// The shadow maps the light tests read: each layer one depth.
struct ShadowMaps {
    // A point is lit where its depth is less than the stored one. At 1, the far end, everything in
    // the tests is lit.
    float near0 = 1.0f;
    float near1 = 1.0f;
    float far = 1.0f;
};

// The light of one pixel by the lighting formulas.
// `cube` is the one colour of every cube slot that is set.
Vec3 Lit(const LightValues& l, const Surfaces& s, Vec3 V, const ShadowMaps& maps, Vec3 cube,
         const Around& around = {}) {
    // The eye looks along -z, so the distance in front of it is the negated z. The cascades, fades
    // and ranges below all use this number.
    const float z = -V[2];
    const Vec3 Vd = Normalize(V);
    // The normal comes from the surfaces read back, so the light is computed from the same rounded
    // values the shader had. What is left to compare is the lighting alone.
    const Vec3 N = Normalize(Decode(s.normal));
    const Vec4 A = s.albedo;
    const Vec4 M = s.material;
    const float t = M[2];
    const float o = around.occlusion;
    // Translucency takes away occlusion from the direct light, and at 0.25 and above none is left.
    // At 0.15 an occlusion of 0.5 counts as 0.5 * 0.4 = 0.2.
    const float oc = std::min(o * std::max(1.0f - 4.0f * t, 0.0f), 1.0f);
    const float od = 1.0f - oc;
    const float oa = 1.0f - std::min(o, 1.0f);
    const float sf = [&] {
        const float x =
            Clamp01((z - l.specular_fade[0]) / (l.specular_fade[1] - l.specular_fade[0]));
        return x * x * (3 - 2 * x);
    }();
    // With distance, roughness drifts to 0.7 and metalness to 0.3. The floor keeps a2 above 0, so
    // a mirror-smooth surface doesn't make the highlight 0 / 0.
    const float r = std::max(Mix(M[0], 0.7f, sf), 1e-6f);
    const float m = Mix(M[1], 0.3f, sf);
    Vec3 F0{};
    Vec3 Cd{};
    for (int c = 0; c < 3; ++c) {
        // Metalness splits the albedo in two parts that add up to it: 0.25 sends a quarter to the
        // mirror colour F0 and leaves three quarters for the diffuse part.
        F0[c] = A[c] * m;
        Cd[c] = A[c] - F0[c];
    }
    const int cascade = z < l.split_depths[1] ? 0 : (z < l.split_depths[2] ? 1 : 2);
    // The shadow fades out over 10 units from its start. At distance 1, a start of 1 gives full
    // strength, -4 gives 0.5 and -100 gives 0.
    const float f = 1.0f - Clamp01((z - l.shadow_fade_start) * 0.1f);
    const Vec3 L{l.light_direction[0], l.light_direction[1], l.light_direction[2]};
    const float NL = Clamp01(-Dot(L, N));
    // Every map holds one depth, so every sample of a cascade compares alike.
    const auto sample = [&](int c) {
        const Vec4 p = Times(l.shadow_projection[c], {V[0], V[1], V[2], 1});
        const float reference = p[2] / p[3];
        const float stored = c == 0 ? maps.near0 : (c == 1 ? maps.near1 : maps.far);
        // Strictly less, like the compare sampler the fixture makes. Equal depths count as
        // shadowed.
        return reference < stored ? 1.0f : 0.0f;
    };
    float S = 1.0f;
    // A surface turned away from the sun, or one past the fade, needs no sample; S stays 1, which
    // for a surface turned away makes no difference, as NL is 0.
    if (NL > 0 && f > 0) {
        float shadow = sample(cascade);
        if (l.fine_shadows != 0 && cascade < 2) {
            const float next = l.split_depths[cascade + 1];
            // The blend covers the last quarter of a cascade. With an edge at 1.1 and the pixel at
            // 1, it is 1 - 0.1 / 0.275 = 0.64 of the next cascade. The last cascade has no next
            // one, hence the limit on cascade above.
            const float tt = 1.0f - (next - z) / (0.25f * (next - l.split_depths[cascade]));
            if (tt > 0) {
                shadow = Mix(shadow, sample(cascade + 1), tt);
            }
        }
        // f scales how much the shadow takes away, so half strength over a full shadow leaves S =
        // 0.5.
        S = 1.0f - f * (1.0f - shadow);
    }
    const float a2 = r * r;
    // The specular term, occluded, toward a light that arrives from `toward`.
    const auto specular = [&](Vec3 toward, float NLx) {
        // Vd points from the eye to the surface, so the half vector subtracts it. For the same
        // reason the dot products with Vd are negated or added to 1.
        const Vec3 H = Normalize({toward[0] - Vd[0], toward[1] - Vd[1], toward[2] - Vd[2]});
        const float NH = Clamp01(Dot(N, H));
        const float NV = Clamp01(-Dot(Vd, N));
        const float Fc = std::pow(Clamp01(1.0f + Dot(Vd, H)), 5.0f);
        const float q = NH * NH * (a2 - 1) + 1;
        const float D = a2 / (3.14159265f * q * q);
        // The masking term already has the usual divisor of four times NV times NL cancelled into
        // it, so the product below doesn't divide by them again and stays finite at grazing
        // angles.
        const float G = 1.0f / ((NV + std::sqrt(a2 + (1 - a2) * NV * NV)) *
                                (NLx + std::sqrt(a2 + (1 - a2) * NLx * NLx)));
        Vec3 out{};
        for (int c = 0; c < 3; ++c) {
            out[c] = (F0[c] + (1 - F0[c]) * Fc) * od * D * G;
        }
        return out;
    };
    Vec3 direct{};
    const Vec3 sun = specular({-L[0], -L[1], -L[2]}, NL);
    for (int c = 0; c < 3; ++c) {
        direct[c] = l.light_color[c] * S * od * NL * (sun[c] + Cd[c] / 3.14159265f);
    }
    // The point lights the cell lists, up to the first entry past the records.
    const float W = 1.0f + l.shadow_influence * (NL * S - 1.0f);
    // The trace counts only if the record switches it on and the cell has a first light; otherwise
    // its value is taken as 0, no shadow.
    const float tau = l.shadow_trace != 0 && !around.list.empty() && around.list[0] != 0xFFFFFFFFu
                          ? around.traced
                          : 0.0f;
    // Three limits hold at once: the record's count, the 48 entries of a cell and the length of
    // the list given.
    for (std::uint32_t i = 0; i < std::min(l.point_lights, 48u) && i < around.list.size(); ++i) {
        const std::uint32_t j = around.list[i];
        // This ends the list rather than skipping one entry, so lights listed after it don't
        // count.
        if (j >= 1024) {
            break;
        }
        const PointLight& p = around.lights.at(j);
        const Vec3 to{p.position[0] - V[0], p.position[1] - V[1], p.position[2] - V[2]};
        const float delta = std::sqrt(Dot(to, to));
        // A light out of reach is passed over but still uses up one of the entries that
        // point_lights allows.
        if (delta > p.range) {
            continue;
        }
        const Vec3 Ld{to[0] / delta, to[1] / delta, to[2] / delta};
        const float NLp = Clamp01(Dot(N, Ld));
        const Vec3 spec = specular(Ld, NLp);
        // 0 up to falloff_start, then rising to 1 at the range. Light 0 of the point-light test
        // stands 0.99 away with start 0.2 and range 3, so x = 0.28 and, squared, the light loses 8
        // %.
        const float x =
            std::min(std::max(delta - p.falloff_start, 0.0f) / (p.range - p.falloff_start), 1.0f);
        // x = 0 is kept out of pow, because pow(0, 0) is 1 and would put out a light with power 0
        // at its very centre.
        const float fall = x > 0 ? std::pow(x, p.falloff_power) : 0.0f;
        // Greater than 0 when the light stands behind the surface as seen from the eye. Only
        // translucent surfaces use it, through the factor t below.
        const float back = std::max(Dot(Ld, Vd), 0.0f);
        for (int c = 0; c < 3; ++c) {
            direct[c] += p.color[c] * W * (1 - fall) * (1 - p.shadow * tau) *
                         ((spec[c] + Cd[c] / 3.14159265f) * od * NLp + Cd[c] * t * back * back);
        }
    }
    Vec3 C{};
    for (int c = 0; c < 3; ++c) {
        // Emission adds the surface's own colour at six times the stored value, whether or not any
        // light reaches it.
        C[c] = std::max(direct[c], 0.0f) + A[c] * 6.0f * M[3];
    }
    // Ambient from one-colour cubes.
    const float rr = std::max(r, 0.001f);
    const Vec3 Nw = N;
    const Vec3 Vw = Vd;
    const float NVw = Clamp01(-Dot(Vw, Nw));
    // The well-known curve fit for the mirror part of ambient light: EA scales F0, and EB is added
    // to it at grazing angles. It stands in for a lookup table.
    const float a =
        std::min((1 - rr) * (1 - rr), std::exp2(-9.28f * NVw)) * (1 - rr) - 0.0275f * rr + 0.0425f;
    const float EA = 1.04f - 0.572f * rr - 1.04f * a;
    // The factor on F0's green removes the added part for surfaces with almost no mirror colour:
    // below 0.02 it fades to 0.
    const float EB = (0.022f * rr - 0.04f + 1.04f * a) * Clamp01(50.0f * F0[1]);
    // Sphere occluders shade the ambient light.
    const float k = l.occluder_intensity *
                    std::max(1.0f - (0.299f * C[0] + 0.587f * C[1] + 0.114f * C[2]), 0.0f);
    float v = 1.0f;
    for (std::uint32_t i = 0; i < std::min(l.occluders, 2u); ++i) {
        const Vec4 sphere = l.occluder_spheres[i];
        const Vec3 delta{V[0] - sphere[0], V[1] - sphere[1], V[2] - sphere[2]};
        const float b =
            Dot({l.occluder_direction[0], l.occluder_direction[1], l.occluder_direction[2]}, delta);
        // Squared distance to the sphere's centre less the squared radius: negative inside the
        // sphere.
        const float h = Dot(delta, delta) - sphere[3] * sphere[3];
        const float shade =
            b > 0 ? (h >= -0.0001f ? 1.0f : 0.0f) : Clamp01(l.occluder_penumbra / b * (b * b - h));
        // Sphere 0 of the occluder case has b = -0.5 and h = 0.273, so its shade is about 0.19.
        // The shortfall from 0.8 is 0.61, the range leaves 0.75 of it, and v loses 0.46 * k.
        // Shades of 0.8 and above take nothing away.
        v *= 1.0f - std::max(0.8f - shade, 0.0f) *
                        (1.0f - std::min(l.occluder_range * std::abs(b), 1.0f)) * k;
    }
    for (int c = 0; c < 3; ++c) {
        const float irradiance = l.irradiance[0] != 0 ? cube[c] : 0.0f;
        const float radiance = l.radiance[0] != 0 ? cube[c] : 0.0f;
        float ambient = Cd[c] * oa * irradiance;
        // Light through the back of the surface is added without occlusion, unlike the front part
        // above it.
        if (t > 0) {
            ambient += Cd[c] * 2 * t * irradiance;
        }
        // Occlusion counts twice for reflections, so a half-occluded pixel keeps a quarter of
        // them.
        ambient += (F0[c] * EA + EB) * oa * oa * radiance;
        C[c] = std::max(C[c] + ambient * l.ibl_intensity * v, 0.0f);
    }
    if (l.toning != 0.0f) {
        for (float& c : C) {
            const float x = c * l.toning;
            const float fraction = x - std::floor(x);
            // Above the first step the brightness is pulled down toward whole steps. With toning
            // 3, a value of 0.5 is x = 1.5, which becomes 1 + 0.5^4 = 1.0625 and then 0.354.
            // Values below the first step stay as they are.
            c = (x >= 1.0f ? std::floor(x) + std::pow(fraction, 4.0f) : x) / l.toning;
        }
    }
    const float g = Clamp01((z - l.gradation_start) * l.gradation_range);
    for (int c = 0; c < 3; ++c) {
        // Looking up goes from the middle colour to the high one, looking down to the low one. One
        // of the two weights is 0 for any direction.
        const float sky =
            Mix(Mix(l.gradation_middle[c], l.gradation_low[c], std::max(-Vw[1], 0.0f)),
                l.gradation_high[c], std::max(Vw[1], 0.0f));
        C[c] = Mix(C[c], sky, g);
    }
    const float beta =
        Clamp01((z - l.background_start) * l.background_range) * l.background_intensity;
    // Without a radiance cube there is no background to fade to, so the colour stays, where a
    // missing cube would otherwise count as black.
    if (beta > 0 && l.radiance[0] != 0) {
        for (int c = 0; c < 3; ++c) {
            C[c] = Mix(C[c], cube[c], beta);
        }
    }
    // In the near line case the distance is 0.5 past the start, so lambda lies halfway between 0.8
    // and 0.2, at 0.5; a start of -5 reaches the distant value of 0.2.
    const float lambda = Mix(l.contour_blend, l.contour_distant_blend,
                             Clamp01((z - l.contour_start) * l.contour_range));
    // Hatching grows with the square of the occlusion and disappears where the mask in the
    // albedo's alpha is 1. An occlusion of 0.3 with a mask of 0.25 and intensity 6 gives about
    // 0.4.
    const float hatch = l.hatching_intensity * oc * oc * (1.0f - A[3]);
    const float line = Clamp01(std::max(around.lines, hatch)) * lambda;
    for (int c = 0; c < 3; ++c) {
        // Lines of 0.6 at a lambda of 0.5 make 0.3, so a contour red of 0.1 leaves 1 - 0.8 * 0.3 =
        // 0.76 of the light.
        C[c] *= 1.0f + (2.0f * l.contour_color[c] - 1.0f) * line;
    }
    return C;
}

// Adds what the light needs on top of the histories: a target, shadow maps and a cube of known
// values. Light draws a frame, replaces the inputs a test has set, lights the target and reads one
// pixel, which the tests compare with Lit for the surfaces read back. SetMaterial and the quad
// have to be set before Light is called.
class WorldLightTest : public WorldHistoryTest {
protected:
    void SetUp() override {
        WorldHistoryTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        target = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size,
                                      vk::ImageUsageFlagBits::eColorAttachment |
                                          vk::ImageUsageFlagBits::eTransferSrc,
                                      vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        // Two layers, one for each near cascade; the third cascade has the image below to itself.
        near = memory().CreateImage(vk::Format::eD16Unorm, vk::Extent2D{8, 8},
                                    vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                        vk::ImageUsageFlagBits::eSampled |
                                        vk::ImageUsageFlagBits::eTransferDst,
                                    vk::ImageAspectFlagBits::eDepth, 2, 1, {}, {});
        far = memory().CreateImage(vk::Format::eD16Unorm, vk::Extent2D{8, 8},
                                   vk::ImageUsageFlagBits::eDepthStencilAttachment |
                                       vk::ImageUsageFlagBits::eSampled |
                                       vk::ImageUsageFlagBits::eTransferDst,
                                   vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        ASSERT_TRUE(target.image && near.image && far.image);
        vk::SamplerCreateInfo info{};
        info.addressModeU = info.addressModeV = info.addressModeW =
            vk::SamplerAddressMode::eClampToEdge;
        point = device().device.createSampler(info, nullptr, device().dispatch).value;
        info.compareEnable = VK_TRUE;
        // A sample is lit when its reference is less than the stored depth, which Lit repeats in
        // its own comparison.
        info.compareOp = vk::CompareOp::eLess;
        compare = device().device.createSampler(info, nullptr, device().dispatch).value;
        // Near and far maps, each once with the compare sampler and once with the plain one that
        // reads the depth itself. The writes point into this array, so it has to live until they
        // are applied.
        const std::array<vk::DescriptorImageInfo, 4> maps{
            vk::DescriptorImageInfo{compare, near.view,
                                    vk::ImageLayout::eDepthStencilReadOnlyOptimal},
            vk::DescriptorImageInfo{point, near.view,
                                    vk::ImageLayout::eDepthStencilReadOnlyOptimal},
            vk::DescriptorImageInfo{compare, far.view,
                                    vk::ImageLayout::eDepthStencilReadOnlyOptimal},
            vk::DescriptorImageInfo{point, far.view,
                                    vk::ImageLayout::eDepthStencilReadOnlyOptimal}};
        std::vector<vk::WriteDescriptorSet> writes;
        for (std::uint32_t i = 0; i < 4; ++i) {
            writes.push_back(
                {Shadows::Set(), i, 0, 1, vk::DescriptorType::eCombinedImageSampler, &maps[i]});
        }
        // The derived fixture without casters clears own_maps, so the set keeps the shadow pass's
        // own images.
        if (own_maps) {
            device().device.updateDescriptorSets(writes, {}, device().dispatch);
        }
        cube = memory().CreateTexture(vk::Format::eR8G8B8A8Unorm, vk::Extent2D{1, 1}, 1, true, {},
                                      false);
        ASSERT_TRUE(cube.image);
        cube_colour = Q4({0.25f, 0.5f, 0.75f, 1.0f});
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            // All six faces in one range: with a single colour, the direction of a sample doesn't
            // matter and Lit can take the cube as a constant.
            const vk::ImageSubresourceRange six{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 6};
            const vk::ImageMemoryBarrier2 to_clear{vk::PipelineStageFlagBits2::eNone,
                                                   vk::AccessFlagBits2::eNone,
                                                   vk::PipelineStageFlagBits2::eClear,
                                                   vk::AccessFlagBits2::eTransferWrite,
                                                   L::eUndefined,
                                                   L::eTransferDstOptimal,
                                                   0,
                                                   0,
                                                   cube.image,
                                                   six};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_clear}, device().dispatch);
            cmd.clearColorImage(cube.image, L::eTransferDstOptimal,
                                vk::ClearColorValue{cube_colour}, six, device().dispatch);
            const vk::ImageMemoryBarrier2 to_read{vk::PipelineStageFlagBits2::eClear,
                                                  vk::AccessFlagBits2::eTransferWrite,
                                                  vk::PipelineStageFlagBits2::eFragmentShader,
                                                  vk::AccessFlagBits2::eShaderSampledRead,
                                                  L::eTransferDstOptimal,
                                                  L::eShaderReadOnlyOptimal,
                                                  0,
                                                  0,
                                                  cube.image,
                                                  six};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, device().dispatch);
        });
        const vk::DescriptorImageInfo cube_info{
            {}, cube.view, vk::ImageLayout::eShaderReadOnlyOptimal};
        // Written at a fixed index outside Bind's run, so the cube isn't in images and TearDown
        // destroys it itself.
        device().device.updateDescriptorSets(
            vk::WriteDescriptorSet{Textures::Set(), 0, CubeSlot, 1,
                                   vk::DescriptorType::eSampledImage, &cube_info},
            {}, device().dispatch);
        // A standard material: roughness 0.5, metalness 0.25, the emission and translucency
        // of each test.
        white = Colour({1, 1, 1, 1});
        SetMaterial(0.0f, 0.0f);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            device().device.waitIdle(device().dispatch);
            memory().DestroyImage(target);
            memory().DestroyImage(near);
            memory().DestroyImage(far);
            memory().DestroyImage(cube);
            device().device.destroySampler(point, nullptr, device().dispatch);
            device().device.destroySampler(compare, nullptr, device().dispatch);
            memory().Destroy(grid);
        }
        WorldHistoryTest::TearDown();
    }

    void SetMaterial(float translucency, float emission) {
        // SetDraw rewrites the whole draw record, identity matrices included, and each call binds
        // one more 1x1 image. Changes a test made to the record before this are lost.
        SetDraw(Colour(Q4({0.8f, 0.6f, 0.4f, 1.0f})), 1, Vec4{1, 1, 1, 1});
        const std::uint64_t m = MaterialAt(1);
        for (std::uint64_t offset : {32u, 64u, 96u}) {
            Put(m + offset, Vec4{0, 0, 1, 1});
        }
        // With the white mask these reach the surface unscaled: punch_through 1, roughness 0.5,
        // metalness 0.25, then the two arguments.
        const std::array<float, 5> values{1.0f, 0.5f, 0.25f, translucency, emission};
        Put(m + 112, values);
        Put<std::uint32_t>(m + 204, white);
        Put<std::uint32_t>(m + 208, white);
    }

    void SetLight(const LightValues& l) {
        // Offsets count from the start of the light record. Bytes 448, 512 and 756, the camera's
        // motion, the projection and the depth range, are not written here, so what a test or
        // SetUp has put there stays in force.
        const std::uint64_t at = Scene::CascadeViewProjection;
        Put(at, l.shadow_projection);
        Put(at + 192, l.inverse_shadow_projection);
        Put(at + 384, l.view_to_sky);
        Put(at + 528, l.split_depths);
        Put(at + 544, l.light_color);
        Put(at + 560, l.light_direction);
        Put(at + 592, l.gradation_high);
        Put(at + 608, l.gradation_middle);
        Put(at + 624, l.gradation_low);
        Put(at + 640, l.contour_color);
        Put(at + 656, l.specular_fade);
        Put(at + 664, l.shadow_fade_start);
        Put(at + 668, l.ibl_intensity);
        Put(at + 688, l.gradation_start);
        Put(at + 692, l.gradation_range);
        Put(at + 696, l.background_start);
        Put(at + 700, l.background_range);
        Put(at + 704, l.background_intensity);
        Put(at + 716, l.toning);
        Put(at + 736, l.radiance);
        Put(at + 744, l.irradiance);
        Put(at + 752, l.ibl_blend);
        Put(at + 792, l.fine_shadows);
        Put(at + 576, l.occluder_direction);
        Put(at + 720, l.occluder_intensity);
        Put(at + 724, l.occluder_penumbra);
        Put(at + 728, l.occluder_range);
        Put(at + 732, l.occluders);
        Put(at + 816, l.occluder_spheres);
        Put(at + 672, std::array<float, 4>{l.contour_blend, l.contour_distant_blend,
                                           l.contour_start, l.contour_range});
        Put(at + 712, l.hatching_intensity);
        Put(at + 760, l.occlusion_intensity);
        Put(at + 780, l.point_lights);
        Put(at + 784, l.shadow_influence);
        Put(at + 788, l.shadow_trace);
    }

    void ClearMaps(vk::CommandBuffer cmd, const ShadowMaps& maps) {
        using L = vk::ImageLayout;
        using S = vk::PipelineStageFlagBits2;
        using A = vk::AccessFlagBits2;
        // The old layout is given as undefined, so it doesn't matter what the map held or which
        // layout it was in; the clear fills the layer anyway.
        const auto clear = [&](vk::Image image, std::uint32_t layer, float value) {
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eDepth, 0, 1, layer, 1};
            const vk::ImageMemoryBarrier2 to_clear{S::eFragmentShader,
                                                   A::eShaderSampledRead,
                                                   S::eClear,
                                                   A::eTransferWrite,
                                                   L::eUndefined,
                                                   L::eTransferDstOptimal,
                                                   0,
                                                   0,
                                                   image,
                                                   range};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_clear}, device().dispatch);
            cmd.clearDepthStencilImage(image, L::eTransferDstOptimal,
                                       vk::ClearDepthStencilValue{value, 0}, range,
                                       device().dispatch);
            const vk::ImageMemoryBarrier2 to_read{S::eClear,
                                                  A::eTransferWrite,
                                                  S::eFragmentShader,
                                                  A::eShaderSampledRead,
                                                  L::eTransferDstOptimal,
                                                  L::eDepthStencilReadOnlyOptimal,
                                                  0,
                                                  0,
                                                  image,
                                                  range};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_read}, device().dispatch);
        };
        clear(near.image, 0, maps.near0);
        clear(near.image, 1, maps.near1);
        clear(far.image, 0, maps.far);
    }

    // One drawn frame lit into the target, which starts as `loaded`; the lit pixel (x, y).
    Vec4 Light(const LightValues& l, const ShadowMaps& maps, std::uint32_t x = 5,
               std::uint32_t y = 3, Vec4 loaded = {0.25f, 0.5f, 0.75f, 1.0f},
               const float* background = nullptr) {
        // The record goes in before the frame, whose lines and occlusion read parts of the same
        // record.
        SetLight(l);
        Frame();
        RunCommands([&](vk::CommandBuffer cmd) {
            using L = vk::ImageLayout;
            using S = vk::PipelineStageFlagBits2;
            using A = vk::AccessFlagBits2;
            // The fixture's maps are cleared to the wanted depths. Without them the shadow pass
            // records its own frame, with no casters listed, and maps is not used.
            if (own_maps) {
                ClearMaps(cmd, maps);
            } else {
                Shadows::Record(cmd, header, reinterpret_cast<std::uint64_t>(slot.mapped),
                                slot.address, slot.buffer, 0, {}, 0, 0, Slot);
            }
            // After Frame has accumulated its histories and before the light reads them, so a
            // chosen value replaces the result of this frame.
            SetScreen(cmd);
            ShadowTrace::Record(cmd, slot.address, false);
            // The trace has been recorded just above; a chosen value is cleared over its result,
            // and a NaN leaves that result in place.
            if (!std::isnan(traced_value)) {
                const vk::Image traced = ShadowTraceDetail::TraceImage();
                const auto color = vk::ImageAspectFlagBits::eColor;
                ImageBarrier(device(), cmd, traced,
                             ImageUse{L::eShaderReadOnlyOptimal, S::eClear, A::eTransferWrite},
                             Use::ClearTarget, color);
                cmd.clearColorImage(
                    traced, L::eTransferDstOptimal,
                    vk::ClearColorValue{std::array<float, 4>{traced_value, traced_value, 0, 0}},
                    vk::ImageSubresourceRange{color, 0, 1, 0, 1}, device().dispatch);
                ImageBarrier(device(), cmd, traced, Use::ClearTarget,
                             Use::Sampled(S::eFragmentShader), color);
            }
            // Just tests that have called Grid replace the grid; for the others the light reads
            // what the point-light pass's buffer holds.
            if (grid.buffer) {
                cmd.copyBuffer(grid.buffer, PointLightsDetail::GridBuffer(),
                               vk::BufferCopy{0, 0, GridWords * 4}, device().dispatch);
                const vk::MemoryBarrier2 copied{S::eCopy, A::eTransferWrite, S::eFragmentShader,
                                                A::eShaderStorageRead};
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, copied, {}, {}}, device().dispatch);
            }
            ImageBarrier(device(), cmd, target.image, Use::Undefined(), Use::ColorWrite);
            // Clearing to the loaded colour makes a pixel that the light leaves alone
            // recognisable: it still holds exactly that colour.
            const vk::RenderingAttachmentInfo colour{target.view,
                                                     L::eColorAttachmentOptimal,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eClear,
                                                     vk::AttachmentStoreOp::eStore,
                                                     vk::ClearColorValue{loaded}};
            cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, Size}, 1, 0, colour},
                               device().dispatch);
            World::RecordLight(cmd, slot.address, background);
            cmd.endRendering(device().dispatch);
            // Read copies from the general layout, so the target is moved there once the rendering
            // has ended.
            ImageBarrier(device(), cmd, target.image, Use::ColorWrite,
                         Use::General(S::eCopy, A::eTransferRead));
        });
        const auto texels = Read(target.image, 0, Size, 4);
        const std::size_t at = 4 * (std::size_t{y} * Size.width + x);
        return {texels[at], texels[at + 1], texels[at + 2], texels[at + 3]};
    }

    // The view position of pixel (x, y) with the tests' projection (every depth at distance 1).
    static Vec3 ViewAt(std::uint32_t x, std::uint32_t y) {
        // The row is turned round because row 0 is the top, where y is positive. Pixel (5, 3) lies
        // at (-0.3125, 0.125, -1).
        return {2.0f * (x + 0.5f) / Size.width - 1.0f, 1.0f - 2.0f * (y + 0.5f) / Size.height,
                -1.0f};
    }

    // The lines and the occlusion the light reads, in place of what the frame accumulated.
    void SetScreen(vk::CommandBuffer cmd) {
        const WorldDetail::Images made = WorldDetail::TheImages();
        const std::uint32_t p = WorldDetail::Parity();
        const std::array<std::pair<float, vk::Image>, 2> screen{
            {{lines_value, made.line_images[p]}, {occlusion_value, made.occlusion_images[p]}}};
        for (const auto& [value, image] : screen) {
            // A NaN can't be mistaken for a wanted value, so even 0 and negative numbers can be
            // set.
            if (std::isnan(value)) {
                continue;
            }
            // The images stay in the general layout the compute passes use, so no layout change is
            // needed, just the barrier below.
            cmd.clearColorImage(
                image, vk::ImageLayout::eGeneral,
                vk::ClearColorValue{std::array<float, 4>{value, 0, 0, 0}},
                vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1},
                device().dispatch);
        }
        const vk::MemoryBarrier2 cleared{
            vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderSampledRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, cleared, {}, {}}, device().dispatch);
    }

    // The lists the light's grid of point lights gets before the light: 8 slices of 60x36
    // cells of 48 entries, every entry the end mark.
    std::uint32_t* Grid() {
        // Made on first use and kept for the test. Each call fills it with 0xFF bytes again, so
        // entries from an earlier case are gone.
        if (grid.mapped == nullptr) {
            grid = memory().CreateBuffer(GridWords * 4, vk::BufferUsageFlagBits::eTransferSrc,
                                         Placement::Staging);
            EXPECT_NE(grid.mapped, nullptr);
        }
        std::memset(grid.mapped, 0xFF, GridWords * 4);
        return reinterpret_cast<std::uint32_t*>(grid.mapped);
    }

    // 829,440 words, about 3.3 million bytes.
    static constexpr std::uint64_t GridWords = 8ull * 36 * 60 * 48;
    // Ten below FirstImage, so no image of Bind can take its place.
    static constexpr std::uint32_t CubeSlot = 32590;
    Buffer grid;
    // Not a number: the light reads the shadow trace's own image.
    float traced_value = std::numeric_limits<float>::quiet_NaN();
    // Not a number: the light reads what the frame accumulated.
    float lines_value = std::numeric_limits<float>::quiet_NaN();
    float occlusion_value = std::numeric_limits<float>::quiet_NaN();
    // Whether the shadow-map set holds the fixture's maps rather than the shadow pass's own.
    bool own_maps = true;
    Image target;
    Image near;
    Image far;
    Image cube;
    Vec4 cube_colour{};
    vk::Sampler point;
    vk::Sampler compare;
    std::uint32_t white = 0;
};

// Maps the view square at distance 1 onto a shadow map, at shadow depth `depth`.
Mat ShadowProjection(float depth) {
    // Column by column: (x, y, z) goes to (0.5x + 0.5, 0.5y + 0.5, depth). The result doesn't
    // depend on z, so the whole surface has one shadow depth and a map with one value is either
    // wholly in front of it or wholly behind.
    return {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0.5f, 0.5f, depth, 1};
}

TEST_F(WorldLightTest, SunShadowsToningGradationAndAmbientFollowTheFormulas) {
    const Vec3 N = Normalize({0.3f, 0.2f, 0.9f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    struct Case {
        const char* name;
        std::function<void(LightValues&, ShadowMaps&)> set;
    };
    const Case cases[] = {
        {"sun without shadow", [](LightValues&, ShadowMaps&) {}},
        {"cascade 0 in shadow",
         [](LightValues& l, ShadowMaps& m) {
             // From here the shadow counts in full for a pixel at distance 1. The three lines
             // below give a reference of 0.5 against a map of 0.25, so the sun is blocked.
             l.shadow_fade_start = 1.0f;
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.25f;
         }},
        {"cascade 0 lit",
         [](LightValues& l, ShadowMaps& m) {
             l.shadow_fade_start = 1.0f;
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.75f;
         }},
        {"cascade 0 blends into lit cascade 1 with fine shadows",
         [](LightValues& l, ShadowMaps& m) {
             l.shadow_fade_start = 1.0f;
             // The pixel lies close before the edge at 1.1, in the last quarter of cascade 0, so
             // about 0.64 of the lit cascade 1 is mixed in.
             l.split_depths = {0.0f, 1.1f, 20.0f, 30.0f};
             l.fine_shadows = 1;
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.25f;
             m.near1 = 0.75f;
         }},
        {"cascade 0 alone without fine shadows",
         [](LightValues& l, ShadowMaps& m) {
             l.shadow_fade_start = 1.0f;
             l.split_depths = {0.0f, 1.1f, 20.0f, 30.0f};
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.25f;
             m.near1 = 0.75f;
         }},
        {"cascade 2 from the far map",
         [](LightValues& l, ShadowMaps& m) {
             l.shadow_fade_start = 1.0f;
             // Edges at 0.2 and 0.5 put the pixel in the last cascade. The near map would be lit
             // and the far one is shadowed, so reading the wrong map changes the result.
             l.split_depths = {0.0f, 0.2f, 0.5f, 30.0f};
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.75f;
             m.far = 0.25f;
         }},
        {"half faded shadow",
         [](LightValues& l, ShadowMaps& m) {
             l.shadow_fade_start = -4.0f;
             l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                                    ShadowProjection(0.5f)};
             m.near0 = 0.25f;
         }},
        {"toning", [](LightValues& l, ShadowMaps&) { l.toning = 3.0f; }},
        {"gradation",
         [](LightValues& l, ShadowMaps&) {
             l.gradation_start = 0.0f;
             l.gradation_range = 0.6f;
         }},
        {"ambient from cube slots",
         [](LightValues& l, ShadowMaps&) {
             l.ibl_intensity = 0.8f;
             l.irradiance = {CubeSlot, 0};
             l.radiance = {CubeSlot, CubeSlot};
             // Both radiance cubes are the same one, so the blend must not change the colour; a
             // second index left unread would.
             l.ibl_blend = 0.5f;
         }},
        {"occluders shade the ambient light",
         [](LightValues& l, ShadowMaps&) {
             l.ibl_intensity = 0.8f;
             l.irradiance = {CubeSlot, 0};
             l.radiance = {CubeSlot, 0};
             // Dim sunlight leaves the occluders their strength.
             l.light_color = {0.2f, 0.2f, 0.2f, 0.0f};
             l.occluder_direction = {0.0f, 0.0f, -1.0f, 0.0f};
             l.occluder_intensity = 0.9f;
             l.occluder_penumbra = 4.0f;
             l.occluder_range = 0.5f;
             l.occluders = 2;
             l.occluder_spheres = {Vec4{0.0f, 0.0f, -1.5f, 0.3f}, Vec4{0.5f, 0.0f, -0.8f, 0.5f}};
         }},
        {"background",
         [](LightValues& l, ShadowMaps&) {
             l.radiance = {CubeSlot, 0};
             l.background_start = 0.0f;
             l.background_range = 1.0f;
             l.background_intensity = 0.4f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightValues l;
        ShadowMaps maps;
        c.set(l, maps);
        const Vec4 got = Light(l, maps);
        // Read after the light, from the same frame: ReadSurfaces copies the surfaces without
        // changing them.
        const Surfaces s = ReadSurfaces()[3 * Size.width + 5];
        const Vec3 want =
            Lit(l, s, ViewAt(5, 3), maps, {cube_colour[0], cube_colour[1], cube_colour[2]});
        for (int i = 0; i < 3; ++i) {
            // A fixed part for dark values and 0.3 % for bright ones, which covers the half floats
            // of the target.
            EXPECT_NEAR(got[i], want[i], 0.004f + 0.003f * std::abs(want[i])) << i;
        }
        EXPECT_EQ(got[3], 1.0f);
    }
}

TEST_F(WorldLightTest, EmissionAndTranslucencyAddTheirLight) {
    const Vec3 N = Normalize({0.0f, 0.0f, 1.0f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    LightValues l;
    ShadowMaps maps;
    SetMaterial(0.0f, 0.5f);
    const Vec4 emitting = Light(l, maps);
    const Surfaces s = ReadSurfaces()[3 * Size.width + 5];
    // No cube is passed, since the ambient intensity is 0 in this record.
    const Vec3 want = Lit(l, s, ViewAt(5, 3), maps, {});
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(emitting[i], want[i], 0.004f + 0.003f * std::abs(want[i])) << i;
    }
    // Translucency adds light from behind; its amount depends on the shadow depth there, so
    // only its sign is checked against the same pixel without it.
    SetMaterial(0.0f, 0.0f);
    const Vec4 opaque = Light(l, maps);
    SetMaterial(0.5f, 0.0f);
    l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f), ShadowProjection(0.5f)};
    l.inverse_shadow_projection = l.shadow_projection;
    const Vec4 translucent = Light(l, maps);
    EXPECT_GT(translucent[0], opaque[0] * 0.5f);
}

TEST_F(WorldLightTest, PixelsWithoutSurfaceKeepTheirColourOrTakeTheBackground) {
    // A quad over the left half only.
    const Vec3 N{0.0f, 0.0f, 1.0f};
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    for (std::size_t i = 0; i < 4; ++i) {
        float& x = *reinterpret_cast<float*>(vertices.mapped + i * sizeof(Vertex));
        // The two right corners move to the middle. Pixel 12 has its centre at 0.56 and is then
        // outside the quad.
        x = x > 0 ? 0.0f : -1.0f;
    }
    const Vec4 loaded{0.25f, 0.5f, 0.75f, 1.0f};
    const std::array<float, 3> background{0.125f, 0.375f, 0.625f};
    LightValues l;
    ShadowMaps maps;
    const Vec4 kept = Light(l, maps, 12, 3, loaded, background.data());
    for (int i = 0; i < 4; ++i) {
        // Exact comparison works because the loaded colours are fractions a half float holds
        // without rounding.
        EXPECT_EQ(kept[i], loaded[i]) << i;
    }
    SettingsDetail::ForgetExperimentalSpeedups();
    Settings::Change([](Settings::Values& v) { v.experimental_speedups = true; });
    // The world is started and sized again so that the second frame runs on a pass made with the
    // setting on.
    StartWorld(Settings::Quality::Original);
    ASSERT_TRUE(World::Resize(Size, depth.view, characters.view));
    const Vec4 filled = Light(l, maps, 12, 3, loaded, background.data());
    // Put back before the checks, so that a failing check can't leave the setting on for later
    // tests.
    Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
    SettingsDetail::ForgetExperimentalSpeedups();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(filled[i], background[i]) << i;
    }
    // The frame starts with alpha 1, so an alpha of 0 shows that the light wrote this pixel.
    EXPECT_EQ(filled[3], 0.0f);
}

TEST_F(WorldLightTest, PointLightsOfThePixelsGridCellAddUp) {
    const Vec3 N = Normalize({0.3f, 0.2f, 0.9f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    constexpr std::uint32_t X = 5;
    constexpr std::uint32_t Y = 3;
    // The pixel's cell: (5.5 / 16, 3.5 / 8) of 60x36 cells.
    constexpr std::uint32_t Cell = 15 * 60 + 20;
    struct Case {
        const char* name;
        float z;    // the view distance of every depth
        float near; // the near plane
        // 10 over the near plane of 1.25 is 8, or 2 to the power 3, and the case expects slice 3;
        // a distance equal to the near plane falls into slice 0.
        std::uint32_t slice;
        std::uint32_t point_lights;
        std::vector<std::uint32_t> list;
        // Words after the cell's 48, which no pixel of the cell may read.
        std::vector<std::uint32_t> next_cell;
        float translucency = 0.0f;
        float sun = 1.0f;
        float shadow_influence = 0.0f;
        // What the shadow trace leaves; below 0 the light does not read it.
        float traced = -1.0f;
    };
    // Light 2 lies out of its range, light 3 is bright: reading it shows at once.
    const std::vector<std::uint32_t> full(47, 2);
    // 47 entries that name a light out of range, then light 0 as the 48th. It must still count,
    // while the bright light in the first word after the cell must not.
    std::vector<std::uint32_t> forty_eight = full;
    forty_eight.push_back(0);
    const Case cases[] = {
        {"lights summed, one out of range", 1.0f, 1.0f, 0, 3, {2, 0, 1, 3}, {}},
        {"no more entries than point_lights", 1.0f, 1.0f, 0, 1, {0, 3}, {}},
        {"no light without point_lights", 1.0f, 1.0f, 0, 0, {3}, {}},
        {"an entry of 1024 ends the list", 1.0f, 1.0f, 0, 100, {0, 1024, 3}, {}},
        {"at most 48 entries", 1.0f, 1.0f, 0, 100, forty_eight, {3}},
        {"slice of the distance past the near plane", 10.0f, 1.25f, 3, 2, {0, 1}, {}},
        {"the sun's light weighs the point lights",
         1.0f,
         1.0f,
         0,
         2,
         {0, 1},
         {},
         0.0f,
         1.0f,
         0.75f},
        {"translucent surfaces take light from behind", 1.0f, 1.0f, 0, 2, {4, 0}, {}, 0.5f, 0.0f},
        {"the traced shadow dims the lights that cast it",
         1.0f,
         1.0f,
         0,
         2,
         {0, 1},
         {},
         0.0f,
         1.0f,
         0.0f,
         0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ip.z (1 - 2d) vanishes at the quad's depth 0.5: z = 1 / ip.w.
        const float w = 1.0f / c.z;
        // At depth 1 the third number takes w off again and leaves 1 / near, so the near plane
        // lies at depth 1 and the quad at depth 0.5 lies at c.z.
        Put(Scene::CascadeViewProjection + 512, Vec4{1.0f, 1.0f, w - 1.0f / c.near, w});
        SetMaterial(c.translucency, 0.0f);
        const Vec3 base = ViewAt(X, Y);
        // The view position grows with the distance, so the same pixel at distance 10 lies ten
        // times as far from the axis.
        const Vec3 V{base[0] * c.z, base[1] * c.z, -c.z};
        const auto at = [&](float x, float y, float z) {
            return Vec3{V[0] + x, V[1] + y, V[2] + z};
        };
        // The lights are placed relative to the pixel, so their distances stay the same whatever
        // c.z is. Light 2 stands 5 away with a range of 1, light 3 is far brighter than the
        // others, and light 4 stands behind the surface.
        const std::vector<PointLight> lights{
            {at(0.5f, 0.3f, 0.8f), 3.0f, {1.0f, 0.5f, 0.25f}, 0.2f, 2.0f, 1.0f},
            {at(-0.4f, 0.0f, 0.6f), 2.0f, {0.3f, 0.6f, 0.9f}, 0.0f, 1.0f, 0.0f},
            {at(0.0f, 0.0f, 5.0f), 1.0f, {1.0f, 1.0f, 1.0f}, 0.0f, 1.0f, 0.0f},
            {at(0.0f, 0.2f, 0.3f), 4.0f, {8.0f, 8.0f, 8.0f}, 0.0f, 1.0f, 0.0f},
            {at(0.1f, 0.0f, -0.9f), 2.0f, {0.5f, 1.0f, 0.5f}, 0.5f, 1.0f, 0.0f},
        };
        for (std::size_t i = 0; i < lights.size(); ++i) {
            Put(Scene::PointLights + sizeof(PointLight) * i, lights[i]);
        }
        std::uint32_t* grid_words = Grid();
        // A bright light in every other slice's cell and in the neighbouring cells shows a
        // wrong cell at once.
        for (std::uint32_t slice = 0; slice < 8; ++slice) {
            grid_words[(slice * 36 * 60 + Cell) * 48] = 3;
            grid_words[(slice * 36 * 60 + Cell - 1) * 48] = 3;
            grid_words[(slice * 36 * 60 + Cell + 60) * 48] = 3;
        }
        const std::uint64_t first = (std::uint64_t{c.slice} * 36 * 60 + Cell) * 48;
        for (std::uint32_t i = 0; i < 48; ++i) {
            grid_words[first + i] = i < c.list.size() ? c.list[i] : 0xFFFFFFFFu;
        }
        for (std::size_t i = 0; i < c.next_cell.size(); ++i) {
            grid_words[first + 48 + i] = c.next_cell[i];
        }
        LightValues l;
        // Lit has no term for sunlight that shines through the surface, so the translucent case
        // sets sun to 0 and compares the point lights alone.
        l.light_color = {2.0f * c.sun, 1.5f * c.sun, 1.0f * c.sun, 0.0f};
        l.point_lights = c.point_lights;
        l.shadow_influence = c.shadow_influence;
        l.shadow_trace = c.traced >= 0.0f ? 1 : 0;
        traced_value = c.traced >= 0.0f ? c.traced : std::numeric_limits<float>::quiet_NaN();
        l.shadow_fade_start = -100.0f;
        // Translucency reads the shadow maps through these, whatever the sun's share.
        l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                               ShadowProjection(0.5f)};
        l.inverse_shadow_projection = l.shadow_projection;
        ShadowMaps maps;
        const Vec4 got = Light(l, maps, X, Y);
        const Surfaces s = ReadSurfaces()[Y * Size.width + X];
        Around around;
        // The 48 words the light can see, end marks included, so Lit applies the same rules for
        // ending the list.
        around.list.assign(grid_words + first, grid_words + first + 48);
        around.lights = lights;
        around.traced = std::max(c.traced, 0.0f);
        const Vec3 want = Lit(l, s, V, maps, {}, around);
        const Vec3 sun_only = Lit(l, s, V, maps, {});
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 0.004f + 0.003f * std::abs(want[i])) << i;
        }
        // Checks the case itself: if the trace made no visible difference, the comparison above
        // would pass without testing it.
        if (c.traced > 0.0f) {
            Around untraced = around;
            untraced.traced = 0.0f;
            EXPECT_GT(Lit(l, s, V, maps, {}, untraced)[0], want[0] + 0.02f)
                << "the trace dims nothing";
        }
        // In the same way, a case that lists lights has to be clearly brighter than the sun alone.
        if (c.point_lights != 0) {
            EXPECT_GT(want[0], sun_only[0] + 0.05f) << "the case lights nothing";
        }
    }
}

TEST_F(WorldLightTest, LinesAndHatchingTintByTheContourColour) {
    constexpr std::uint32_t X = 5;
    constexpr std::uint32_t Y = 3;
    SetQuad(Normalize({0.3f, 0.2f, 0.9f}), Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    struct Case {
        const char* name;
        float lines;
        float occlusion;
        float hatching_red; // the hatching mask the surface keeps in albedo alpha
        float translucency;
        float contour_start; // the view distance is 1
    };
    const Case cases[] = {
        {"lines, near", 0.6f, 0.0f, 1.0f, 0.0f, 0.5f},
        {"lines, far", 0.6f, 0.0f, 1.0f, 0.0f, -5.0f},
        {"lines beyond 1", 1.5f, 0.0f, 1.0f, 0.0f, 0.5f},
        {"negative lines", -0.5f, 0.0f, 1.0f, 0.0f, 0.5f},
        {"hatching where occluded", 0.1f, 0.3f, 0.25f, 0.0f, 0.5f},
        {"hatching above the lines", 0.02f, 0.5f, 0.25f, 0.0f, 0.5f},
        {"translucency thins the hatching", 0.0f, 0.5f, 0.25f, 0.15f, 0.5f},
        {"no hatching where the mask is full", 0.0f, 0.5f, 1.0f, 0.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emission lights the translucent case, whose sunlight is off.
        SetMaterial(c.translucency, 0.1f);
        // The red of the hatching map reaches the albedo's alpha, where the light finds it. Colour
        // binds a new image for each case.
        Put<std::uint32_t>(MaterialAt(1) + 208, Colour(Q4({c.hatching_red, 0, 0, 1})));
        // SetScreen clears these into the images after the frame, so they replace what the passes
        // accumulated.
        lines_value = c.lines;
        occlusion_value = c.occlusion;
        LightValues l;
        l.contour_color = {0.1f, 0.3f, 0.9f, 0.0f};
        l.contour_blend = 0.8f;
        l.contour_distant_blend = 0.2f;
        l.contour_start = c.contour_start;
        l.contour_range = 1.0f;
        l.hatching_intensity = 6.0f;
        l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                               ShadowProjection(0.5f)};
        l.inverse_shadow_projection = l.shadow_projection;
        // With translucency the sun is off, because its light through the surface isn't part of
        // Lit. The emission set above leaves something for the lines to tint.
        l.light_color = c.translucency > 0 ? Vec4{} : l.light_color;
        ShadowMaps maps;
        const Vec4 got = Light(l, maps, X, Y);
        const Surfaces s = ReadSurfaces()[Y * Size.width + X];
        Around around;
        around.lines = lines_value;
        around.occlusion = c.occlusion;
        const Vec3 want = Lit(l, s, ViewAt(X, Y), maps, {}, around);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 0.004f + 0.003f * std::abs(want[i])) << i;
        }
    }
}

// A 16x16 ramp: red and green grow by 1/15 a texel along x and y.
std::vector<std::uint8_t> Ramp() {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < 16; ++y) {
        for (std::uint32_t x = 0; x < 16; ++x) {
            // 17 * 15 = 255, so the steps are exact bytes and the last texel is full.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(17 * x),
                                     static_cast<std::uint8_t>(17 * y), 0, 255});
        }
    }
    return rgba;
}

// The ramp's red or green at a coordinate inside its texel centres, filtered linearly.
float RampAt(float c) {
    // Texel k has its centre at (k + 0.5) / 16 and holds k / 15, and linear filtering joins the
    // centres by a straight line. At 0.5 this gives 7.5 / 15 = 0.5. It does not hold in the outer
    // half texel at either end.
    return (16.0f * c - 0.5f) / 15.0f;
}

TEST_F(WorldDecalTest, ParallaxMovesTheDecalByTheReliefSearch) {
    constexpr std::uint32_t X = 5;
    constexpr std::uint32_t Y = 3;
    SetQuad({0.0f, 0.0f, 1.0f}, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    const std::uint32_t ramp = Pixels({16, 16}, Ramp());
    // Alpha falls by 1/15 a texel along x, so the search walks down a slope.
    std::vector<std::uint8_t> slope;
    for (std::uint32_t x = 0; x < 16; ++x) {
        // The alpha is the relief's height. It is 1 minus the ramp, which is how the search below
        // computes it.
        slope.insert(slope.end(), {128, 128, 255, static_cast<std::uint8_t>(255 - 17 * x)});
    }
    const std::uint32_t sloped = Pixels({16, 1}, slope);
    struct Case {
        const char* name;
        Vec4 parallax;
        std::uint8_t alpha; // of a flat relief; 0 for the slope
        bool normal_map;
    };
    const Case cases[] = {
        {"no relief without parallax", {0, 0, 0, 0}, 64, true},
        {"no relief without a normal map", {0, 0, 0, 1}, 64, false},
        {"a flat relief", {0, 0, 0, 1}, 64, true},
        {"a flat relief met at the first step", {0, 0, 0, 4}, 240, true},
        {"more steps for a grazing view", {0, 0, 1, 4}, 240, true},
        {"a sloping relief", {0.1f, 0, 0.5f, 0.75f}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes a whole default decal first; the lines after this replace the fields the case
        // needs.
        SetScene(1);
        SceneRing::SlotLists(Slot).decals = {};
        // The box: x from the left edge, y down from the top, z across the quad's depth; the
        // colour coordinate keeps inside the ramp's texel centres.
        const std::array<float, 16> to_decal{0.5f, 0, 0,     0, 0,    0.5f,  0, 0,
                                             0,    0, -0.5f, 0, 0.5f, -0.5f, 0, 1};
        Put(Scene::Decals + 128, to_decal);
        // Full alpha, so the surface shows the decal's colour alone and the ramp can be read
        // straight from the albedo.
        Put(Scene::Decals + 192, Vec4{1, 1, 1, 1});
        // An offset and then a scale. Coordinates from 0 to 1 in x and -1 to 0 in y both end up
        // between 0.25 and 0.75, and even moved by the search they have to stay inside the ramp.
        const Vec4 ct{0.25f, 0.75f, 0.5f, 0.5f};
        Put(Scene::Decals + 224, ct);
        Put(Scene::Decals + 256, c.parallax);
        Put<std::uint32_t>(Scene::Decals + 284, ramp);
        const std::uint32_t flat = Pixels({1, 1}, {128, 128, 255, c.alpha});
        Put<std::uint32_t>(Scene::Decals + 288, c.normal_map ? (c.alpha == 0 ? sloped : flat) : 0u);

        // The search on the CPU.
        const Vec3 V{2.0f * (X + 0.5f) / Size.width - 1.0f, 1.0f - 2.0f * (Y + 0.5f) / Size.height,
                     -1.0f};
        const Vec3 v = Normalize(V);
        std::array<float, 2> coordinate{0.5f * V[0] + 0.5f, 0.5f * V[1] - 0.5f};
        // Without a relief strength or a normal map the coordinate stays as it is, which the first
        // two cases check.
        if (c.parallax[3] > 0 && c.normal_map) {
            const Vec3 r{0.5f * v[0], 0.5f * v[1], -0.5f * v[2]};
            // How far the coordinate moves while the ray crosses the full height of the relief.
            // For this pixel at strength 1 it is 0.3125 in x and -0.125 in y.
            const std::array<float, 2> delta{r[0] * c.parallax[3] / -r[2],
                                             r[1] * c.parallax[3] / -r[2]};
            // A flat view takes more steps. With (0, 0, 1) the product is -0.948, so 14 + 5.69
            // rounds down to 19 steps; with zeros it is 14. The clamp limits the steps to 20.
            const float k = std::clamp(
                std::floor(14.0f - 6.0f * Dot({c.parallax[0], c.parallax[1], c.parallax[2]}, v)),
                0.0f, 20.0f);
            const auto alpha = [&](float x) {
                return c.alpha != 0 ? c.alpha / 255.0f : 1.0f - RampAt(x - std::floor(x));
            };
            float h = 1.0f;
            float a = 1.0f;
            float hp = 1.0f;
            float ap = 1.0f;
            std::array<float, 2> at = coordinate;
            // Steps down from height 1 until the relief is above the ray, keeping the last point
            // on each side. A relief of 64 / 255 = 0.251 with 14 steps is met at step 11, where
            // the height falls from 0.286 to 0.214.
            for (float i = 0; i < k; ++i) {
                hp = h;
                ap = a;
                at = {at[0] - delta[0] / k, at[1] - delta[1] / k};
                h -= 1.0f / k;
                a = alpha(at[0]);
                if (a > h) {
                    break;
                }
            }
            const float below = hp - ap;
            const float above = h - a;
            // Height at which the ray crosses the line between the last two samples. For the flat
            // relief of 0.251 it gives 0.251 again, so the coordinate moves by 0.749 of delta.
            // Equal differences would divide by 0 and take 0 instead.
            const float f = below == above ? 0.0f : (h * below - hp * above) / (below - above);
            coordinate = {coordinate[0] - delta[0] * (1 - f), coordinate[1] - delta[1] * (1 - f)};
        }
        const Surfaces got = DrawAndRead(1, X, Y);
        EXPECT_EQ(WorldDetail::LastDecalRuns().size(), 1u);
        EXPECT_NEAR(got.albedo[0], RampAt(ct[0] + ct[2] * coordinate[0]), 0.012f);
        EXPECT_NEAR(got.albedo[1], RampAt(ct[1] + ct[3] * coordinate[1]), 0.012f);
    }
}

TEST_F(WorldTest, IndicesNamingNoImageSampleTheWhiteDefault) {
    const Vec4 cs{0.5f, 0.25f, 0.75f, 1.0f};
    // The largest number, a large one and the first past the table. White times the colour scale
    // leaves the scale itself, unlike index 0, which gives black.
    for (const std::uint32_t index : {0xFFFFFFFFu, 0x7FFFFu, Textures::Capacity()}) {
        SCOPED_TRACE(index);
        SetDraw(index, 0, cs);
        const Surfaces got = DrawAndRead(1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got.albedo[i], cs[i], 0.012f) << i;
        }
    }
}

// With an upscaler on, the frame's jitter moves what the world draws by a part of a pixel.
TEST_F(WorldTest, TheUpscalersJitterShiftsTheSurfacesByPartOfAPixel) {
    SetDraw(Colour({1, 0, 0, 1}), 0, Vec4{1, 1, 1, 1});
    // The quad's right edge at 8.375 pixels: left of pixel 8's centre.
    for (std::size_t i = 0; i < 4; ++i) {
        float& x = *reinterpret_cast<float*>(vertices.mapped + i * sizeof(Vertex));
        // 8.375 of 16 pixels is 0.047 in clip space. Pixel 8 has its centre at 8.5, so an eighth
        // of a pixel decides whether it is covered.
        x = x > 0 ? 8.375f / 8.0f - 1.0f : -1.0f;
    }
    const auto covered = [&](std::uint32_t x) { return DrawAndRead(1, x, 4).albedo[3] > 0.5f; };
    EXPECT_TRUE(covered(7));
    EXPECT_FALSE(covered(8)) << "no jitter while no upscaler is on";

    ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
        v.upscaler = Upscaler::Kind::Sgsr2;
        v.upscale_quality = Settings::UpscaleQuality::Native;
    }));
    // Start comes after the settings change, so that the upscaler it makes is the chosen one.
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Size));
    ASSERT_TRUE(Upscaler::IsOn());
    std::vector<std::uint8_t> camera(13'000);
    // The second point of the sequence moves left by a quarter, the third right by a quarter.
    Upscaler::BeginFrame(camera.data());
    EXPECT_FALSE(covered(8));
    Upscaler::BeginFrame(camera.data());
    ASSERT_EQ(Upscaler::Jitter()[0], 0.25f);
    // Moved right by 0.25, the edge is at 8.625 and covers the centre at 8.5. Moved left, it was
    // at 8.125 and left it free.
    EXPECT_TRUE(covered(8));
    // The upscaler's objects may not be torn down while the GPU still uses them.
    static_cast<void>(device().device.waitIdle(device().dispatch));
    Upscaler::TurnOff("the test ends");
    Sgsr2::Stop();
    Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Off; });
    // With the setting off again, this start leaves no upscaler for the tests that follow.
    ASSERT_TRUE(Upscaler::Start(device(), memory(), Size));
}

TEST_F(WorldTest, APacketRoomBeyondTheSlotDrawsNoKind) {
    SetDraw(Colour({1, 0, 0, 1}), 0, Vec4{1, 1, 1, 1});
    // A frame that fits comes first, so that the empty list checked below can't be an old one that
    // nobody filled.
    DrawKind(1);
    EXPECT_EQ(WorldDetail::LastKinds(), std::vector<std::uint32_t>{1});
    // One record more than the slot was registered with. The packet's room and the slot's then
    // differ, and the pass must not take any draw from it.
    header.room[0] = room[0] + 1;
    const Surfaces got = DrawAndRead(1);
    EXPECT_TRUE(WorldDetail::LastKinds().empty());
    // The surfaces are still cleared in such a frame: the quad of the first frame is gone.
    EXPECT_EQ(got.albedo[3], 0.0f);
    EXPECT_NE(Marked() & (1ull << 27), 0u);
    EXPECT_NE(Marked() & (1ull << 32), 0u);
    DrawKind(1);
    // Two frames have had the wrong room by now, yet the text occurs just once.
    EXPECT_EQ(Logged().find("reaches past its slot"), Logged().rfind("reaches past its slot"));
    EXPECT_TRUE(LoggedContains("reaches past its slot"));
}

TEST_F(WorldLightTest, NonFiniteMatricesAndZeroRangesStillDrawTheFrame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN everywhere and one infinity, so both kinds of non-finite number reach the shaders.
    Mat bad{};
    bad.fill(nan);
    bad[5] = inf;
    // A draw, a decal and the light record with non-finite matrices, no depth range and no
    // toning.
    SetDraw(white, 0, Vec4{1, 1, 1, 1});
    Put(arrays.draws + 64, bad);
    const std::uint64_t decal = Scene::Decals;
    Put(decal + 64, bad);
    Put(decal + 128, bad);
    Put(decal + 256, Vec4{nan, nan, nan, inf});
    Put<std::uint32_t>(decal + 288, white);
    const std::uint32_t one = 1;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 628, &one, 4);
    LightValues l;
    l.shadow_projection = {bad, bad, bad};
    l.inverse_shadow_projection = {bad, bad, bad};
    l.view_to_sky = bad;
    l.shadow_fade_start = 1.0f;
    SetMaterial(0.5f, 0.0f);
    Put(Scene::CascadeViewProjection + 448, bad);
    // A range of 0 makes the depth ratio a division by zero.
    SetDepthRange(0.0f);
    Light(l, ShadowMaps{});
    // SetMaterial has written the draw record anew with identity matrices, so the first frame
    // covers the target and runs the decal and the light on every pixel. The second frame then
    // meets the bad matrix in the draw itself.
    Put(arrays.draws + 64, bad);
    Light(l, ShadowMaps{});
    // No colours are compared. The frames have to run to their end, and the decal must have been
    // recorded, or its bad matrices would not have been used.
    EXPECT_FALSE(WorldDetail::LastDecalRuns().empty());
}

// A packet with room for blobs, its slot buffer also the source of their indirect draws.
class WorldMetaballsTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        // A failed assertion in the base class only leaves its own SetUp, so HasFatalFailure keeps
        // this one from going on with half-made objects.
        if (gpu == nullptr || !gpu->made || HasFatalFailure()) {
            return;
        }
        // The slot is made anew because the larger room needs more bytes and the blobs' draws are
        // read from it as indirect commands. The ring is told the new addresses and the offsets
        // are computed again before anything is written.
        memory().Destroy(slot);
        room[18] = 1;
        room[19] = 1;
        room[20] = 2;
        header.room = room;
        slot = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                     vk::BufferUsageFlagBits::eIndirectBuffer |
                                         vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        std::memset(slot.mapped, 0, slot.size);
        SceneRing::SetRoom(Slot,
                           {reinterpret_cast<std::uint64_t>(slot.mapped), slot.address, room});
        arrays = Scene::ArraysOf(room);
    }

    // One static blob over the fixture's quad (clip space, identity matrices), drawn by one
    // command: its albedo, surface values and full coverage.
    void PutBlob() {
        // The blobs' records and commands have offsets of their own, which depend on the room as
        // well.
        const MetaballsDetail::Places places = MetaballsDetail::PlacesOf(room);
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const std::uint64_t at = places.records;
        Put(at, identity);
        Put(at + 64, identity);
        Put(at + 384, BlobAlbedo);
        Put(at + 400, BlobSurface);
        Put(at + 416, 1.0f);
        Put(at + 432, vertices.address);
        Put<std::uint32_t>(at + 456, sizeof(Vertex));
        Put<std::uint32_t>(at + 460, 0);            // position: three floats at 0
        Put<std::uint32_t>(at + 472, 12 | 1u << 8); // normal: packed at 12
        // The same six indices of the quad, drawn from the slot itself, which is why the buffer
        // needs the indirect usage.
        Put(places.commands, Command{6, 1, 0, 0, 0});
    }

    void SetBlobs(std::uint32_t count) {
        // The header holds two counts for the blobs, and they are kept equal here.
        for (const std::size_t offset : {644u, 648u}) {
            std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &count, 4);
        }
    }

    // A drawn frame without world draws, so that only blobs reach the surfaces.
    void BlobFrame() {
        std::fill(std::begin(header.world_list_lengths), std::end(header.world_list_lengths), 0);
        SceneRing::Lists lists;
        lists.draws.assign(2ull * room[0], Command{});
        RecordFrame(lists);
    }

    static constexpr Vec4 BlobAlbedo{0.25f, 0.5f, 0.75f, 1.0f};
    static constexpr Vec4 BlobSurface{0.2f, 0.4f, 0.6f, 0.8f};
};

TEST_F(WorldMetaballsTest, AFrameWithBlobsDrawsAndSmoothsThemInsideTheSurfaces) {
    PutBlob();
    SetBlobs(1);
    // Drops what was counted before, so that the numbers taken after the frame belong to that
    // frame alone.
    MetaballsDetail::TakeRecorded();
    BlobFrame();
    const MetaballsDetail::Recorded recorded = MetaballsDetail::TakeRecorded();
    EXPECT_EQ(recorded.renderings, 1u);
    EXPECT_EQ(recorded.draws, 1u);
    EXPECT_EQ(recorded.filters, 2u);
    EXPECT_NE(Marked() & (1ull << 29), 0u);
    for (const std::uint64_t section : {30u, 31u, 32u}) {
        EXPECT_NE(Marked() & (1ull << section), 0u) << section;
    }
    const Surfaces got = ReadSurfaces()[3 * Size.width + 5];
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got.albedo[c], BlobAlbedo[c], 0.01f) << c;
    }
    // Blobs leave the albedo's alpha at 0, so the checks on them can't use it to tell whether
    // something was drawn.
    EXPECT_EQ(got.albedo[3], 0.0f);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(got.material[c], BlobSurface[c], 0.5f / 255) << c;
    }

    // Count 0: the same records are left alone, not even the mask is cleared.
    SetBlobs(0);
    BlobFrame();
    const MetaballsDetail::Recorded none = MetaballsDetail::TakeRecorded();
    EXPECT_EQ(none.renderings + none.draws + none.filters, 0u);
    EXPECT_EQ(Marked() & (1ull << 29), 0u);
    const Surfaces empty = ReadSurfaces()[3 * Size.width + 5];
    // Exact zeros: the surfaces are cleared each frame, and nothing of the blob from the frame
    // before is left.
    EXPECT_EQ(empty.albedo, (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(empty.material, (Vec4{0, 0, 0, 0}));
}

// The light with the maps the shadow pass leaves in its set while it draws no casters.
class WorldLightWithoutCastersTest : public WorldLightTest {
protected:
    WorldLightWithoutCastersTest() {
        // Set in the constructor because WorldLightTest::SetUp already goes by it when it decides
        // whether to write its maps into the shadow set.
        own_maps = false;
    }
};

TEST_F(WorldLightWithoutCastersTest, TheSunInTheFadeRangeLightsEveryCascadeFully) {
    const Vec3 N = Normalize({0.3f, 0.2f, 0.9f});
    SetQuad(N, Vec4{0, 0, 0, 0}, Vec4{1, 1, 1, 1});
    struct Case {
        const char* name;
        Vec4 split_depths;
        std::uint32_t fine_shadows;
    };
    // The pixels lie at distance 1, fully inside the fade range.
    const Case cases[] = {
        {"cascade 0", {0.0f, 10.0f, 20.0f, 30.0f}, 0},
        {"cascade 0 blending into cascade 1", {0.0f, 1.1f, 20.0f, 30.0f}, 1},
        {"cascade 2", {0.0f, 0.2f, 0.5f, 30.0f}, 0},
        {"cascade 2 with fine shadows", {0.0f, 0.2f, 0.5f, 30.0f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightValues l;
        l.shadow_fade_start = 1.0f;
        l.split_depths = c.split_depths;
        l.fine_shadows = c.fine_shadows;
        l.shadow_projection = {ShadowProjection(0.5f), ShadowProjection(0.5f),
                               ShadowProjection(0.5f)};
        // The maps given here are ignored when own_maps is false; Lit takes the same all-lit
        // values below, so the shadow pass's own maps must come out as fully lit.
        const Vec4 got = Light(l, ShadowMaps{});
        const Surfaces s = ReadSurfaces()[3 * Size.width + 5];
        const Vec3 want = Lit(l, s, ViewAt(5, 3), ShadowMaps{}, {});
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 0.004f + 0.003f * std::abs(want[i])) << i;
        }
    }
}

} // namespace

} // namespace WorldFile
