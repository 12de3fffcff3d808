// The merged draws on Mesa's software driver: the run lists a frame's commands give, the tagged
// indices the merge writes, what the draws of a list reach, and how the slot's buffers grow.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/merged_draws.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/merged_probe_vert.h"

namespace MergedDrawsFile {

namespace {

using namespace Orvane;
using Command = SceneRing::DrawIndexedCommand;
using Entry = MergedDrawsDetail::Run;

// Slot of the ring that a test uses unless it names another one; slots 2 and 3 serve as its
// untouched neighbours.
constexpr std::uint32_t Slot = 1;
// 65536 indices of 16 bits, 128 KiB in all. Draws whose indices are really read must keep first
// index plus count within this; 17 + 30001 does.
constexpr std::uint32_t MeshIndexCount = 1u << 16;
// Byte offset in Scene::Header where the 32-bit caster counts begin, four for each cascade.
// Cascade 1's kind 2 is at 408 + 4 * (4 * 1 + 2) = 432.
constexpr std::size_t CasterCounts = 408;

// The 16-bit mesh index the test puts at position i of the meshes' index buffer.
std::uint32_t MeshIndex(std::uint64_t i) {
    // As 7 is odd, the 65536 positions all get different values, so an index fetched from a wrong
    // position shows up as a wrong value. Position 1 gives 10, and position 9363 wraps: 65544 &
    // 0xFFFF = 8.
    return static_cast<std::uint32_t>((i * 7 + 3) & 0xFFFF);
}

// A command with one instance and no vertex offset, whose draw record travels in first_instance.
// The count may be any size; tests also pass counts far over the merge limit.
Command Small(std::uint32_t count, std::uint32_t first, std::uint32_t record) {
    return Command{count, 1, first, 0, record};
}

// Fixture that holds a frame's input (header, room, lists) as plain members. A test fills them
// with SetWorld and SetCasters, may then spoil single values, and calls Update to have the merge
// recorded and run. Results are read back three ways: the run lists through Runs, the merged
// buffer through ReadMerged, and what the draws fetch through Reached.
class MergedDrawsTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // FillMeshIndices copies exactly this many indices into the meshes' buffer, so the
        // capacity must not be smaller.
        Meshes::SetIndexCapacityForTests(MeshIndexCount);
        ASSERT_TRUE(Meshes::Start(device(), memory()));
        ASSERT_TRUE(MergedDraws::Start(device(), memory()));
        FillMeshIndices();
        // Taking the counts also resets them, so a test starts from zero and counts only its own
        // binds, draws and dispatches.
        MergedDrawsDetail::TakeRecorded();
        // Room for 2 x 64 = 128 world commands, and for 2 x 16 = 32 casters in each cascade.
        room[0] = 64;
        room[1] = 16;
    }

    void TearDown() override {
        // Only Reached makes the probe pipeline, so many tests have none to destroy. It goes
        // before the base class tears down, while device() can still be used.
        if (probe.layout) {
            Pipeline::Destroy(device(), probe);
        }
        GpuTest::TearDown();
    }

