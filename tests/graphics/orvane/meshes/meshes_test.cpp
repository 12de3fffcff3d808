// The mesh cache's uploads on the GPU: what reaches the mesh's buffer and the shared index
// buffer, growth of that buffer, refusals, and when released slots give their memory back.
#include <cstring>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "support/game_mesh.h"

namespace {

using namespace Orvane::Meshes;

// Unloads the model when the test leaves its scope, as the game does before it frees a model.
struct Unload {
    const ::Test::GameModel& model;
    ~Unload() {
        OnUnload(model.Pointer());
    }
};

class MeshesTest : public ::Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr) {
            return;
        }
        // Small enough that a few meshes make it grow.
        SetIndexCapacityForTests(1024);
        ASSERT_TRUE(Start(device(), memory()));
    }

    void TearDown() override {
        // Released slots retire in the third update after their release: the next test's
        // counts start from an empty cache.
        if (gpu != nullptr && gpu->made) {
            for (int i = 0; i < 4; ++i) {
                RunUpdate();
            }
            TakeFrameCounts();
        }
        GpuTest::TearDown();
    }

    void RunUpdate() {
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) { Update(cmd, frame, frame - 2); });
    }

    // Copies `bytes` of `source` at `offset` back to the host.
    std::vector<std::uint8_t> ReadBack(const std::function<void(vk::CommandBuffer, vk::Buffer)>& copy,
                                       std::size_t bytes) {
        auto readback = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                              Orvane::Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) { copy(cmd, readback.buffer); });
        std::vector<std::uint8_t> out(readback.mapped, readback.mapped + bytes);
        memory().Destroy(readback);
        return out;
    }

    std::vector<std::uint16_t> ReadIndices(std::uint32_t first, std::uint32_t count) {
        const auto bytes = ReadBack(
            [&](vk::CommandBuffer cmd, vk::Buffer to) {
                const vk::BufferCopy region{2ull * first, 0, 2ull * count};
                cmd.copyBuffer(IndexBuffer(), to, region, device().dispatch);
            },
            2ull * count);
        std::vector<std::uint16_t> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    std::uint64_t frame = 2;
};

TEST_F(MeshesTest, UploadedBytesReadBackEqualTheSourceAndTheIndexBufferGrows) {
    auto grid = ::Test::GameMesh::Static();
    ::Test::MakeGrid(grid, 16); // 289 vertices, 1,536 indices: more than the buffer holds
    auto loose = ::Test::GameMesh::Static();
    loose.SetPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ::Test::GameModel model{{&grid, &loose}};
    OnBuilt(model.Pointer());
    const Unload unload{model};
    const vk::Buffer before = IndexBuffer();
    RunUpdate();
    EXPECT_NE(IndexBuffer(), before);
    EXPECT_TRUE(LoggedContains("the shared index buffer grew to 0 million indices"));

    const MeshRecord* record = Find(grid.Pointer());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->index_count, 1536u);
    EXPECT_EQ(record->stride, 16u);
    EXPECT_EQ(record->position, LayoutWord(3, 0));
    EXPECT_EQ(record->lowest_semantic, LayoutWord(2, 12));
    EXPECT_EQ(record->bounds.max, (std::array<float, 3>{16, 0, 16}));
    EXPECT_EQ(record->leaf_count.load(), 4u);
    EXPECT_EQ(record->welded_groups, nullptr) << "nothing to weld on a clean grid";

    const auto vertices = ReadBack(
        [&](vk::CommandBuffer cmd, vk::Buffer to) { CopyVertices(cmd, *record, to, 0); },
        grid.vertices.size());
    EXPECT_EQ(vertices, grid.vertices);
    EXPECT_EQ(ReadIndices(record->first_index, 1536), grid.indices);

    const MeshRecord* plain = Find(loose.Pointer());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->index_count, 0u) << "a mesh without indices";
    EXPECT_EQ(plain->first_index, 0u);

    const FrameCounts counts = TakeFrameCounts();
    EXPECT_EQ(counts.meshes, 2);
    EXPECT_EQ(counts.index_capacity, 2560u) << "capacity plus the need, above twice the capacity";
    EXPECT_EQ(counts.index_entries_in_use, 1536u);
    EXPECT_GT(counts.uploaded_bytes, grid.vertices.size());
    EXPECT_EQ(TakeFrameCounts().uploaded_bytes, 0u);
}

