// What the tests of the passes that draw the packet's effect and character records share: a
// small colour and depth target, a slot laid out for a room, textures at bindless indices of
// their own, a rectangle's placement in clip space, and read-backs of the target and of the
// self-translucency layer.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/scene_ring.h"

namespace Test {

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

inline constexpr std::uint32_t DrawWidth = 64;
inline constexpr std::uint32_t DrawHeight = 16;

// A rectangle of pixels (top row 0) at one stored depth.
struct Rect {
    std::uint32_t x0, y0, x1, y1;
    float depth = 0.5f;
};

// Cell i of a 16 x 4 grid of 4x4 squares.
Rect Cell(std::uint32_t i, float depth = 0.5f);
// The pixel in the middle of cell i, as an index of the target's pixels.
std::size_t Middle(std::uint32_t cell);
// The column-major matrix that puts the -1 to 1 square of x and y at z 0 onto the rectangle, at
// its depth as the scene stores it.
std::array<float, 16> ClipOnto(const Rect& r);

// A record as 32-bit words.
template <std::size_t N>
struct RecordWords {
    std::array<std::uint32_t, N> w{};

    void F(std::uint32_t i, float v) {
        std::memcpy(&w[i], &v, 4);
    }
    void F3(std::uint32_t i, Vec3 v) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            F(i + k, v[k]);
        }
    }
    void Address(std::uint32_t i, std::uint64_t address) {
        w[i] = static_cast<std::uint32_t>(address);
        w[i + 1] = static_cast<std::uint32_t>(address >> 32);
    }
};

class DrawTest : public GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The slot for the room, zeroed, and the header's room.
    void MakeSlot(const Orvane::Scene::Room& room);
    // Quad indices 0 to 5 (the quad facing the view), then 6 to 11 (turned away).
    void FillQuadIndices();
    // An RGBA8 texture of the bytes, rows top first, at a bindless index of its own.
    std::uint32_t Texture(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& rgba);
    void SetHeader(std::size_t offset, std::uint32_t value);
    std::uint64_t Host() const;

    struct Picture {
        std::vector<float> color;
        std::vector<float> depth;

        Vec4 At(std::uint32_t x, std::uint32_t y) const;
        Vec4 AtCell(std::uint32_t i) const;
        float DepthAt(std::uint32_t x, std::uint32_t y) const;
        float DepthAtCell(std::uint32_t i) const;
    };
    // One frame: the colour cleared to `clear` and left in the colour-attachment layout, the
    // depth cleared to `depth_value` and left in `depth_layout`; then `record`, after which both
    // are read back from those layouts.
    Picture Frame(const std::function<void(vk::CommandBuffer)>& record, Vec4 clear = {0, 0, 0, 1},
                  float depth_value = 0.0f,
                  vk::ImageLayout depth_layout = vk::ImageLayout::eDepthReadOnlyOptimal);
    // Inside a Frame: a rendering over the colour and the depth (depth-attachment layout), or
    // the depth alone, loading both.
    void BeginRendering(vk::CommandBuffer cmd, bool depth_only = false);

    // The four corners (-1 to 1) at z 0 of a quad as the character records' meshes name it:
    // float3 positions, the snorm8 normal +z, both texcoords (0.5, 0.5) and the half tangent +x,
    // in vertices of CharacterVertexBytes.
    void MakeCharacterMesh();
    static constexpr std::uint32_t CharacterVertexBytes = 40;
    // The mesh from word `mesh` of a character record: the vertices, their stride and elements.
    template <std::size_t N>
    void PutCharacterMesh(RecordWords<N>& e, std::uint32_t mesh) const {
        e.Address(mesh, vertices.address);
        e.w[mesh + 6] = CharacterVertexBytes;
        e.w[mesh + 8] = 0x300;
        e.w[mesh + 10] = 0x140C;
        e.w[mesh + 12] = 0x210;
        e.w[mesh + 13] = 0x218;
        e.w[mesh + 22] = 0x720;
    }
    // Skin records of the four corners, all on bone 1, and two bone rows from byte 64: bone 0
    // throws the quad 40 units right, bone 1 moves it 4.
    void MakeSkin();
    static constexpr std::uint64_t SkinRows = 64;

    // The shadow pass's own cascade maps (those its set names), cleared to `map_depth` and left
    // shader-readable.
    void ClearShadowMaps(float map_depth);

    // The self-translucency layer after `record` drew it: colour bytes, depths and stencil.
    struct LayerImages {
        std::vector<std::uint8_t> color;
        std::vector<float> depth;
        std::vector<std::uint8_t> stencil;
    };
    LayerImages SelfTranslucentFrame(const std::function<void(vk::CommandBuffer)>& record);

    Orvane::Scene::Room room{};
    Orvane::Scene::Arrays arrays{};
    Orvane::Scene::Header header{};
    std::uint64_t slot_size = 0;
    Orvane::Buffer slot;
    Orvane::Buffer vertices;
    Orvane::Buffer skin;
    Orvane::Image color{};
    Orvane::Image depth{};
    std::vector<Orvane::Image> images;
};

void ExpectNear(const Vec4& got, const Vec3& want, const std::string& what);
Vec3 Scale(Vec3 v, double f);
Vec3 Mix(Vec3 a, Vec3 b, double t);

} // namespace Test
