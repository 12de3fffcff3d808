/*
 * Sorts a frame's indexed draw commands into run lists per group, has a compute shader gather the
 * small draws' indices into one buffer, and replays the lists as draw calls. Start comes first,
 * because it supplies the device, the memory and the merge pipeline. Update then rebuilds one
 * slot's lists and records the merge, and Draw and DrawShadow read the lists of that slot
 * afterwards. The slots share one State with the buffers that wait to be freed. When Update cannot
 * complete a merge it leaves the slot's lists empty, so no draw reaches indices that were not
 * written.
 */
#include "graphics/orvane/passes/merged_draws.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer_thread.h"
#include "shaders/merged_draws_comp.h"

namespace Orvane::MergedDraws {

using MergedDrawsDetail::Run;
using Command = SceneRing::DrawIndexedCommand;

namespace {

constexpr std::uint32_t WorldKinds = 10;
constexpr std::uint32_t Cascades = 3;
constexpr std::uint32_t CasterKinds = 4;
// Byte offset in the header of the first of twelve 32-bit caster counts, four per cascade. Cascade
// 1, kind 1 is list 5 and is read at 408 + 20 = 428.
constexpr std::size_t CasterCounts = 408;
// The tag keeps 16 bits of the record number.
constexpr std::uint32_t RecordLimit = 1u << 16;
constexpr std::uint64_t SmallestBuffer = 65536;
// Merged positions are 32-bit and each takes 4 bytes.
constexpr std::uint64_t MostMergedIndices = 1ull << 30;

// What the merge shader reads for one merged draw.
struct MergedDraw {
    std::uint32_t first_index;
    std::uint32_t index_count;
    // Position in the merged index buffer where this draw's indices go, counted in indices, not
    // bytes. In Run the field of the same name is a flag.
    std::uint32_t merged;
    std::uint32_t record;
};
// Update writes each record as two 64-bit words and RecordMerge offsets the address by this size,
// so a changed layout has to be carried into both and into the shader.
static_assert(sizeof(MergedDraw) == 16);

struct PushBlock {
    std::uint64_t mesh_indices;
    std::uint64_t draws;
    std::uint64_t merged;
};
static_assert(sizeof(PushBlock) == 24);

using Retired = RetiredAt<Buffer>;

struct Slot {
    Buffer draws;
    Buffer indices;
    std::array<std::vector<Run>, GroupCount> runs;
};

// One group's commands as the header places them in the slot's lists.
struct Group {
    const Command* commands = nullptr;
    std::uint64_t count = 0;
    std::uint32_t limit = 0;
};

struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    Pipeline pipeline;
    std::uint32_t most_workgroups = 65535;
    std::array<Slot, SceneRing::SlotCount> slots;
    std::vector<Retired> retired;
    std::uint64_t left_out = 0;
    bool left_out_logged = false;
    bool bad_count_logged = false;
    bool too_many_logged = false;
    bool fail_next_growth = false;
    MergedDrawsDetail::Recorded recorded;
};

constexpr auto& TheState = PassStateOf<State>;

void WarnBadCount(State& state, fmt::format_string<std::uint64_t, std::uint32_t> line,
                  std::uint32_t list, std::uint64_t count) {
    // World and caster lists share this flag, so the first bad count of either sort silences the
    // rest until Start clears it.
    if (!state.bad_count_logged) {
        state.bad_count_logged = true;
        LOG_WARNING(Render_Vulkan, fmt::runtime(line), count, list);
    }
}

// The 22 groups' commands. A count that would reach past the packet's room or past what the
// slot's lists hold leaves its group empty: the commands after it are not where the header says.
std::array<Group, GroupCount> Groups(State& state, const Scene::Header& header,
                                     const Scene::Room& room, const SceneRing::Lists& lists) {
    std::array<Group, GroupCount> groups{};
    // A room[0] of 100 allows 200 world commands. Taking the smaller of that and the list's real
    // length keeps the pointers below inside the list even when the two disagree.
    const std::uint64_t world_room =
        std::min<std::uint64_t>(2 * std::uint64_t{room[0]}, lists.draws.size());
    std::uint64_t at = 0;
    for (std::uint32_t kind = 0; kind < WorldKinds; ++kind) {
        const std::uint64_t count = header.world_list_lengths[kind];
        if (at + count <= world_room) {
            groups[kind] = {lists.draws.data() + at, count, kind < 4 ? IndexLimit : ~0u};
        } else if (count != 0) {
            WarnBadCount(state,
                         "Orvane: the packet claims {} world commands of list {}, more than its "
                         "room holds; that list is not drawn (said once)",
                         kind, count);
        }
        // Advances past a list that did not fit too, so every later list with commands fails the
        // same test. With room for 200 and counts of 150, 100 and 10, the first is kept and the
        // third is refused at 250 + 10.
        at += count;
    }
    const std::uint64_t cascade_room = 2 * std::uint64_t{room[1]};
    for (std::uint32_t cascade = 0; cascade < Cascades; ++cascade) {
        // Each cascade has a fixed stretch of its own, so a bad count in one does not move the
        // start of the next. With room[1] = 50 they start at 0, 100 and 200, and the four kinds
        // lie back to back inside.
        const std::uint64_t first = cascade * cascade_room;
        const std::uint64_t end =
            std::min<std::uint64_t>(first + cascade_room, lists.casters.size());
        std::uint64_t used = 0;
        for (std::uint32_t kind = 0; kind < CasterKinds; ++kind) {
            const std::uint32_t list = CasterKinds * cascade + kind;
            const std::uint64_t count =
                Renderer::HeaderValue<std::uint32_t>(header, CasterCounts + 4 * list);
            if (first + used + count <= end) {
                groups[WorldKinds + list] = {lists.casters.data() + first + used, count,
                                             IndexLimit};
            } else if (count != 0) {
                WarnBadCount(state,
                             "Orvane: the packet claims {} caster commands of list {}, more than "
                             "its room holds; that list is not drawn (said once)",
                             list, count);
            }
            used += count;
        }
    }
    return groups;
}

void Retire(State& state, Buffer& buffer, std::uint64_t frame) {
    if (buffer.buffer) {
        state.retired.push_back({buffer, frame});
    }
    buffer = {};
}

// Frees what the newest finished frame (frame - 2) no longer needs: a buffer replaced in frame
// r was last used by r - 1 at the latest.
void FreeRetired(State& state, std::uint64_t frame) {
    std::erase_if(state.retired, [&](Retired& old) {
        // A buffer retired in frame 10 stays through the call for frame 10 and is freed from frame
        // 11 on, when frame 9 has finished. Adding on the left avoids subtracting from an unsigned
        // frame number.
        if (old.frame + 1 > frame) {
            return false;
        }
        state.memory->Destroy(old.buffer);
        return true;
    });
}

std::uint64_t GrownSize(std::uint64_t old, std::uint64_t need) {
    // At least doubles, so that growth stays rare. From nothing, a need of 100000 bytes starts at
    // 65536 and ends at 131072.
    std::uint64_t size = std::max(SmallestBuffer, 2 * old);
    while (size < need) {
        size *= 2;
    }
    return size;
}

// Makes the slot's buffers at least this large; the old ones stay when new ones cannot be made.
bool Hold(State& state, Slot& slot, std::uint64_t draw_bytes, std::uint64_t index_bytes,
          std::uint64_t frame) {
    // A need of 0 never asks for growth; Update uses that to size one buffer without touching the
    // other.
    const bool grow_draws = slot.draws.size < draw_bytes;
    const bool grow_indices = slot.indices.size < index_bytes;
    if (!grow_draws && !grow_indices) {
        return true;
    }
    if (std::exchange(state.fail_next_growth, false)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for the merged draws");
        return false;
    }
    // Both new buffers are made before either old one is given up, so a failure halfway leaves the
    // slot as it was.
    Buffer draws;
    Buffer indices;
    if (grow_draws) {
        draws =
            state.memory->CreateBuffer(GrownSize(slot.draws.size, draw_bytes),
                                       vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        if (!draws.buffer || draws.mapped == nullptr) {
            state.memory->Destroy(draws);
            return false;
        }
    }
    if (grow_indices) {
        indices = state.memory->CreateBuffer(GrownSize(slot.indices.size, index_bytes),
                                             vk::BufferUsageFlagBits::eStorageBuffer |
                                                 vk::BufferUsageFlagBits::eIndexBuffer |
                                                 vk::BufferUsageFlagBits::eTransferSrc,
                                             Placement::DeviceLocal);
        if (!indices.buffer) {
            state.memory->Destroy(draws);
            return false;
        }
    }
    // Nothing is copied over: Update sizes this buffer before it writes the records, and the merge
    // rewrites all the indices it draws from.
    if (grow_draws) {
        Retire(state, slot.draws, frame);
        slot.draws = draws;
    }
    if (grow_indices) {
        Retire(state, slot.indices, frame);
        slot.indices = indices;
    }
    return true;
}

void ClearRuns(Slot& slot) {
    for (auto& runs : slot.runs) {
        runs.clear();
    }
}

void RecordMerge(State& state, vk::CommandBuffer cmd, const Slot& slot, std::uint64_t merged) {
    const auto& d = state.device->dispatch;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    // Earlier frames' draws of this slot read the indices about to be rewritten.
    MemoryBarrier(*state.device, cmd, S::eIndexInput, A::eIndexRead, S::eComputeShader,
                  A::eShaderStorageWrite);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, state.pipeline.pipeline, d);
    // One workgroup per merged draw, in dispatches no wider than the device allows.
    for (std::uint64_t base = 0; base < merged; base += state.most_workgroups) {
        // Workgroup numbers start at 0 in each dispatch, so the record address moves forward
        // instead. With a limit of 65535, 100000 draws take two dispatches, of 65535 and 34465
        // groups, the second reading 1048560 bytes further on.
        const PushBlock block{Meshes::IndexAddress(),
                              slot.draws.address + base * sizeof(MergedDraw), slot.indices.address};
        cmd.pushConstants(state.pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0,
                          sizeof(block), &block, d);
        cmd.dispatch(static_cast<std::uint32_t>(
                         std::min<std::uint64_t>(state.most_workgroups, merged - base)),
                     1, 1, d);
        ++state.recorded.dispatches;
    }
    MemoryBarrier(*state.device, cmd, S::eComputeShader, A::eShaderStorageWrite, S::eIndexInput,
                  A::eIndexRead);
}

void DrawList(vk::CommandBuffer cmd, std::uint32_t group, std::uint32_t slot_index) {
    State& state = TheState();
    if (slot_index >= SceneRing::SlotCount || state.device == nullptr) {
        return;
    }
    const Slot& slot = state.slots[slot_index];
    const std::vector<Run>& runs = slot.runs[group];
    const auto& d = state.device->dispatch;
    // No run has this value, so the first run always binds an index buffer. After that a bind is
    // recorded only where merged and unmerged runs meet.
    int bound = -1;
    for (const Run& run : runs) {
        if (bound != run.merged) {
            bound = run.merged;
            if (run.merged != 0) {
                cmd.bindIndexBuffer(slot.indices.buffer, 0, vk::IndexType::eUint32, d);
            } else {
                cmd.bindIndexBuffer(Meshes::IndexBuffer(), 0, vk::IndexType::eUint16, d);
            }
            ++state.recorded.binds;
        }
        // Merged indices already carry the tag and need no offset. For an unmerged draw with
        // record 3 the offset is 196608, so mesh index 5 becomes vertex 196613. Update has left
        // out records of 65536 and above, whose upper bits the shift would lose.
        const auto vertex_offset =
            run.merged != 0 ? 0 : static_cast<std::int32_t>(run.record << 16);
        cmd.drawIndexed(run.index_count, 1, run.first_index, vertex_offset, 0, d);
        ++state.recorded.draws;
    }
}

} // namespace