TEST_F(MeshesTest, WeldedListsFollowTheMeshsOwnIndices) {
    // Four copies of one grid, each corner written four times: three of every four triangles'
    // corners weld onto the first copy.
    auto mesh = ::Test::GameMesh::Static();
    ::Test::MakeGrid(mesh, 4);
    std::vector<std::uint16_t> indices = mesh.indices;
    std::vector<std::uint8_t> vertices = mesh.vertices;
    const auto count = static_cast<std::uint16_t>(mesh.vertices.size() / 16);
    for (std::uint16_t copy = 1; copy < 4; ++copy) {
        vertices.insert(vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
        for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
            // Mixes copies inside each triangle so it does not collapse.
            indices.push_back(mesh.indices[t] + copy * count);
            indices.push_back(mesh.indices[t + 1]);
            indices.push_back(mesh.indices[t + 2] + copy * count);
        }
    }
    // A quarter collapse: repeat two corners.
    for (std::size_t t = 0; t < indices.size() / 4; t += 3) {
        indices[t + 1] = indices[t];
    }
    mesh.SetVertices(vertices);
    mesh.SetIndices(indices);
    ::Test::GameModel model{{&mesh}};
    OnBuilt(model.Pointer());
    const Unload unload{model};
    RunUpdate();
    const MeshRecord* record = Find(mesh.Pointer());
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->welded_groups, nullptr);
    const std::uint32_t welded = WeldedFirst(*record, record->index_count);
    EXPECT_LT(welded, record->index_count);
    EXPECT_EQ(record->welded_first, record->first_index + record->index_count);
    // The welded list in the buffer names welded vertices only (the first copy's).
    const auto list = ReadIndices(record->welded_first, welded);
    for (const std::uint16_t index : list) {
        EXPECT_LT(index, count);
    }
}

struct BadMesh {
    const char* what;
    std::function<void(::Test::GameMesh&)> spoil;
    bool for_indices;
};

TEST_F(MeshesTest, BadMeshesAreRefusedAndCounted) {
    const std::vector<BadMesh> cases{
        {"no vertex stream", [](::Test::GameMesh& m) { ::Test::Put<std::uint64_t>(m.object.data(), 96, 0); }, false},
        {"index flag set", [](::Test::GameMesh& m) { ::Test::Put<std::uint32_t>(m.object.data(), 416, 1); }, false},
        {"position format", [](::Test::GameMesh& m) { m.object[96 + 52] = 9; }, false},
        {"unaligned stride", [](::Test::GameMesh& m) { ::Test::Put<std::uint16_t>(m.object.data(), 96 + 24, 14); }, false},
        {"position past the attributes", [](::Test::GameMesh& m) { m.object[96 + 36] = 5; }, false},
        {"one index byte", [](::Test::GameMesh& m) { ::Test::Put<std::uint32_t>(m.index_descriptor.data(), 8, 1); }, false},
        {"skin stride", [](::Test::GameMesh& m) { m.SetSkin(12, std::vector<std::uint8_t>(48)); }, false},
        {"index equal to the vertex count", [](::Test::GameMesh& m) { m.indices[4] = 3; }, true},
    };
    for (const BadMesh& bad : cases) {
        SCOPED_TRACE(bad.what);
        auto mesh = ::Test::GameMesh::Static();
        mesh.SetPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        mesh.SetIndices({0, 1, 2, 2, 1, 0});
        bad.spoil(mesh);
        ::Test::GameModel model{{&mesh}};
        OnBuilt(model.Pointer());
        RunUpdate();
        EXPECT_EQ(Find(mesh.Pointer()), nullptr);
        const FrameCounts counts = TakeFrameCounts();
        EXPECT_EQ(counts.refused, 1);
        EXPECT_EQ(counts.refused_for_indices, bad.for_indices ? 1 : 0);
        EXPECT_EQ(counts.queued, 0);
        OnUnload(model.Pointer());
    }
}

TEST_F(MeshesTest, ReleasedSlotsRetireAfterTheThirdUpdate) {
    auto a = ::Test::GameMesh::Static();
    a.SetPositions({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    a.SetIndices({0, 1, 2});
    ::Test::GameModel model{{&a}};
    OnBuilt(model.Pointer());
    const Unload unload{model};
    RunUpdate();
    ASSERT_NE(Find(a.Pointer()), nullptr);
    const std::uint32_t first_slot = a.Slot();
    OnUnload(model.Pointer());
    EXPECT_EQ(Find(a.Pointer()), nullptr);
    std::vector<std::int32_t> meshes;
    // The first takes the slot over; the third after it frees the buffer.
    for (int i = 0; i < 4; ++i) {
        RunUpdate();
        meshes.push_back(TakeFrameCounts().meshes);
    }
    EXPECT_EQ(meshes, (std::vector<std::int32_t>{1, 1, 1, 0}));
    // The retired slot is handed out again.
    OnBuilt(model.Pointer());
    EXPECT_EQ(a.Slot(), first_slot);
    RunUpdate();
    EXPECT_NE(Find(a.Pointer()), nullptr);
}

} // namespace