    void FillMeshIndices() {
        Buffer staging = memory().CreateBuffer(
            2ull * MeshIndexCount, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
        ASSERT_NE(staging.mapped, nullptr);
        for (std::uint32_t i = 0; i < MeshIndexCount; ++i) {
            const auto value = static_cast<std::uint16_t>(MeshIndex(i));
            std::memcpy(staging.mapped + 2ull * i, &value, 2);
        }
        // The staging buffer is destroyed right after this call, which relies on RunCommands
        // returning only once the copy is done.
        RunCommands([&](vk::CommandBuffer cmd) {
            const vk::BufferCopy region{0, 0, 2ull * MeshIndexCount};
            cmd.copyBuffer(staging.buffer, Meshes::IndexBuffer(), region, device().dispatch);
        });
        memory().Destroy(staging);
    }

    // Lays the world kinds' commands out as the capture does: kind after kind, counts in the
    // header.
    void SetWorld(const std::vector<std::vector<Command>>& kinds) {
        // Starts from 128 empty commands each time, so a call replaces all world lists and undoes
        // whatever an earlier case did to their size.
        lists.draws.assign(2ull * room[0], Command{});
        std::size_t at = 0;
        // Kinds the caller leaves out get length 0, which also clears lengths left by an earlier
        // call.
        for (std::size_t kind = 0; kind < 14; ++kind) {
            const std::size_t n = kind < kinds.size() ? kinds[kind].size() : 0;
            // A failed ASSERT returns from this helper only; the test that called it goes on.
            ASSERT_LE(at + n, lists.draws.size());
            header.world_list_lengths[kind] = static_cast<std::uint32_t>(n);
            if (n != 0) {
                std::copy(kinds[kind].begin(), kinds[kind].end(), lists.draws.begin() + at);
            }
            at += n;
        }
    }

    // Cascade c's four caster kinds start at command 2 c x the room's casters.
    void SetCasters(std::uint32_t cascade, const std::vector<std::vector<Command>>& kinds) {
        // Resized rather than assigned, so casters already set for other cascades stay and calls
        // for several cascades add up. With 16 casters of room the list has 96 commands, and
        // cascade 2 starts at 64.
        lists.casters.resize(6ull * room[1]);
        std::size_t at = 2ull * room[1] * cascade;
        for (std::uint32_t kind = 0; kind < 4; ++kind) {
            const std::size_t n = kind < kinds.size() ? kinds[kind].size() : 0;
            SetCasterCount(cascade, kind, static_cast<std::uint32_t>(n));
            if (n != 0) {
                std::copy(kinds[kind].begin(), kinds[kind].end(), lists.casters.begin() + at);
            }
            at += n;
        }
    }

    // Writes one count without touching the commands, so a test can also claim more casters than
    // the list holds.
    void SetCasterCount(std::uint32_t cascade, std::uint32_t kind, std::uint32_t count) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + CasterCounts +
                        4 * (4 * cascade + kind),
                    &count, 4);
    }

    void Update(std::uint32_t slot = Slot) {
        // Raised before recording, so every update counts as a new frame. A test that needs frame
        // n sets the member to n - 1 first.
        ++frame;
        RunCommands([&](vk::CommandBuffer cmd) {
            MergedDraws::Update(cmd, header, room, lists, slot, frame);
        });
    }

    // Copies the slot's runs into a vector that can be compared with a literal list. Groups 0 to 9
    // are the world kinds; group 10 + 4 * cascade + kind is a caster list.
    std::vector<Entry> Runs(std::uint32_t group, std::uint32_t slot = Slot) {
        const auto runs = MergedDrawsDetail::Runs(slot, group);
        return {runs.begin(), runs.end()};
    }

    // Reads the first `count` merged indices, 32 bits each, from the slot's buffer. The slot must
    // have merged at least once, or there is no buffer to copy from.
    std::vector<std::uint32_t> ReadMerged(std::uint64_t count, std::uint32_t slot = Slot) {
        std::vector<std::uint32_t> out(count);
        // Vulkan allows neither a buffer nor a copy of zero bytes.
        if (count == 0) {
            return out;
        }
        Buffer readback = memory().CreateBuffer(4 * count, vk::BufferUsageFlagBits::eTransferDst,
                                                Placement::Readback);
        EXPECT_NE(readback.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const vk::BufferCopy region{0, 0, 4 * count};
            cmd.copyBuffer(MergedDrawsDetail::MergedIndices(slot), readback.buffer, region,
                           device().dispatch);
        });
        std::memcpy(out.data(), readback.mapped, 4 * count);
        memory().Destroy(readback);
        return out;
    }

    // The vertex indices the draws recorded by `draw` reach, through a vertex program that
    // marks each one (records below 32 only).
    std::set<std::uint32_t> Reached(const std::function<void(vk::CommandBuffer)>& draw) {
        // One bit for each tagged index: 65536 words x 32 bits = 2^21, just enough for 16 bits of
        // mesh index under records 0 to 31. A larger record would fall outside the buffer.
        constexpr std::uint32_t Words = 1u << 16;
        const auto& d = device().dispatch;
        // Made at the first call and kept for the later ones of the same test.
        if (!probe.pipeline) {
            GraphicsPipelineInfo info;
            info.vertex = Shaders::merged_probe_vert;
            info.color_format = vk::Format::eR8G8B8A8Unorm;
            // Points make each index a primitive of its own. With triangles, the last indices of a
            // count such as 4 or 5 would form no whole primitive and might never reach the vertex
            // program.
            info.topology = vk::PrimitiveTopology::ePointList;
            // The push constant is the 64-bit address of the `seen` buffer.
            info.push_size = 8;
            probe = CreateGraphicsPipeline(device(), info);
            EXPECT_TRUE(probe.pipeline);
        }
        Buffer seen = memory().CreateBuffer(4ull * Words, vk::BufferUsageFlagBits::eTransferDst,
                                            Placement::Readback);
        // Rendering needs an attachment in the pipeline's colour format; its pixels are never
        // read.
        Image target = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, {4, 4},
                                            vk::ImageUsageFlagBits::eColorAttachment,
                                            vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        RunCommands([&](vk::CommandBuffer cmd) {
            // A new buffer's contents are undefined, so the bits are cleared first. The barrier
            // then orders the clear before the vertex program's reads and writes.
            cmd.fillBuffer(seen.buffer, 0, 4ull * Words, 0, d);
            const vk::MemoryBarrier2 filled{
                vk::PipelineStageFlagBits2::eClear, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eVertexShader,
                vk::AccessFlagBits2::eShaderStorageRead | vk::AccessFlagBits2::eShaderStorageWrite};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, filled, {}, {}}, d);
            ImageBarrier(device(), cmd, target.image, Use::Undefined(), Use::ColorWrite);
            const vk::RenderingAttachmentInfo color{target.view,
                                                    vk::ImageLayout::eColorAttachmentOptimal};
            cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {4, 4}}, 1, 0, color}, d);
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, probe.pipeline, d);
            cmd.setViewport(0, vk::Viewport{0, 0, 4, 4, 0, 1}, d);
            cmd.setScissor(0, vk::Rect2D{{0, 0}, {4, 4}}, d);
            cmd.pushConstants(probe.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 8,
                              &seen.address, d);
            // Pipeline, viewport, scissor and push constant are set by now, so the callback has
            // only index buffers to bind and draws to record.
            draw(cmd);
            cmd.endRendering(d);
            // Makes the shader's writes visible to the host before the mapped memory is read
            // below.
            const vk::MemoryBarrier2 written{
                vk::PipelineStageFlagBits2::eVertexShader, vk::AccessFlagBits2::eShaderStorageWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}}, d);
        });
        std::set<std::uint32_t> out;
        const auto* bits = reinterpret_cast<const std::uint32_t*>(seen.mapped);
        for (std::uint32_t w = 0; w < Words; ++w) {
            for (std::uint32_t b = 0; b < 32; ++b) {
                if ((bits[w] >> b) & 1u) {
                    // Undoes the bit layout: index 10 with record 1 is 0x1000A = 65546, which is
                    // bit 10 of word 2048.
                    out.insert(w * 32 + b);
                }
            }
        }
        memory().Destroy(seen);
        memory().DestroyImage(target);
        return out;
    }

    // What the commands' draws must reach: each mesh index tagged with its record.
    static std::set<std::uint32_t> Expected(const std::vector<Command>& commands) {
        // The same set holds for merged and unmerged draws, so it doesn't depend on how a command
        // was drawn. Being a set, it can't tell an index drawn twice from one drawn once; the run
        // lists and draw counts cover that.
        std::set<std::uint32_t> out;
        for (const Command& c : commands) {
            if (c.instance_count == 0) {
                continue;
            }
            for (std::uint32_t i = 0; i < c.index_count; ++i) {
                out.insert(MeshIndex(c.first_index + i) | (c.first_instance << 16));
            }
        }
        return out;
    }

    Scene::Header header{};
    Scene::Room room{};
    SceneRing::Lists lists;
    // Starts well above zero, so a test can step back a frame.
    std::uint64_t frame = 10;
    Pipeline probe;
};

