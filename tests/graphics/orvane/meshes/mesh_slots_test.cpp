// The mesh cache's slot table as the game's builder and unload drive it, and the capture's
// lookups; the GPU side is tested in render_tests.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "graphics/orvane/meshes/meshes.h"
#include "support/game_mesh.h"

namespace MeshSlotsFile {

namespace {

using namespace Orvane::Meshes;

TEST(MeshSlotsTest, BuildingAndUnloadingModelsTakesAndReleasesSlots) {
    auto a = ::Test::GameMesh::Static();
    auto b = ::Test::GameMesh::Static();
    auto other_kind = ::Test::GameMesh::Static();
    ::Test::Put<std::uint16_t>(other_kind.object.data(), 10, 5);
    ::Test::GameModel model{{&a, nullptr, &other_kind, &b}};

    OnBuilt(nullptr);
    OnBuilt(::Test::GameModel{{}}.Pointer());
    OnBuilt(model.Pointer());
    // Fresh slots in order; the process's earlier tests may hold the first ones.
    const std::uint32_t first = a.Slot();
    ASSERT_LT(first, NoSlot);
    EXPECT_EQ(b.Slot(), first + 1);
    EXPECT_EQ(other_kind.Slot(), NoSlot) << "only kind 6 is cached";
    EXPECT_EQ(Record(first).mesh.load(), reinterpret_cast<std::uint64_t>(a.Pointer()));
    EXPECT_EQ(Find(a.Pointer()), nullptr) << "waiting for its upload";

    // Built again: new slots; the old ones wait for the render thread.
    OnBuilt(model.Pointer());
    EXPECT_EQ(a.Slot(), first + 2);
    EXPECT_EQ(b.Slot(), first + 3);
    EXPECT_EQ(Record(first).mesh.load(), 0u);

    // A mesh whose record went to another mesh is not found.
    auto stranger = ::Test::GameMesh::Static();
    ::Test::Put<std::uint32_t>(stranger.object.data(), 388, first + 2);
    EXPECT_EQ(Find(stranger.Pointer()), nullptr);

    OnUnload(model.Pointer());
    EXPECT_EQ(Record(first + 2).mesh.load(), 0u);
    // Unloading meshes without a slot counts nothing; a stale slot word counts.
    ::Test::GameModel unslotted{{&other_kind}};
    OnUnload(unslotted.Pointer());
    ::Test::GameModel stale{{&stranger}};
    ::Test::Put<std::uint16_t>(stranger.object.data(), 10, 6);
    OnUnload(stale.Pointer());
}

} // namespace

namespace {

// Game threads build and unload models while capture threads look their meshes up, for the
// thread sanitizer: a lookup never answers for a mesh its record does not hold.
TEST(MeshSlotsTest, LookupsRaceBuildsAndUnloads) {
    constexpr int Models = 8;
    std::vector<::Test::GameMesh> meshes(Models, ::Test::GameMesh::Static());
    std::vector<std::unique_ptr<::Test::GameModel>> models;
    for (auto& mesh : meshes) {
        models.push_back(std::make_unique<::Test::GameModel>(std::vector<::Test::GameMesh*>{&mesh}));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int builder = 0; builder < 2; ++builder) {
        threads.emplace_back([&, builder] {
            for (int round = 0; round < 2000; ++round) {
                const auto& model = *models[(round * 2 + builder) % Models];
                OnBuilt(model.Pointer());
                OnUnload(model.Pointer());
            }
        });
    }
    for (int finder = 0; finder < 2; ++finder) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                for (const auto& mesh : meshes) {
                    Prefetch(mesh.Pointer());
                    if (const MeshRecord* record = Find(mesh.Pointer())) {
                        ADD_FAILURE() << "nothing is uploaded here";
                        (void)record;
                    }
                }
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
}

} // namespace

} // namespace MeshSlotsFile
