// Game models and meshes laid out as the game's mesh builder leaves them, for the mesh cache's
// tests and benchmark: a model with its part array, meshes with a vertex stream, 16-bit
// indices and optionally a skin.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "guest/game_layout.h"

namespace Test {

// Copies bytes, so `offset` need not be aligned for T. Callers spell out T because it sets how
// many bytes are written.
template <typename T>
void Put(std::uint8_t* base, std::size_t offset, T value) {
    std::memcpy(base + offset, &value, sizeof(T));
}

// One entry of a stream's attribute table; `offset` counts bytes from the start of the vertex.
struct GameAttribute {
    std::uint8_t format;
    std::uint8_t offset;
    std::uint8_t semantic;
};

// The object bytes hold raw addresses of this struct's own arrays and vector buffers. A copy would
// still point into its source, so a mesh must stay where it was built for as long as anything
// reads it.
struct GameMesh {
    alignas(16) std::array<std::uint8_t, GameMeshObjectBytes> object{};
    std::array<std::uint8_t, 16> vertex_descriptor{};
    std::array<std::uint8_t, 16> index_descriptor{};
    std::array<std::uint8_t, 256> skin_object{};
    std::array<std::uint8_t, 16> skin_descriptor{};
    // These three own the bytes that the descriptors point to. Change them through the setters,
    // which also rewrite the address and size.
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<std::uint8_t> skin;

    // A kind-6 mesh whose stream has these attributes, the first being the position.
    GameMesh(std::uint16_t stride, std::vector<GameAttribute> attributes) {
        Put<std::uint16_t>(object.data(), GameMeshKind, 6);
        Put<std::uint32_t>(object.data(), GameMeshSlot, 0x10000);
        std::uint8_t* const stream = object.data() + GameMeshStream;
        // Data is reached in two steps: the stream starts with the descriptor's address, and the
        // descriptor starts with the address of the bytes. The descriptor stays zero until
        // SetVertices fills it.
        Put<std::uint64_t>(stream, 0, reinterpret_cast<std::uint64_t>(vertex_descriptor.data()));
        Put<std::uint16_t>(stream, GameStreamStride, stride);
        Put<std::uint16_t>(stream, GameStreamAttributeCount,
                           static_cast<std::uint16_t>(attributes.size()));
        stream[GameStreamPosition] = 0;
        // The position names attribute 0 by its index. 0xFF lies past the 16 entries the loop
        // below can fill, so these three name none of them.
        stream[GameStreamNormal] = stream[GameStreamColour] = stream[GameStreamHalves] = 0xFF;
        // Each entry takes four bytes: format at 0, offset at 2, semantic at 3, with byte 1 left
        // as it was. The second attribute therefore starts at GameStreamAttributes + 4.
        for (std::size_t i = 0; i < attributes.size() && i < 16; ++i) {
            stream[GameStreamAttributes + 4 * i] = attributes[i].format;
            stream[GameStreamAttributes + 2 + 4 * i] = attributes[i].offset;
            stream[GameStreamAttributes + 3 + 4 * i] = attributes[i].semantic;
        }
    }
    // Three floats at offset 0 of each 16-byte vertex.
    static GameMesh Static() {
        // The second attribute starts at byte 12, right after the three floats.
        return GameMesh{16, {{3, 0, 0}, {2, 12, 1}}};
    }