TEST_F(MergedDrawsTest, RunListsFollowTheCommandsOfEachGroup) {
    struct Case {
        const char* what;
        std::uint32_t kind;
        std::vector<Command> commands;
        std::vector<Entry> runs;
    };
    // A run reads {merged, first index, count, record}. Merged runs start at a position in the
    // merged buffer and carry record 0, as their indices hold the tags; unmerged ones keep the
    // command's own first index and record. In the alternating case 3 indices land at 0, the next
    // two small draws join as 4 + 5 = 9 at 3, and the last 6 start at 12, since unmerged draws
    // take no room.
    const std::vector<Case> cases = {
        {"6144 indices are merged", 0, {Small(6144, 10, 3)}, {{1, 0, 6144, 0}}},
        {"6145 indices stay in the meshes' buffer", 0, {Small(6145, 10, 3)}, {{0, 10, 6145, 3}}},
        {"kind 3 keeps the limit",
         3,
         {Small(6145, 0, 1), Small(6144, 1, 2)},
         {{0, 0, 6145, 1}, {1, 0, 6144, 0}}},
        {"kinds 4 to 9 merge any size",
         4,
         {Small(20000, 0, 1), Small(7, 9, 2)},
         {{1, 0, 20007, 0}}},
        {"kind 9 too", 9, {Small(6145, 0, 1)}, {{1, 0, 6145, 0}}},
        {"merged and unmerged alternate",
         2,
         {Small(3, 0, 1), Small(7000, 5, 2), Small(4, 9, 3), Small(5, 11, 4), Small(8000, 2, 5),
          Small(6, 1, 6)},
         {{1, 0, 3, 0}, {0, 5, 7000, 2}, {1, 3, 9, 0}, {0, 2, 8000, 5}, {1, 12, 6, 0}}},
        {"no indices or no instances draw nothing",
         1,
         {Small(0, 0, 1), Command{5, 0, 0, 0, 2}, Small(3, 4, 3)},
         {{1, 0, 3, 0}}},
    };
    for (const Case& c : cases) {
        // All other kinds stay empty, so the kind under test starts at merged position 0.
        std::vector<std::vector<Command>> kinds(10);
        kinds[c.kind] = c.commands;
        SetWorld(kinds);
        Update();
        EXPECT_EQ(Runs(c.kind), c.runs) << c.what;
        // Draws of the kind reach every index of its commands with the command's record.
        const auto reached =
            Reached([&](vk::CommandBuffer cmd) { MergedDraws::Draw(cmd, c.kind, Slot); });
        EXPECT_EQ(reached, Expected(c.commands)) << c.what;
        // One bind for each change of buffer, one draw per entry.
        const auto recorded = MergedDrawsDetail::TakeRecorded();
        // Merged and unmerged runs alternate in these cases, so every run needs its own bind.
        // Taking the counts here also resets them for the next case.
        EXPECT_EQ(recorded.binds, c.runs.size()) << c.what;
        EXPECT_EQ(recorded.draws, c.runs.size()) << c.what;
    }
}