bool Start(const Device& device, Memory& memory) {
    State& state = TheState();
    if (state.device != nullptr) {
        Pipeline::Destroy(*state.device, state.pipeline);
    }
    if (state.memory == &memory) {
        for (Slot& slot : state.slots) {
            memory.Destroy(slot.draws);
            memory.Destroy(slot.indices);
        }
        for (Retired& old : state.retired) {
            memory.Destroy(old.buffer);
        }
    }
    for (Slot& slot : state.slots) {
        slot.draws = {};
        slot.indices = {};
        ClearRuns(slot);
    }
    state.retired.clear();
    // A run's messages are said once each.
    state.left_out_logged = false;
    state.bad_count_logged = false;
    state.too_many_logged = false;
    state.fail_next_growth = false;
    state.device = &device;
    state.memory = &memory;
    // The loop in RecordMerge advances by this number and would never end with 0, hence the lower
    // bound of 1.
    state.most_workgroups = std::max<std::uint32_t>(
        1, device.gpu.getProperties(device.dispatch).limits.maxComputeWorkGroupCount[0]);
    state.pipeline =
        CreateComputePipeline(device, Shaders::merged_draws_comp, sizeof(PushBlock), {}, nullptr);
    // Device and memory stay set after this failure; Update then finds no pipeline and leaves the
    // lists empty.
    if (!state.pipeline.pipeline) {
        LOG_ERROR(Render_Vulkan, "Orvane: the merged draws have no merge pipeline");
        return false;
    }
    return true;
}