    void SetVertices(std::vector<std::uint8_t> data) {
        // Moved in first, since the address stored next must be that of the member's own buffer.
        vertices = std::move(data);
        Put<std::uint64_t>(vertex_descriptor.data(), 0,
                           reinterpret_cast<std::uint64_t>(vertices.data()));
        Put<std::uint32_t>(vertex_descriptor.data(), GameDescriptorSize,
                           static_cast<std::uint32_t>(vertices.size()));
    }
    // Positions as three floats at offset 0 of `stride`-byte vertices; the rest of each vertex
    // carries its index.
    void SetPositions(const std::vector<std::array<float, 3>>& positions, std::uint16_t stride = 16) {
        // `stride` must be at least 12, the bytes copied for each position, and should match the
        // stride given to the constructor.
        std::vector<std::uint8_t> data(positions.size() * stride);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            std::memcpy(data.data() + i * stride, positions[i].data(), 12);
            for (std::size_t b = 12; b < stride; ++b) {
                // Makes neighbouring vertices differ beyond their position: at stride 16, vertex 2
                // ends in 14, 15, 16, 17. Values wrap at 256.
                data[i * stride + b] = static_cast<std::uint8_t>(i + b);
            }
        }
        SetVertices(std::move(data));
    }
    // Until this is called the object holds no index address. The size is stored in bytes, so 6
    // indices give 12.
    void SetIndices(std::vector<std::uint16_t> list) {
        indices = std::move(list);
        Put<std::uint64_t>(object.data(), GameMeshIndices,
                           reinterpret_cast<std::uint64_t>(index_descriptor.data()));
        Put<std::uint64_t>(index_descriptor.data(), 0, reinterpret_cast<std::uint64_t>(indices.data()));
        Put<std::uint32_t>(index_descriptor.data(), GameDescriptorSize,
                           static_cast<std::uint32_t>(indices.size() * 2));
    }
    // The skin's stream lies in an object of its own, so the path is mesh, skin_object,
    // skin_descriptor, bytes.
    void SetSkin(std::uint16_t stride, std::vector<std::uint8_t> data) {
        skin = std::move(data);
        Put<std::uint64_t>(object.data(), GameMeshSkin,
                           reinterpret_cast<std::uint64_t>(skin_object.data()));
        std::uint8_t* const stream = skin_object.data() + GameSkinStream;
        Put<std::uint64_t>(stream, 0, reinterpret_cast<std::uint64_t>(skin_descriptor.data()));
        Put<std::uint16_t>(stream, GameStreamStride, stride);
        Put<std::uint64_t>(skin_descriptor.data(), 0, reinterpret_cast<std::uint64_t>(skin.data()));
        Put<std::uint32_t>(skin_descriptor.data(), GameDescriptorSize,
                           static_cast<std::uint32_t>(skin.size()));
    }
    // Read from the object bytes on each call, so it shows a slot that other code has written
    // there since.
    std::uint32_t Slot() const {
        std::uint32_t slot;
        std::memcpy(&slot, object.data() + GameMeshSlot, 4);
        return slot;
    }
    const void* Pointer() const {
        return object.data();
    }
};

// Holds the addresses of the meshes and of its own part array, so the meshes must outlive it and
// `parts` must not be resized.
struct GameModel {
    alignas(16) std::array<std::uint8_t, GameModelObjectBytes> object{};
    std::vector<std::array<std::uint8_t, GamePartBytes>> parts;

    // Parts naming these meshes (null: a part without a mesh).
    explicit GameModel(const std::vector<GameMesh*>& meshes) : parts(meshes.size()) {
        // The mesh address fills the first eight bytes of a part; the rest stays zero.
        for (std::size_t i = 0; i < meshes.size(); ++i) {
            Put<std::uint64_t>(parts[i].data(), 0,
                               meshes[i] ? reinterpret_cast<std::uint64_t>(meshes[i]->object.data()) : 0);
        }
        Put<std::uint64_t>(object.data(), GameModelParts,
                           parts.empty() ? 0 : reinterpret_cast<std::uint64_t>(parts.data()));
        Put<std::uint32_t>(object.data(), GameModelPartCount,
                           static_cast<std::uint32_t>(parts.size()));
    }
    const void* Pointer() const {
        return object.data();
    }
};

// A grid of `side` x `side` quads (two triangles each) a unit apart in x and z.
inline void MakeGrid(GameMesh& mesh, std::uint32_t side) {
    std::vector<std::array<float, 3>> positions;
    // Both ends are included, as `side` quads need side + 1 points: side 2 gives 9 vertices and 24
    // indices.
    for (std::uint32_t z = 0; z <= side; ++z) {
        for (std::uint32_t x = 0; x <= side; ++x) {
            positions.push_back({static_cast<float>(x), 0.0f, static_cast<float>(z)});
        }
    }
    std::vector<std::uint16_t> indices;
    for (std::uint32_t z = 0; z < side; ++z) {
        for (std::uint32_t x = 0; x < side; ++x) {
            // Vertices run row by row. With side 2, the quad at z 1, x 0 has v 3 and below 6,
            // giving triangles 3, 6, 4 and 4, 6, 7. `side` may be at most 255, where the last
            // index is 65535.
            const auto v = static_cast<std::uint16_t>(z * (side + 1) + x);
            const auto below = static_cast<std::uint16_t>(v + side + 1);
            indices.insert(indices.end(), {v, below, static_cast<std::uint16_t>(v + 1),
                                           static_cast<std::uint16_t>(v + 1), below,
                                           static_cast<std::uint16_t>(below + 1)});
        }
    }
    // Uses the default stride of 16, so the mesh must have been made with that stride, as Static()
    // does.
    mesh.SetPositions(positions);
    mesh.SetIndices(std::move(indices));
}

} // namespace Test