TEST_F(MergedDrawsTest, EachGroupTakesItsCommandsAfterTheGroupsBeforeIt) {
    SetWorld({{Small(3, 0, 1), Small(3, 3, 2)},
              {},
              {},
              {},
              {Small(3, 6, 3)},
              {},
              {Small(3, 9, 4), Small(6145, 12, 5), Small(3, 15, 6)}});
    // Cascade 0 fills groups 10 and 11, cascade 2 groups 20 and 21; cascade 1 has no casters.
    SetCasters(0, {{Small(3, 20, 7)}, {Small(6145, 0, 8)}});
    SetCasters(2, {{}, {}, {Small(4, 30, 9)}, {Small(5, 40, 10)}});
    Update();
    // Merged positions run on through the groups in order.
    EXPECT_EQ(Runs(0), (std::vector<Entry>{{1, 0, 6, 0}}));
    EXPECT_TRUE(Runs(1).empty());
    EXPECT_EQ(Runs(4), (std::vector<Entry>{{1, 6, 3, 0}}));
    // Kind 6 merges its large draw too: 3 + 6145 + 3 = 6151 indices from position 9, so the next
    // group starts at 6160.
    EXPECT_EQ(Runs(6), (std::vector<Entry>{{1, 9, 6151, 0}}));
    EXPECT_EQ(Runs(10), (std::vector<Entry>{{1, 6160, 3, 0}}));
    // Casters of this kind keep the 6144 limit. The draw stays in the meshes' buffer and takes no
    // merged positions, so group 20 follows group 10 directly at 6163.
    EXPECT_EQ(Runs(11), (std::vector<Entry>{{0, 0, 6145, 8}}));
    EXPECT_EQ(Runs(20), (std::vector<Entry>{{1, 6163, 4, 0}}));
    EXPECT_EQ(Runs(21), (std::vector<Entry>{{1, 6167, 5, 0}}));
    // One dispatch covers the small draws of all groups together.
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, 1u);

    // A kind above 9 draws the first caster list; DrawShadow reaches each cascade's kinds.
    const auto first_caster = Expected({Small(3, 20, 7)});
    EXPECT_EQ(Reached([](vk::CommandBuffer cmd) { MergedDraws::Draw(cmd, 10, Slot); }),
              first_caster);
    EXPECT_EQ(Reached([](vk::CommandBuffer cmd) { MergedDraws::Draw(cmd, 200, Slot); }),
              first_caster);
    EXPECT_EQ(Reached([](vk::CommandBuffer cmd) { MergedDraws::DrawShadow(cmd, 0, 1, Slot); }),
              Expected({Small(6145, 0, 8)}));
    EXPECT_EQ(Reached([](vk::CommandBuffer cmd) { MergedDraws::DrawShadow(cmd, 2, 3, Slot); }),
              Expected({Small(5, 40, 10)}));
    EXPECT_TRUE(
        Reached([](vk::CommandBuffer cmd) { MergedDraws::DrawShadow(cmd, 1, 0, Slot); }).empty());
    // Another slot keeps its own lists.
    EXPECT_TRUE(Runs(0, 2).empty());
}