void Update(vk::CommandBuffer cmd, const Scene::Header& header, const Scene::Room& room,
            const SceneRing::Lists& lists, std::uint32_t slot_index, std::uint64_t frame) {
    State& state = TheState();
    if (slot_index >= SceneRing::SlotCount || state.memory == nullptr) {
        return;
    }
    FreeRetired(state, frame);
    Slot& slot = state.slots[slot_index];
    // From here on, an early return leaves this slot with nothing to draw instead of an older
    // frame's runs.
    ClearRuns(slot);
    if (!state.pipeline.pipeline || Meshes::IndexAddress() == 0) {
        return;
    }
    const std::array<Group, GroupCount> groups = Groups(state, header, room, lists);

    // The merged-draw records are written while the commands are walked. When the buffer could
    // not take one for every command, the mergeable ones are counted first and it grows to hold
    // them; the merged index buffer, which only the GPU writes, grows after the walk.
    std::uint64_t commands = 0;
    for (const Group& group : groups) {
        commands += group.count;
    }
    if (slot.draws.size < commands * sizeof(MergedDraw)) {
        std::uint64_t mergeable = 0;
        for (const Group& group : groups) {
            const Command* const end = group.commands + group.count;
            for (const Command* command = group.commands; command != end; ++command) {
                // These tests must match those of the walk below. A draw counted here but skipped
                // there wastes room, while the reverse would write past the end of the buffer.
                const std::uint32_t n = command->index_count;
                mergeable += n != 0 && command->instance_count != 0 &&
                             command->first_instance < RecordLimit && n <= group.limit;
            }
        }
        if (mergeable != 0 && !Hold(state, slot, mergeable * sizeof(MergedDraw), 0, frame)) {
            return;
        }
    }

    auto* const first = reinterpret_cast<MergedDraw*>(slot.draws.mapped);
    MergedDraw* out = first;
    // Next free position in the merged index buffer, running on through all groups. It has 64 bits
    // so that an excessive total is caught after the walk instead of wrapping.
    std::uint64_t at = 0;
    std::uint64_t left_out = 0;
    // The order of commands within a group is kept. Index counts of 300, 600, 7000 and 900 in
    // group 0 give a merged run of 900 from position 0, the 7000 as a draw of its own, and a
    // merged run of 900 from position 900.
    for (std::uint32_t g = 0; g < GroupCount; ++g) {
        std::vector<Run>& runs = slot.runs[g];
        const std::uint32_t limit = groups[g].limit;
        // The merged run being extended began at `run_start`; none is open while it equals `at`.
        std::uint64_t run_start = at;
        const Command* const end = groups[g].commands + groups[g].count;
        for (const Command* command = groups[g].commands; command != end; ++command) {
            const std::uint32_t n = command->index_count;
            if (n == 0 || command->instance_count == 0) {
                // Takes no space in the merged buffer, so the run around it continues unbroken.
                continue;
            }
            if (command->first_instance >= RecordLimit) {
                ++left_out;
                continue;
            }
            if (n > limit) {
                // The open run is closed first, or the long draw would come before draws that
                // precede it.
                if (at != run_start) {
                    runs.push_back({1, static_cast<std::uint32_t>(run_start),
                                    static_cast<std::uint32_t>(at - run_start), 0});
                }
                run_start = at;
                runs.push_back({0, command->first_index, n, command->first_instance});
                continue;
            }
            // Two 64-bit stores rather than one assembled from four words.
            const std::uint64_t words[2] = {command->first_index | std::uint64_t{n} << 32,
                                            (at & 0xFFFFFFFFu) |
                                                std::uint64_t{command->first_instance} << 32};
            // A draw of 300 indices from mesh position 1200, placed at 900 with record 7, is
            // stored as 1200, 300, 900, 7. The mask on `at` keeps a total above 32 bits out of the
            // record's half.
            std::memcpy(out++, words, sizeof(words));
            at += n;
        }
        if (at != run_start) {
            runs.push_back({1, static_cast<std::uint32_t>(run_start),
                            static_cast<std::uint32_t>(at - run_start), 0});
        }
    }
    if (left_out != 0) {
        state.left_out += left_out;
        if (!std::exchange(state.left_out_logged, true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane: {} draws name a draw record above 65535 and are not drawn "
                        "(said once)",
                        left_out);
        }
    }
    const auto merged_draws = static_cast<std::uint64_t>(out - first);
    // Unmerged runs stay in the lists and can be drawn without any dispatch.
    if (merged_draws == 0) {
        return;
    }
    if (at >= MostMergedIndices) {
        if (!std::exchange(state.too_many_logged, true)) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane: {} merged indices in one frame are too many; the "
                      "frame's world is not drawn (said once)",
                      at);
        }
        // The unmerged draws go as well, so the frame shows none of these lists rather than a part
        // of them.
        ClearRuns(slot);
        return;
    }
    // The draw size is 0 because the records are already written: replacing that buffer now would
    // lose them.
    if (!Hold(state, slot, 0, at * 4, frame)) {
        ClearRuns(slot);
        return;
    }
    RecordMerge(state, cmd, slot, merged_draws);
}