TEST_F(MergedDrawsTest, MergedIndicesAreTheMeshIndicesTaggedWithTheirRecord) {
    // Odd and even first indices; tails of 0 to 3 indices; draws longer than one pass of the
    // 64 invocations.
    const std::vector<Command> commands = {
        Small(1, 0, 1),      Small(2, 1, 2),      Small(3, 2, 3),       Small(4, 3, 4),
        Small(5, 4, 5),      Small(6, 7, 6),      Small(7, 10, 7),      Small(8, 13, 8),
        Small(257, 101, 9),  Small(258, 200, 10), Small(1027, 333, 11), Small(6144, 1000, 65535),
        Small(30001, 17, 12)};
    std::vector<std::vector<Command>> kinds(10);
    // The last command is over the 6144 limit of kind 0, so it goes to kind 5, which merges any
    // size. Kind 5 comes later, so the merged order is still the order of `commands`.
    kinds[0].assign(commands.begin(), commands.end() - 1);
    kinds[5] = {commands.back()};
    SetWorld(kinds);
    Update();
    std::uint64_t total = 0;
    for (const Command& c : commands) {
        total += c.index_count;
    }
    // Read from the buffer rather than through Reached, because record 65535 doesn't fit the
    // probe's 32 records.
    const auto merged = ReadMerged(total);
    std::uint64_t at = 0;
    for (const Command& c : commands) {
        for (std::uint32_t i = 0; i < c.index_count; ++i, ++at) {
            ASSERT_EQ(merged[at], MeshIndex(c.first_index + i) | (c.first_instance << 16))
                << "first " << c.first_index << " count " << c.index_count << " index " << i;
        }
    }
}

TEST_F(MergedDrawsTest, SeventyThousandSmallDrawsMergeInDispatchesTheDeviceAllows) {
    // Twice 35000 is exactly the 70000 commands below.
    room[0] = 35000;
    std::vector<std::vector<Command>> kinds(10);
    for (std::uint32_t i = 0; i < 70000; ++i) {
        // First indices stay below 60000, so all three indices lie inside the mesh buffer. Records
        // repeat every 31 draws, so neighbouring draws have different tags.
        kinds[4].push_back(Small(3, (i * 5) % 60000, i % 31));
    }
    SetWorld(kinds);
    Update();
    const auto limit =
        device().gpu.getProperties(device().dispatch).limits.maxComputeWorkGroupCount[0];
    // Rounded up, with one work group for each of these small draws. A device limit of 65535
    // groups gives 2 dispatches.
    const std::uint32_t dispatches = (70000 + limit - 1) / limit;
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, dispatches);
    EXPECT_EQ(Runs(4), (std::vector<Entry>{{1, 0, 210000, 0}}));
    const auto merged = ReadMerged(210000);
    for (std::uint32_t i = 0; i < 70000; ++i) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            ASSERT_EQ(merged[3 * i + k], MeshIndex((i * 5) % 60000 + k) | ((i % 31) << 16))
                << "draw " << i;
        }
    }
}

TEST_F(MergedDrawsTest, RecordsBeyondSixteenBitsAreLeftOutCountedAndToldOnce) {
    // 65535 is the largest record that fits the upper 16 bits. Records 65536, 70000 and 0xFFFFFFFF
    // are left out, and the 7000-index draw shows that this holds for unmerged draws as well.
    SetWorld({{Small(3, 0, 65535), Small(3, 3, 65536), Small(7000, 0, 65535), Small(7000, 0, 70000),
               Small(3, 9, 0xFFFFFFFF)}});
    // The counter runs on from whatever was counted before, so only differences are compared.
    const std::uint64_t before = MergedDrawsDetail::LeftOut();
    Update();
    EXPECT_EQ(MergedDrawsDetail::LeftOut() - before, 3u);
    EXPECT_EQ(Runs(0), (std::vector<Entry>{{1, 0, 3, 0}, {0, 0, 7000, 65535}}));
    EXPECT_EQ(ReadMerged(3),
              (std::vector<std::uint32_t>{MeshIndex(0) | 0xFFFF0000u, MeshIndex(1) | 0xFFFF0000u,
                                          MeshIndex(2) | 0xFFFF0000u}));
    // The second frame counts its three commands again but must not log the line again.
    Update();
    EXPECT_EQ(MergedDrawsDetail::LeftOut() - before, 6u);
    const std::string logged = Logged();
    const std::string line = "name a draw record above 65535";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    // Searching on from one past the first hit proves that the line appears once only.
    EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;
    EXPECT_NE(LoggedLine(line).find("Warning"), std::string::npos) << LoggedLine(line);
}