void Draw(vk::CommandBuffer cmd, std::uint32_t kind, std::uint32_t slot) {
    DrawList(cmd, std::min(kind, WorldKinds), slot);
}

void DrawShadow(vk::CommandBuffer cmd, std::uint32_t cascade, std::uint32_t kind,
                std::uint32_t slot) {
    // Cascade 2, kind 3 is group 10 + 8 + 3 = 21, the last one. Larger values are ignored, since
    // they would land in another cascade's lists or past the end.
    if (cascade < Cascades && kind < CasterKinds) {
        DrawList(cmd, WorldKinds + CasterKinds * cascade + kind, slot);
    }
}

} // namespace Orvane::MergedDraws

namespace Orvane::MergedDrawsDetail {

std::span<const Run> Runs(std::uint32_t slot, std::uint32_t group) {
    auto& state = MergedDraws::TheState();
    if (slot >= SceneRing::SlotCount || group >= MergedDraws::GroupCount) {
        return {};
    }
    return state.slots[slot].runs[group];
}

vk::Buffer MergedIndices(std::uint32_t slot) {
    return slot < SceneRing::SlotCount ? MergedDraws::TheState().slots[slot].indices.buffer
                                       : vk::Buffer{};
}

Recorded TakeRecorded() {
    return std::exchange(MergedDraws::TheState().recorded, Recorded{});
}

std::uint64_t LeftOut() {
    return MergedDraws::TheState().left_out;
}

std::size_t RetiredBuffers() {
    return MergedDraws::TheState().retired.size();
}

void FailNextGrowth() {
    MergedDraws::TheState().fail_next_growth = true;
}

} // namespace Orvane::MergedDrawsDetail