TEST_F(MergedDrawsTest, AFrameWithoutMergesRecordsNoDispatchAndKeepsTheBuffers) {
    SetWorld({{Small(30, 0, 1)}});
    Update();
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, 1u);
    const vk::Buffer buffer = MergedDrawsDetail::MergedIndices(Slot);
    ASSERT_TRUE(buffer);
    // Kept to show that the later frames without merges leave the contents alone, not just the
    // buffer handle.
    const auto merged = ReadMerged(30);

    // Only large draws, then nothing at all.
    SetWorld({{Small(7000, 0, 1)}});
    Update();
    EXPECT_EQ(Runs(0), (std::vector<Entry>{{0, 0, 7000, 1}}));
    SetWorld({});
    Update();
    EXPECT_TRUE(Runs(0).empty());
    // Covers both updates since the counts were last taken.
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, 0u);
    EXPECT_EQ(MergedDrawsDetail::MergedIndices(Slot), buffer);
    EXPECT_EQ(ReadMerged(30), merged);
    // A slot that never merged has no buffer, and drawing its lists records nothing.
    EXPECT_FALSE(MergedDrawsDetail::MergedIndices(3));
    EXPECT_TRUE(Reached([](vk::CommandBuffer cmd) { MergedDraws::Draw(cmd, 0, 3); }).empty());
}

TEST_F(MergedDrawsTest, OutgrownBuffersWaitForTheirFrameAndStayWhenNoneCanBeMade) {
    // 64 KiB of indices first, then more.
    SetWorld({{}, {}, {}, {}, {Small(16384, 0, 1)}});
    Update();
    const vk::Buffer first = MergedDrawsDetail::MergedIndices(Slot);
    const std::size_t retired = MergedDrawsDetail::RetiredBuffers();
    SetWorld({{}, {}, {}, {}, {Small(16385, 0, 1)}});
    Update();
    const std::uint64_t grown_at = frame;
    EXPECT_NE(MergedDrawsDetail::MergedIndices(Slot), first);
    EXPECT_EQ(MergedDrawsDetail::RetiredBuffers(), retired + 1);
    // The frame that replaced it may still be drawing the slot's last frame; one later it is
    // freed.
    frame = grown_at - 1;
    // Update raises the number first, so the first call runs as frame grown_at and keeps the old
    // buffer, and the second as grown_at + 1 and frees it. Slot 2 shows that any slot's update
    // does the freeing, and the empty world keeps it from needing a buffer itself.
    SetWorld({});
    Update(2);
    EXPECT_EQ(MergedDrawsDetail::RetiredBuffers(), retired + 1);
    Update(2);
    EXPECT_EQ(MergedDrawsDetail::RetiredBuffers(), 0u);

    // No memory for a larger one: the frame keeps no runs, the old buffer stays and serves the
    // next frame that fits it.
    const vk::Buffer kept = MergedDrawsDetail::MergedIndices(Slot);
    // 60000 indices need 240000 bytes. That has to exceed the kept buffer, or no growth would be
    // tried and the forced failure would stay pending.
    SetWorld({{}, {}, {}, {}, {Small(60000, 0, 1)}});
    MergedDrawsDetail::FailNextGrowth();
    MergedDrawsDetail::TakeRecorded();
    Update();
    EXPECT_TRUE(Runs(4).empty());
    EXPECT_EQ(MergedDrawsDetail::MergedIndices(Slot), kept);
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, 0u);
    SetWorld({{}, {}, {}, {}, {Small(5, 8, 2)}});
    Update();
    EXPECT_EQ(MergedDrawsDetail::MergedIndices(Slot), kept);
    EXPECT_EQ(ReadMerged(5),
              (std::vector<std::uint32_t>{MeshIndex(8) | 0x20000u, MeshIndex(9) | 0x20000u,
                                          MeshIndex(10) | 0x20000u, MeshIndex(11) | 0x20000u,
                                          MeshIndex(12) | 0x20000u}));

    // A frame whose merged indices would not fit 32-bit positions in a 4 GiB buffer draws
    // nothing of its groups and asks for no buffer.
    SetWorld({{}, {}, {}, {}, {Small(1u << 30, 0, 1)}});
    MergedDrawsDetail::TakeRecorded();
    Update();
    EXPECT_TRUE(Runs(4).empty());
    EXPECT_EQ(MergedDrawsDetail::MergedIndices(Slot), kept);
    EXPECT_EQ(MergedDrawsDetail::TakeRecorded().dispatches, 0u);
}

TEST_F(MergedDrawsTest, CountsBeyondTheRoomOrTheSlotRecordNothingForTheirKind) {
    struct Case {
        const char* what;
        // Runs after valid lists are set and spoils one value of them.
        std::function<void()> claim;
        // The groups left empty.
        std::vector<std::uint32_t> empty;
    };
    // World kinds share 128 commands. Kind 7's claim of 127 after kind 0's 2 makes 129, so kinds 7
    // and 9 drop out while kind 0 stays. In 32 bits, 2 + 0xFFFFFFFF would wrap to 1 and seem to
    // fit. Cutting the list to 2 leaves just kind 0. For cascade 1, 1 + 32 = 33 is over its 32; a
    // list of 33 commands holds its first caster at 32 but not the one at 33.
    const std::vector<Case> cases = {
        {"world kinds over the room by one",
         [&] { header.world_list_lengths[7] = 2 * room[0] - 2 + 1; },
         {7, 9}},
        {"a world count that would wrap", [&] { header.world_list_lengths[5] = 0xFFFFFFFFu; }, {9}},
        {"world commands beyond the slot's lists", [&] { lists.draws.resize(2); }, {9}},
        {"a cascade's casters over its room by one",
         [&] { SetCasterCount(1, 2, 2 * room[1] - 1 + 1); },
         {16}},
        {"casters beyond the slot's lists", [&] { lists.casters.resize(2 * room[1] + 1); }, {16}},
    };
    for (const Case& c : cases) {
        // Two world draws in kind 0 and one in kind 9; one caster in kinds 0 and 2 of cascade 1.
        SetWorld(
            {{Small(3, 0, 1), Small(3, 3, 2)}, {}, {}, {}, {}, {}, {}, {}, {}, {Small(3, 6, 3)}});
        // Setting the lists anew for each case also undoes the previous claim.
        SetCasters(1, {{Small(3, 0, 4)}, {}, {Small(3, 0, 5)}});
        c.claim();
        Update();
        for (std::uint32_t group = 0; group < MergedDraws::GroupCount; ++group) {
            const bool emptied = std::find(c.empty.begin(), c.empty.end(), group) != c.empty.end();
            // Groups that were given commands: world kinds 0 and 9, and cascade 1's kinds 0 and 2
            // as 14 and 16. The others must be empty in every case.
            const bool had = group == 0 || group == 9 || group == 14 || group == 16;
            EXPECT_EQ(Runs(group).empty(), emptied || !had) << c.what << ", group " << group;
        }
    }
    const std::string logged = Logged();
    const std::string line = "more than its room holds";
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    // All five cases together log the line once.
    EXPECT_EQ(logged.find(line, logged.find(line) + 1), std::string::npos) << logged;

    // A slot past the ring has no lists to build or draw.
    SetWorld({{Small(3, 0, 1)}});
    MergedDrawsDetail::TakeRecorded();
    // SlotCount is one past the last valid slot.
    Update(SceneRing::SlotCount);
    EXPECT_TRUE(Runs(0, SceneRing::SlotCount).empty());
    EXPECT_TRUE(Reached([](vk::CommandBuffer cmd) {
                    MergedDraws::Draw(cmd, 0, SceneRing::SlotCount);
                }).empty());
    const auto recorded = MergedDrawsDetail::TakeRecorded();
    EXPECT_EQ(recorded.dispatches + recorded.draws, 0u);
}

} // namespace

} // namespace MergedDrawsFile
