/*
 * Numbers draws and dispatches, has the GPU write the number into a buffer as it reaches and
 * finishes the call, and turns those marks back into a list of calls in Summary and Report.
 * WrapCommands puts wrappers into the dispatch table and must run before Start, which provides the
 * buffer. State wrappers note bindings per thread; draw wrappers go through RecordCall, the driver
 * and Finished in turn. Shader and pipeline wrappers gather the text and push constant pointers
 * that Describe and Dump look up. One mutex guards the numbered records, another the shader and
 * pipeline maps.
 */
#include "graphics/orvane/catcher/catcher_marks.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/ranges.h>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::Catcher::Marks {

// Picks Max over Lite. WrapCommands reads it to choose the wrappers and InfoOf to decide on
// reflection, so it has to be set before WrapCommands: turned on later, calls would be recorded
// from state that no wrapper had noted.
bool max_mode = false;

namespace {

// Marks go round in a ring of 4,096 words and records in one of 65,536. Call 70,000 uses mark word
// 70,000 % 4,096 = 368 and record 70,000 % 65,536 = 4,464.
constexpr std::uint32_t MarkWords = 4096;
// Two rings of 4-byte words, 32,768 bytes together: reached marks first, finished marks from byte
// 16,384 on. Offsets given to Mark are in bytes, those given to ReadMark in words.
constexpr std::uint64_t MarksBytes = 2 * MarkWords * 4;
constexpr std::uint32_t FinishedAt = MarkWords * 4;
// Also the age at which Newest drops a mark and the gap at which Report stops believing that calls
// are under way, because the record of an older number has been overwritten.
constexpr std::uint32_t RecordCount = 65536;
constexpr std::uint32_t PushBytes = 256;
// These three bound the report: up to 256 calls begun, up to 16 past them, and 24 dumped in
// detail, with one more for the first call not begun.
constexpr std::uint32_t ListedBeyond = 16;
constexpr std::uint32_t MostBegun = 256;
constexpr std::size_t MostDumps = 24;
constexpr std::uint32_t IndexTypeUint8 = 1000265000;

// What stood in the dispatch table before the wrappers, filled in by Wrap. A wrapper is put in the
// table only together with its entry here, so it calls that entry without a check. There is one
// set for the process, not one per device.
struct Kept {
    PFN_vkCmdBindPipeline bind = nullptr;
    PFN_vkCreateShaderModule create_module = nullptr;
    PFN_vkDestroyShaderModule destroy_module = nullptr;
    PFN_vkCreateGraphicsPipelines create_graphics = nullptr;
    PFN_vkCreateComputePipelines create_compute = nullptr;
    PFN_vkDestroyPipeline destroy_pipeline = nullptr;
    PFN_vkCmdDraw draw = nullptr;
    PFN_vkCmdDrawIndexed draw_indexed = nullptr;
    PFN_vkCmdDrawIndirect draw_indirect = nullptr;
    PFN_vkCmdDrawIndexedIndirect draw_indexed_indirect = nullptr;
    PFN_vkCmdDispatch dispatch = nullptr;
    PFN_vkCmdDispatchIndirect dispatch_indirect = nullptr;
    PFN_vkCmdPushConstants push_constants = nullptr;
    PFN_vkCmdBindIndexBuffer bind_index_buffer = nullptr;
    PFN_vkCmdBindDescriptorSets bind_descriptor_sets = nullptr;
    PFN_vkCmdSetViewport set_viewport = nullptr;
    PFN_vkCmdSetScissor set_scissor = nullptr;
    PFN_vkCmdBeginRendering begin_rendering = nullptr;
    PFN_vkCmdSetCullMode set_cull_mode = nullptr;
    PFN_vkCmdSetDepthBias set_depth_bias = nullptr;
};

// Summary holds marks_mutex while Describe takes shader_mutex, so code that holds shader_mutex
// must not go on to take marks_mutex. The records are empty until UseMarksBuffer sizes them and
// again after ResetMarks, and RecordCall treats empty as switched off.
struct MarksState {
    Kept kept;
    PFN_vkCmdWriteBufferMarkerAMD write_marker = nullptr;
    Buffer marks_buffer{};
    std::mutex marks_mutex;
    std::vector<CallRecord> records;
    // The number of the newest call. The first call gets 1, because a mark of 0 reads as no mark.
    std::uint32_t counter = 0;
    std::mutex shader_mutex;
    // The maps are keyed by handle value, and the destroy wrappers erase the entries, since a
    // driver may give the same value to a later object.
    std::unordered_map<std::uint64_t, ShaderInfo> shaders;
    std::unordered_map<std::uint64_t, std::string> pipeline_text;
    std::unordered_map<std::uint64_t, std::vector<PushPointer>> pipeline_pointers;
};

MarksState& M() {
    // Never destroyed: recording threads and the dying process read it to the end.
    static MarksState* state = new MarksState();
    return *state;
}

// The count beside the bytes is the end of the highest write so far, not the size of the latest
// one.
struct Area {
    std::array<std::uint8_t, PushBytes> push{};
    std::uint32_t pushed = 0;
    std::array<VkDescriptorSet, 4> sets{};
};

// Kept by thread, not by command buffer: a call is recorded with what the same thread set last,
// whichever command buffer that went to.
struct ThreadState {
    // Set by UseMarksBuffer in the thread that calls it; calls recorded in other threads get no
    // number and no marks.
    bool marks_on = false;
    VkPipeline graphics = VK_NULL_HANDLE;
    VkPipeline compute = VK_NULL_HANDLE;
    // Index 0 is for graphics and 1 for compute, as AreaOf and RecordCall pick them.
    Area areas[2];
    VkBuffer index_buffer = VK_NULL_HANDLE;
    std::uint64_t index_offset = 0;
    std::uint32_t index_type = 0;
    VkViewport viewport{};
    VkRect2D scissor{};
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint32_t colour_count = 0;
    bool depth = false;
    std::uint32_t cull = 0;
    std::array<float, 3> depth_bias{};
};

thread_local ThreadState t_state;

template <typename Handle>
std::uint64_t Key(Handle handle) {
    // The same 64-bit value serves as key of the maps, as the buffer in a record's arguments and
    // as what DeviceLost::FindBuffer is asked for.
    return reinterpret_cast<std::uint64_t>(handle);
}

bool IsCompute(std::uint8_t kind) {
    return kind == KindDispatch || kind == KindDispatchIndirect;
}

Area& AreaOf(VkPipelineBindPoint point) {
    return t_state.areas[point == VK_PIPELINE_BIND_POINT_COMPUTE ? 1 : 0];
}

// Counts in 32-bit words from the start of the mapping, which must exist; Summary and Report test
// for it first.
std::uint32_t ReadMark(const MarksState& m, std::uint32_t word) {
    // The GPU may be writing: each word is read whole.
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(m.marks_buffer.mapped) + word,
                           __ATOMIC_RELAXED);
}

// The newest of 4,096 marks: the one fewest calls behind the counter, marks 65,536 or more
// calls old ignored; 0 when none.
std::uint32_t Newest(const MarksState& m, std::uint32_t first_word) {
    std::uint32_t best = 0;
    // Starting at the limit lets one comparison both find the youngest mark and drop those that
    // are too old.
    std::uint32_t best_age = RecordCount;
    for (std::uint32_t i = 0; i < MarkWords; ++i) {
        const std::uint32_t w = ReadMark(m, first_word + i);
        // Unsigned subtraction carries over the wrap: with the counter at 5, mark 4,294,967,290
        // has age 11. A mark ahead of the counter comes out hugely old and is passed over.
        const std::uint32_t age = m.counter - w;
        if (w != 0 && age < best_age) {
            best = w;
            best_age = age;
        }
    }
    return best;
}

// The pointer leads into the ring, so the caller holds marks_mutex while using it, or copies the
// record before letting go.
const CallRecord* KeptRecord(const MarksState& m, std::uint32_t number) {
    if (m.records.empty() || number == 0) {
        return nullptr;
    }
    const CallRecord& record = m.records[number % RecordCount];
    // Numbers 65,536 apart share a slot: asking for call 10 once call 65,546 is recorded finds the
    // later number there and gives null.
    return record.number == number ? &record : nullptr;
}

// Calls the marker function unchecked. That holds because callers come here with a nonzero number,
// which RecordCall gives out only after seeing the function present.
void Mark(VkCommandBuffer cmd, VkPipelineStageFlagBits stage, std::uint32_t at, std::uint32_t n) {
    const MarksState& m = M();
    m.write_marker(cmd, stage, static_cast<VkBuffer>(m.marks_buffer.buffer), at, n);
}

void Finished(VkCommandBuffer cmd, std::uint32_t n) {
    // Zero is RecordCall's answer for a call it did not number, and then no reached mark was
    // written either.
    if (n != 0) {
        // For call 70,000 this is byte 16,384 + 4 * 368 = 17,856. The bottom of the pipe holds the
        // write back until the commands before it have completed.
        Mark(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, FinishedAt + 4 * (n % MarkWords), n);
    }
}

ShaderInfo InfoOf(const std::uint32_t* code, std::size_t bytes) {
    ShaderInfo info;
    // SPIR-V consists of 4-byte words, so a stray tail is cut off: 1,030 bytes become 1,028, or
    // 257 words.
    const std::size_t whole = bytes / 4 * 4;
    info.hash = ShaderCodeHash(code, whole);
    info.words = whole / 4;
    if (max_mode) {
        info.pointers = ReflectPushPointers(code, whole);
    }
    return info;
}

const char* StageName(VkShaderStageFlagBits stage) {
    switch (stage) {
    case VK_SHADER_STAGE_VERTEX_BIT:
        return "vertex";
    case VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT:
        return "tessellation control";
    case VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT:
        return "tessellation evaluation";
    case VK_SHADER_STAGE_GEOMETRY_BIT:
        return "geometry";
    case VK_SHADER_STAGE_FRAGMENT_BIT:
        return "fragment";
    case VK_SHADER_STAGE_COMPUTE_BIT:
        return "compute";
    default:
        return "stage";
    }
}

// Goes by the handles and not by the result of the creation, since a batch that failed in part
// still holds finished pipelines, with null in the other places.
void NotePipelines(const VkPipeline* pipelines, std::uint32_t count, const auto& stages_of) {
    if (pipelines == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pipelines[i] == VK_NULL_HANDLE) {
            continue;
        }
        const auto [stages, stage_count] = stages_of(i);
        std::vector<PushPointer> pointers;
        // DescribeStages locks shader_mutex itself, so it must run before the lock below; the
        // mutex is not recursive. It also has to run now, because the modules may be destroyed
        // once the pipeline is made.
        std::string text = DescribeStages(stages, stage_count, pointers);
        MarksState& m = M();
        std::scoped_lock lock{m.shader_mutex};
        m.pipeline_text[Key(pipelines[i])] = std::move(text);
        m.pipeline_pointers[Key(pipelines[i])] = std::move(pointers);
    }
}

// The wrappers.

VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                        VkPipeline pipeline) {
    M().kept.bind(cmd, point, pipeline);
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        t_state.graphics = pipeline;
    } else if (point == VK_PIPELINE_BIND_POINT_COMPUTE) {
        t_state.compute = pipeline;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateShaderModule(VkDevice device,
                                                  const VkShaderModuleCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkShaderModule* module) {
    MarksState& m = M();
    const VkResult result = m.kept.create_module(device, info, allocator, module);
    // A failed creation leaves no entry. Null stays out of the map too, so DescribeStages finds
    // nothing for a stage without a module and goes on to its chain.
    if (result != VK_SUCCESS || info == nullptr || module == nullptr || *module == VK_NULL_HANDLE) {
        return result;
    }
    // Hashing and reflecting come before the lock, which then covers just the insertion.
    ShaderInfo shader = InfoOf(info->pCode, info->codeSize);
    std::scoped_lock lock{m.shader_mutex};
    m.shaders[Key(*module)] = std::move(shader);
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyShaderModule(VkDevice device, VkShaderModule module,
                                               const VkAllocationCallbacks* allocator) {
    MarksState& m = M();
    {
        // Erased before the driver destroys the module: afterwards another thread could be given
        // the same handle value, and a late erase would remove its new entry.
        std::scoped_lock lock{m.shader_mutex};
        m.shaders.erase(Key(module));
    }
    m.kept.destroy_module(device, module, allocator);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateGraphicsPipelines(VkDevice device, VkPipelineCache cache,
                                                       std::uint32_t count,
                                                       const VkGraphicsPipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkPipeline* pipelines) {
    const VkResult result =
        M().kept.create_graphics(device, cache, count, infos, allocator, pipelines);
    NotePipelines(pipelines, count, [infos](std::uint32_t i) {
        return std::pair{infos[i].pStages, infos[i].stageCount};
    });
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateComputePipelines(VkDevice device, VkPipelineCache cache,
                                                      std::uint32_t count,
                                                      const VkComputePipelineCreateInfo* infos,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkPipeline* pipelines) {
    const VkResult result =
        M().kept.create_compute(device, cache, count, infos, allocator, pipelines);
    // A compute pipeline holds its one stage by value, so its address and a count of 1 stand in
    // for the array a graphics pipeline has.
    NotePipelines(pipelines, count, [infos](std::uint32_t i) {
        return std::pair{&infos[i].stage, 1u};
    });
    return result;
}

VKAPI_ATTR void VKAPI_CALL DestroyPipelineMarks(VkDevice device, VkPipeline pipeline,
                                                const VkAllocationCallbacks* allocator) {
    MarksState& m = M();
    {
        // Same order as for modules. Records outlive the pipeline, so Describe says "no pipeline"
        // for a call whose pipeline was destroyed before the report.
        std::scoped_lock lock{m.shader_mutex};
        m.pipeline_text.erase(Key(pipeline));
        m.pipeline_pointers.erase(Key(pipeline));
    }
    m.kept.destroy_pipeline(device, pipeline, allocator);
}

VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer cmd, std::uint32_t vertices,
                                std::uint32_t instances, std::uint32_t first_vertex,
                                std::uint32_t first_instance) {
    // Direct draws store count, instances, first, vertex offset and first instance; CommandText
    // and Dump read them by position. RecordCall must come before the draw and Finished after it,
    // so that the two marks enclose the call in the command buffer.
    const std::uint32_t n =
        RecordCall(cmd, KindDraw, 0, 0, {vertices, instances, first_vertex, 0, first_instance});
    M().kept.draw(cmd, vertices, instances, first_vertex, first_instance);
    Finished(cmd, n);
}

VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer cmd, std::uint32_t indices,
                                       std::uint32_t instances, std::uint32_t first_index,
                                       std::int32_t vertex_offset, std::uint32_t first_instance) {
    // The vertex offset is widened with its sign, so -1 is stored as 0xffffffffffffffff.
    const std::uint32_t n = RecordCall(
        cmd, KindDrawIndexed, 0, 0,
        {indices, instances, first_index,
         static_cast<std::uint64_t>(static_cast<std::int64_t>(vertex_offset)), first_instance});
    M().kept.draw_indexed(cmd, indices, instances, first_index, vertex_offset, first_instance);
    Finished(cmd, n);
}

template <typename Entry>
void Indirect(std::uint8_t kind, Entry entry, VkCommandBuffer cmd, VkBuffer buffer,
              VkDeviceSize offset, std::uint32_t count, std::uint32_t stride) {
    // Without marks a split would tell nothing, so the multi-draw then goes to the driver whole.
    // Counts of 0 and 1 also take the path below, where a multi_count of 0 tells CommandText that
    // the record stands for the whole call.
    if (max_mode && count > 1 && t_state.marks_on) {
        // Each draw apart, so that the marks tell which of them the GPU was in.
        for (std::uint32_t i = 0; i < count; ++i) {
            // With offset 256 and stride 20, draws 0, 1 and 2 read from 256, 276 and 296. Widening
            // before the multiplication keeps a large product from wrapping at 32 bits.
            const VkDeviceSize at = offset + static_cast<VkDeviceSize>(i) * stride;
            const std::uint32_t n =
                RecordCall(cmd, kind, i, count, {Key(buffer), at, 1, stride, 0});
            entry(cmd, buffer, at, 1, stride);
            Finished(cmd, n);
        }
        return;
    }
    // Indirect draws store buffer, offset, count and stride, and 0 where direct draws have their
    // first instance.
    const std::uint32_t n = RecordCall(cmd, kind, 0, 0, {Key(buffer), offset, count, stride, 0});
    entry(cmd, buffer, offset, count, stride);
    Finished(cmd, n);
}

VKAPI_ATTR void VKAPI_CALL DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset,
                                        std::uint32_t count, std::uint32_t stride) {
    Indirect(KindDrawIndirect, M().kept.draw_indirect, cmd, buffer, offset, count, stride);
}

VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer,
                                               VkDeviceSize offset, std::uint32_t count,
                                               std::uint32_t stride) {
    Indirect(KindDrawIndexedIndirect, M().kept.draw_indexed_indirect, cmd, buffer, offset, count,
             stride);
}

VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer cmd, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t z) {
    const std::uint32_t n = RecordCall(cmd, KindDispatch, 0, 0, {x, y, z, 0, 0});
    M().kept.dispatch(cmd, x, y, z);
    Finished(cmd, n);
}

VKAPI_ATTR void VKAPI_CALL DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer,
                                            VkDeviceSize offset) {
    const std::uint32_t n =
        RecordCall(cmd, KindDispatchIndirect, 0, 0, {Key(buffer), offset, 0, 0, 0});
    M().kept.dispatch_indirect(cmd, buffer, offset);
    Finished(cmd, n);
}

VKAPI_ATTR void VKAPI_CALL PushConstants(VkCommandBuffer cmd, VkPipelineLayout layout,
                                         VkShaderStageFlags stages, std::uint32_t offset,
                                         std::uint32_t size, const void* values) {
    M().kept.push_constants(cmd, layout, stages, offset, size, values);
    if (offset >= PushBytes || values == nullptr) {
        return;
    }
    // Push constants name stages and not a bind point, so the compute bit decides the area.
    Area& area = t_state.areas[(stages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 ? 1 : 0];
    // A write of 32 bytes at 240 keeps 16 of them and raises the end to 256. The end thus stays
    // within the array, which the copy in RecordCall relies on.
    const std::uint32_t copied = std::min(PushBytes - offset, size);
    std::memcpy(area.push.data() + offset, values, copied);
    area.pushed = std::max(area.pushed, offset + copied);
}

VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer cmd, VkBuffer buffer,
                                           VkDeviceSize offset, VkIndexType type) {
    M().kept.bind_index_buffer(cmd, buffer, offset, type);
    t_state.index_buffer = buffer;
    t_state.index_offset = offset;
    t_state.index_type = static_cast<std::uint32_t>(type);
}

VKAPI_ATTR void VKAPI_CALL BindDescriptorSets(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                              VkPipelineLayout layout, std::uint32_t first,
                                              std::uint32_t count, const VkDescriptorSet* sets,
                                              std::uint32_t dynamic_count,
                                              const std::uint32_t* dynamic_offsets) {
    M().kept.bind_descriptor_sets(cmd, point, layout, first, count, sets, dynamic_count,
                                  dynamic_offsets);
    // Testing the first set up front also keeps the sum in the loop too small to wrap.
    if (count == 0 || first > 3 || sets == nullptr) {
        return;
    }
    Area& area = AreaOf(point);
    // Four sets are kept: binding four from set 2 on notes sets 2 and 3 and drops the rest.
    // Dynamic offsets are not noted.
    for (std::uint32_t i = 0; i < count && first + i < 4; ++i) {
        area.sets[first + i] = sets[i];
    }
}

VKAPI_ATTR void VKAPI_CALL SetViewport(VkCommandBuffer cmd, std::uint32_t first,
                                       std::uint32_t count, const VkViewport* viewports) {
    M().kept.set_viewport(cmd, first, count, viewports);
    // Just viewport 0 is noted; a call that starts at a later one leaves it as it was.
    if (first == 0 && count >= 1 && viewports != nullptr) {
        t_state.viewport = viewports[0];
    }
}

VKAPI_ATTR void VKAPI_CALL SetScissor(VkCommandBuffer cmd, std::uint32_t first, std::uint32_t count,
                                      const VkRect2D* scissors) {
    M().kept.set_scissor(cmd, first, count, scissors);
    if (first == 0 && count >= 1 && scissors != nullptr) {
        t_state.scissor = scissors[0];
    }
}

VKAPI_ATTR void VKAPI_CALL BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo* info) {
    M().kept.begin_rendering(cmd, info);
    if (info == nullptr) {
        return;
    }
    // Nothing clears these when rendering ends, so a later dispatch still carries them in its
    // record; Dump prints them for draws alone.
    t_state.render_width = info->renderArea.extent.width;
    t_state.render_height = info->renderArea.extent.height;
    t_state.colour_count = info->colorAttachmentCount;
    // An attachment structure with a null view counts as no depth.
    t_state.depth =
        info->pDepthAttachment != nullptr && info->pDepthAttachment->imageView != VK_NULL_HANDLE;
}

VKAPI_ATTR void VKAPI_CALL SetCullMode(VkCommandBuffer cmd, VkCullModeFlags mode) {
    M().kept.set_cull_mode(cmd, mode);
    t_state.cull = mode;
}

VKAPI_ATTR void VKAPI_CALL SetDepthBias(VkCommandBuffer cmd, float constant, float clamp,
                                        float slope) {
    M().kept.set_depth_bias(cmd, constant, clamp, slope);
    t_state.depth_bias = {constant, clamp, slope};
}

// Puts `wrapper` in the table's place, keeping what was there; a table wrapped before (also by
// the loop-limit counts, over these) keeps the entry kept then, so that a wrapper never becomes
// its own driver.
template <typename Entry>
void Wrap(Entry& entry, Entry& kept, Entry wrapper, Entry over = nullptr) {
    // A null entry stays null, so a test for a missing function still works on the wrapped table.
    if (entry == nullptr || entry == wrapper || (over != nullptr && entry == over)) {
        return;
    }
    // Saved before the table is changed; the other way round, the wrapper would be kept as its own
    // target and call itself without end.
    kept = entry;
    entry = wrapper;
}

std::string CommandText(const CallRecord& r) {
    switch (r.kind) {
    case KindDraw:
        return fmt::format("a draw of {} vertices, {} instances", r.args[0], r.args[1]);
    case KindDrawIndexed:
        return fmt::format("an indexed draw of {} indices from {}, {} instances", r.args[0],
                           r.args[2], r.args[1]);
    case KindDrawIndirect:
        // The count is nonzero just for draws that Indirect split; the index counts from 0 and is
        // shown from 1.
        return r.multi_count != 0
                   ? fmt::format("indirect draw {} of {}, at {:#x} of buffer {:#x}",
                                 r.multi_index + 1, r.multi_count, r.args[1], r.args[0])
                   : fmt::format("{} indirect draws, the first at {:#x} of buffer {:#x}", r.args[2],
                                 r.args[1], r.args[0]);
    case KindDrawIndexedIndirect:
        return r.multi_count != 0
                   ? fmt::format("indexed indirect draw {} of {}, at {:#x} of buffer {:#x}",
                                 r.multi_index + 1, r.multi_count, r.args[1], r.args[0])
                   : fmt::format("{} indexed indirect draws, the first at {:#x} of buffer {:#x}",
                                 r.args[2], r.args[1], r.args[0]);
    case KindDispatch:
        return fmt::format("a dispatch of {}x{}x{} groups", r.args[0], r.args[1], r.args[2]);
    case KindDispatchIndirect:
        return fmt::format("an indirect dispatch from {:#x} of buffer {:#x}", r.args[1], r.args[0]);
    default:
        return {};
    }
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // The length is not checked here: Dump calls this after making sure that the command is long
    // enough.
    return Common::Load<std::uint32_t>(bytes.data() + at);
}

} // namespace

// Runs after the device's entry points are loaded and before Start, which reads the marker
// function set here. Shader modules made earlier are not in the map, and their stages are
// described with an empty ShaderInfo.
void WrapCommands(Device& device) {
    MarksState& m = M();
    auto& d = device.dispatch;
    Kept& k = m.kept;
    // The last argument is another wrapper that may already stand over this one; finding it in the
    // table counts as wrapped too.
    Wrap(d.vkCmdBindPipeline, k.bind, &BindPipeline, &CmdBindPipeline);
    Wrap(d.vkCreateShaderModule, k.create_module, &CreateShaderModule);
    Wrap(d.vkDestroyShaderModule, k.destroy_module, &DestroyShaderModule);
    Wrap(d.vkCreateGraphicsPipelines, k.create_graphics, &CreateGraphicsPipelines);
    Wrap(d.vkCreateComputePipelines, k.create_compute, &CreateComputePipelines);
    Wrap(d.vkDestroyPipeline, k.destroy_pipeline, &DestroyPipelineMarks, &DestroyPipeline);
    // Without markers the draw entries are left alone, while shader and pipeline details are still
    // gathered.
    m.write_marker = device.buffer_marker ? d.vkCmdWriteBufferMarkerAMD : nullptr;
    if (m.write_marker != nullptr) {
        Wrap(d.vkCmdDraw, k.draw, &Draw);
        Wrap(d.vkCmdDrawIndexed, k.draw_indexed, &DrawIndexed);
        Wrap(d.vkCmdDrawIndirect, k.draw_indirect, &DrawIndirect);
        Wrap(d.vkCmdDrawIndexedIndirect, k.draw_indexed_indirect, &DrawIndexedIndirect);
        Wrap(d.vkCmdDispatch, k.dispatch, &Dispatch);
        Wrap(d.vkCmdDispatchIndirect, k.dispatch_indirect, &DispatchIndirect);
    }
    // Lite leaves these out because its records carry no push constants, bindings or render state.
    if (max_mode) {
        Wrap(d.vkCmdPushConstants, k.push_constants, &PushConstants);
        Wrap(d.vkCmdBindIndexBuffer, k.bind_index_buffer, &BindIndexBuffer);
        Wrap(d.vkCmdBindDescriptorSets, k.bind_descriptor_sets, &BindDescriptorSets);
        Wrap(d.vkCmdSetViewport, k.set_viewport, &SetViewport);
        Wrap(d.vkCmdSetScissor, k.set_scissor, &SetScissor);
        Wrap(d.vkCmdBeginRendering, k.begin_rendering, &BeginRendering);
        Wrap(d.vkCmdSetCullMode, k.set_cull_mode, &SetCullMode);
        Wrap(d.vkCmdSetDepthBias, k.set_depth_bias, &SetDepthBias);
    }
}

// Has to run on the thread that records the draws, because UseMarksBuffer turns marking on for the
// calling thread alone.
void Start(Memory& memory) {
    MarksState& m = M();
    if (m.write_marker != nullptr) {
        Buffer buffer = memory.CreateBuffer(MarksBytes, vk::BufferUsageFlagBits::eTransferDst,
                                            Placement::Readback);
        // The marks are read through the mapping, so a buffer without one is given back and
        // marking stays off.
        if (buffer.mapped != nullptr) {
            CatcherDetail::UseMarksBuffer(buffer);
        } else {
            memory.Destroy(buffer);
        }
    }
    std::string text;
    if (t_state.marks_on) {
        text = max_mode
                   ? "Max: the GPU marks each draw and dispatch as it reaches and finishes "
                     "it, each draw of a multi-draw apart"
                   : "Lite: the GPU marks each draw and dispatch as it reaches and finishes it";
    } else {
        text = m.write_marker == nullptr ? "no draw marks: the device lacks VK_AMD_buffer_marker"
                                         : "no draw marks: their buffer failed";
    }
    LOG_INFO(Render_Vulkan, "Orvane catcher: {}", text);
}

// Numbers the call, fills its record and records the reached mark; the caller then issues the draw
// and passes the number to Finished. Zero means that nothing was written. Numbers follow the order
// of recording, not the order in which the GPU runs the command buffers.
std::uint32_t RecordCall(VkCommandBuffer cmd, std::uint8_t kind, std::uint32_t multi_index,
                         std::uint32_t multi_count, const std::array<std::uint64_t, 5>& args) {
    const ThreadState& t = t_state;
    if (!t.marks_on) {
        return 0;
    }
    MarksState& m = M();
    std::uint32_t n;
    {
        std::scoped_lock lock{m.marks_mutex};
        // The thread's flag can outlast the buffer, as ResetMarks clears it just in its own
        // thread.
        if (m.records.empty() || m.write_marker == nullptr) {
            return 0;
        }
        // After 4,294,967,295 comes 1, so no call gets the number that stands for none.
        if (++m.counter == 0) {
            m.counter = 1;
        }
        n = m.counter;
        CallRecord& r = m.records[n % RecordCount];
        r.number = n;
        r.frame = static_cast<std::uint32_t>(DeviceLost::FrameNumber());
        r.pass = DeviceLost::LastPass();
        r.kind = kind;
        r.pipeline = IsCompute(kind) ? t.compute : t.graphics;
        r.args = args;
        r.multi_index = multi_index;
        r.multi_count = multi_count;
        // Lite leaves these fields untouched; Report calls Dump, which prints them, in Max alone.
        if (max_mode) {
            const Area& area = t.areas[IsCompute(kind) ? 1 : 0];
            r.pushed = area.pushed;
            // Bytes past the pushed count may stem from the call that had this slot before, so a
            // reader must stop at the count, as Dump does.
            std::memcpy(r.push.data(), area.push.data(), area.pushed);
            r.sets = area.sets;
            r.index_buffer = t.index_buffer;
            r.index_offset = t.index_offset;
            r.index_type = t.index_type;
            r.viewport = t.viewport;
            r.scissor = t.scissor;
            r.render_width = t.render_width;
            r.render_height = t.render_height;
            r.colour_count = t.colour_count;
            r.depth = t.depth;
            r.cull = t.cull;
            r.depth_bias = t.depth_bias;
        }
    }
    // The top of the pipe lets the GPU write the mark when it gets here, without waiting for
    // earlier work to complete.
    Mark(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 4 * (n % MarkWords), n);
    return n;
}

std::string Summary() {
    MarksState& m = M();
    if (m.marks_buffer.mapped == nullptr) {
        return "no draw marks";
    }
    // Describe reads the record in place, so the lock has to last until the text is made.
    std::scoped_lock lock{m.marks_mutex};
    const auto told = [&m](std::uint32_t number) -> std::string {
        if (number == 0) {
            return "none";
        }
        if (const CallRecord* record = KeptRecord(m, number)) {
            return Describe(*record);
        }
        return fmt::format("call {}, no longer kept", number);
    };
    return fmt::format("draw marks: of {} calls recorded the GPU finished {}; it reached {}",
                       m.counter, told(Newest(m, MarkWords)), told(Newest(m, 0)));
}

void Report() {
    MarksState& m = M();
    if (m.marks_buffer.mapped == nullptr) {
        LOG_ERROR(Render_Vulkan, "Orvane catcher: no draw marks in this run");
        return;
    }
    // Copies and not pointers: slots can be overwritten once the lock is gone, and the long dumps
    // below would otherwise hold up recording threads.
    std::vector<std::pair<const char*, CallRecord>> listed;
    {
        std::scoped_lock lock{m.marks_mutex};
        // Finished marks are in the second ring and reached marks in the first; either number is 0
        // when no mark is recent enough.
        const std::uint32_t f = Newest(m, MarkWords);
        const std::uint32_t r = Newest(m, 0);
        LOG_ERROR(Render_Vulkan,
                  "Orvane catcher: draw marks: of {} calls recorded the GPU finished call {} and "
                  "reached call {}",
                  m.counter, f, r);
        const auto list = [&](const char* label, std::uint32_t number) {
            if (const CallRecord* record = KeptRecord(m, number)) {
                listed.emplace_back(label, *record);
            } else {
                LOG_ERROR(Render_Vulkan, "Orvane catcher: {}: call {}, no longer kept", label,
                          number);
            }
        };
        if (f != 0) {
            list("finished last", f);
        }
        // With 100 finished, 103 reached and the counter at 200, 3 calls have begun. If the
        // reached call lies behind the finished one, the subtraction wraps to a huge number and
        // counts as 0.
        const std::uint32_t begun = r != 0 && r - f < RecordCount ? r - f : 0;
        const std::uint32_t after = m.counter - f;
        // In the same example min(3, 256) + 16 = 19, within the 100 calls after the finished one:
        // 101 to 103 are listed as begun and 104 to 119 as not begun. With 300 begun and enough
        // calls recorded, the list stops after 272, and none of them is labelled not begun.
        const std::uint32_t last = std::min(std::min(begun, MostBegun) + ListedBeyond, after);
        for (std::uint32_t k = 1; k <= last; ++k) {
            std::uint32_t number = f + k;
            // Numbers skip 0 when they wrap.
            if (number < f) {
                // From 4,294,967,295, the first step gives 0 and becomes 1, and the second gives 1
                // and becomes 2, so the shift holds for the rest of the list.
                ++number;
            }
            list(k <= begun ? "begun, not finished" : "not begun", number);
        }
    }
    // Addresses of the blocks printed so far, shared by the Dump calls below so that a block used
    // by several draws is printed once.
    std::vector<std::uint64_t> dumped;
    std::size_t dumps = 0;
    const CallRecord* first_not_begun = nullptr;
    for (const auto& [label, record] : listed) {
        LOG_ERROR(Render_Vulkan, "Orvane catcher: {}: {}", label, Describe(record));
        const bool not_begun = std::string_view{label} == "not begun";
        if (not_begun && first_not_begun == nullptr) {
            // The pointer into the list stays good because the list no longer changes.
            first_not_begun = &record;
        }
        // The call finished last is dumped too and counts towards the 24.
        if (max_mode && !not_begun && dumps < MostDumps) {
            ++dumps;
            Dump(record, dumped);
        }
    }
    // Stands outside the limit of 24, so a long row of unfinished calls cannot crowd it out.
    if (max_mode && first_not_begun != nullptr) {
        Dump(*first_not_begun, dumped);
    }
}

std::string Describe(const CallRecord& record) {
    std::string stages = "no pipeline";
    {
        MarksState& m = M();
        std::scoped_lock lock{m.shader_mutex};
        const auto found = m.pipeline_text.find(Key(record.pipeline));
        if (record.pipeline != VK_NULL_HANDLE && found != m.pipeline_text.end()) {
            stages = found->second;
        }
    }
    return fmt::format("call {} of frame {} in the pass {}: {}; {}", record.number, record.frame,
                       DeviceLost::PassName(record.pass), CommandText(record), stages);
}

std::string DescribeStages(const VkPipelineShaderStageCreateInfo* stages, std::uint32_t count,
                           std::vector<PushPointer>& pointers) {
    std::string text;
    if (stages == nullptr) {
        return text;
    }
    MarksState& m = M();
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkPipelineShaderStageCreateInfo& stage = stages[i];
        std::optional<ShaderInfo> info;
        {
            // The info is copied, since other threads may change the map as soon as the lock is
            // gone.
            std::scoped_lock lock{m.shader_mutex};
            const auto found = m.shaders.find(Key(stage.module));
            if (found != m.shaders.end()) {
                info = found->second;
            }
        }
        if (!info) {
            // A module given inline, in the stage's chain.
            for (auto* next = static_cast<const VkBaseInStructure*>(stage.pNext); next != nullptr;
                 next = next->pNext) {
                if (next->sType == VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO) {
                    const auto* inline_code =
                        reinterpret_cast<const VkShaderModuleCreateInfo*>(next);
                    info = InfoOf(inline_code->pCode, inline_code->codeSize);
                    break;
                }
            }
        }
        // A stage whose code was not found is still listed, with an empty ShaderInfo behind it.
        if (!info) {
            info = ShaderInfo{};
        }
        for (const PushPointer& pointer : info->pointers) {
            // Stages can share a push constant block, so an equal pointer is added once.
            if (std::find(pointers.begin(), pointers.end(), pointer) == pointers.end()) {
                pointers.push_back(pointer);
            }
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += StageText(StageName(stage.stage), info->hash, info->words);
    }
    return text;
}

void LogHex(std::string_view label, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        LOG_ERROR(Render_Vulkan, "Orvane catcher:     {}: none the CPU can read", label);
        return;
    }
    // A span of 100 bytes makes two lines, +0x000 with 64 bytes and +0x040 with 36.
    for (std::size_t at = 0; at < bytes.size(); at += 64) {
        const auto line = bytes.subspan(at, std::min<std::size_t>(64, bytes.size() - at));
        LOG_ERROR(Render_Vulkan, "Orvane catcher:     {} +{:#05x}: {:02x}", label, at,
                  fmt::join(line, ""));
    }
}

void Dump(const CallRecord& r, std::vector<std::uint64_t>& dumped) {
    const std::uint32_t n = r.number;
    const std::uint32_t pushed = std::min<std::uint32_t>(r.pushed, PushBytes);
    LOG_ERROR(Render_Vulkan, "Orvane catcher:   call {}: {} bytes of push constants", n, pushed);
    LogHex("push constants", std::span{r.push}.first(pushed));
    // Relies on the draw kinds being numbered before the dispatch kinds.
    const bool draw = r.kind <= KindDrawIndexedIndirect;
    if (draw) {
        LOG_ERROR(Render_Vulkan,
                  "Orvane catcher:   call {}: rendering {}x{} with {} colour attachments{}, "
                  "viewport ({} {} {} {}, depths {} to {}), scissor ({} {} {} {}), cull {:#x}, "
                  "depth bias {} clamp {} slope {}",
                  n, r.render_width, r.render_height, r.colour_count, r.depth ? " and depth" : "",
                  r.viewport.x, r.viewport.y, r.viewport.width, r.viewport.height,
                  r.viewport.minDepth, r.viewport.maxDepth, r.scissor.offset.x, r.scissor.offset.y,
                  r.scissor.extent.width, r.scissor.extent.height, r.cull, r.depth_bias[0],
                  r.depth_bias[1], r.depth_bias[2]);
    }
    LOG_ERROR(Render_Vulkan, "Orvane catcher:   call {}: descriptor sets {:#x} {:#x} {:#x} {:#x}",
              n, Key(r.sets[0]), Key(r.sets[1]), Key(r.sets[2]), Key(r.sets[3]));

    // The indirect command, when the CPU can read it.
    std::vector<std::uint8_t> command;
    // Tells the index and block steps further down whether the command holds numbers they can use.
    bool command_read = false;
    if (r.kind == KindDrawIndirect || r.kind == KindDrawIndexedIndirect ||
        r.kind == KindDispatchIndirect) {
        // Three, four or five 32-bit words. The read below asks for 20 bytes whatever the kind,
        // and a shorter answer will do if it covers these.
        const std::size_t needs =
            r.kind == KindDispatchIndirect ? 12 : (r.kind == KindDrawIndirect ? 16 : 20);
        const DeviceLost::BufferRange range = DeviceLost::FindBuffer(r.args[0]);
        const std::uint64_t at = range.address + r.args[1];
        if (range.address != 0) {
            // One command is enough: in Max, Indirect has split the multi-draws, so the offset is
            // that of this record's own draw.
            command = DeviceLost::ReadBytes(at, 20);
        }
        if (command.size() < needs) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane catcher:   call {}: its command at {:#x} is not in memory the CPU "
                      "reads ({})",
                      n, at, range.address != 0 ? DeviceLost::DescribeAddress(at) : "no buffer");
        } else {
            command_read = true;
            // The words are in Vulkan's order: count, instances, first, then for indexed draws the
            // signed vertex offset, and the first instance last.
            if (r.kind == KindDrawIndirect) {
                LOG_ERROR(Render_Vulkan,
                          "Orvane catcher:   call {}: command: {} vertices from {}, {} instances, "
                          "first instance {}",
                          n, Read32(command, 0), Read32(command, 8), Read32(command, 4),
                          Read32(command, 12));
            } else if (r.kind == KindDrawIndexedIndirect) {
                LOG_ERROR(Render_Vulkan,
                          "Orvane catcher:   call {}: command: {} indices from {}, {} instances, "
                          "vertex offset {}, first instance {}",
                          n, Read32(command, 0), Read32(command, 8), Read32(command, 4),
                          static_cast<std::int32_t>(Read32(command, 12)), Read32(command, 16));
            } else {
                LOG_ERROR(Render_Vulkan, "Orvane catcher:   call {}: command: {}x{}x{} groups", n,
                          Read32(command, 0), Read32(command, 4), Read32(command, 8));
            }
        }
    }

    if (r.kind == KindDrawIndexed || r.kind == KindDrawIndexedIndirect) {
        const DeviceLost::BufferRange range = DeviceLost::FindBuffer(Key(r.index_buffer));
        const std::uint64_t per_index =
            r.index_type == VK_INDEX_TYPE_UINT32 ? 4 : (r.index_type == IndexTypeUint8 ? 1 : 2);
        // A buffer of 1,000 bytes bound at 200 holds 400 indices of 2 bytes. The comparison keeps
        // an offset beyond the end from wrapping the subtraction.
        const std::uint64_t in_it =
            range.size > r.index_offset ? (range.size - r.index_offset) / per_index : 0;
        const std::string described =
            range.address != 0 ? DeviceLost::DescribeAddress(range.address) : "unknown";
        // A direct draw carries its range in the arguments; an indirect one has it in the command,
        // if that was read.
        const bool known = r.kind == KindDrawIndexed || command_read;
        if (known) {
            const std::uint64_t first = r.kind == KindDrawIndexed ? r.args[2] : Read32(command, 8);
            // One past the last index, so 120 indices from 300 end at 420 and are flagged when the
            // buffer holds 400, while an end of exactly 400 fits. The sum is made in 64 bits and
            // cannot wrap.
            const std::uint64_t end =
                first + (r.kind == KindDrawIndexed ? r.args[0] : Read32(command, 0));
            LOG_ERROR(Render_Vulkan,
                      "Orvane catcher:   call {}: index buffer {:#x} ({}) from {:#x}, {} bytes an "
                      "index, {} indices in it; this draw reads {} to {}{}",
                      n, range.address, described, r.index_offset, per_index, in_it, first, end,
                      end > in_it ? ", PAST ITS END" : "");
        } else {
            LOG_ERROR(Render_Vulkan,
                      "Orvane catcher:   call {}: index buffer {:#x} ({}) from {:#x}, {} bytes an "
                      "index, {} indices in it; this draw's range is not known",
                      n, range.address, described, r.index_offset, per_index, in_it);
        }
    }

    // The blocks the push constants point at.
    const std::uint64_t record_index =
        r.kind == KindDrawIndirect && command_read
            ? Read32(command, 12)
            : (r.kind == KindDrawIndexedIndirect && command_read ? Read32(command, 16) : r.args[4]);
    std::vector<PushPointer> pointers;
    {
        MarksState& m = M();
        std::scoped_lock lock{m.shader_mutex};
        const auto found = m.pipeline_pointers.find(Key(r.pipeline));
        if (found != m.pipeline_pointers.end()) {
            pointers = found->second;
        }
    }
    // Push offsets already followed. A second pointer at the same offset but with another array
    // logs its record without the block again, and the scan at the end skips the offset.
    std::unordered_set<std::uint32_t> met;
    const auto show_block = [&dumped](std::uint64_t address, std::span<const std::uint8_t> bytes) {
        if (std::find(dumped.begin(), dumped.end(), address) == dumped.end()) {
            dumped.push_back(address);
            LogHex(fmt::format("block {:#x}", address), bytes);
        }
    };
    for (const PushPointer& p : pointers) {
        // An address needs eight whole bytes: with 20 pushed, one at offset 16 has just 4 and is
        // left out. The first test keeps the subtraction from wrapping.
        if (p.push_offset > pushed || pushed - p.push_offset < 8) {
            continue;
        }
        const std::uint64_t v = Common::Load<std::uint64_t>(r.push.data() + p.push_offset);
        if (v == 0) {
            continue;
        }
        if (met.insert(p.push_offset).second) {
            LOG_ERROR(Render_Vulkan,
                      "Orvane catcher:   call {}: push constant at {} points at {:#x}, {}", n,
                      p.push_offset, v, DeviceLost::DescribeAddress(v));
            // show_block makes the same test, but its argument would have been read from memory by
            // then.
            if (std::find(dumped.begin(), dumped.end(), v) == dumped.end()) {
                show_block(v, DeviceLost::ReadBytes(v, 512));
            }
        }
        if (p.array_stride != 0) {
            // The index is the draw's first instance, or 0 for dispatches and for indirect draws
            // whose command was not read. With the block at 0x10000, its array at +16, a stride of
            // 64 and index 3, the record is at 0x100d0.
            const std::uint64_t a = v + p.array_offset + record_index * p.array_stride;
            LOG_ERROR(Render_Vulkan,
                      "Orvane catcher:   call {}: record {} of the block's array at +{} ({} bytes "
                      "each) is at {:#x}, {}",
                      n, record_index, p.array_offset, p.array_stride, a,
                      DeviceLost::DescribeAddress(a));
            LogHex(fmt::format("record {}", record_index),
                   DeviceLost::ReadBytes(a, std::min<std::uint32_t>(p.array_stride, 1024)));
        }
    }
    // Looks for addresses that reflection did not name by trying the remaining 8-byte slots. With
    // 20 bytes pushed, those at 0 and 8 are tried.
    for (std::uint32_t i = 0; pushed >= 8 && i + 8 <= pushed; i += 8) {
        if (met.contains(i)) {
            continue;
        }
        const std::uint64_t v = Common::Load<std::uint64_t>(r.push.data() + i);
        if (v == 0) {
            continue;
        }
        const std::vector<std::uint8_t> bytes = DeviceLost::ReadBytes(v, 512);
        // A value that leads to no readable bytes is taken for plain data and passed over without
        // a line.
        if (bytes.empty()) {
            continue;
        }
        LOG_ERROR(Render_Vulkan, "Orvane catcher:   call {}: push constant at {} holds {:#x}, {}",
                  n, i, v, DeviceLost::DescribeAddress(v));
        show_block(v, bytes);
    }
}

} // namespace Orvane::Catcher::Marks

namespace Orvane::CatcherDetail {

using Catcher::Marks::CallRecord;

// Takes the marks down and hands the buffer to the caller, who is then responsible for it. The
// wrappers stay in the table and go on forwarding, and the shader and pipeline maps are kept.
Buffer ResetMarks() {
    auto& m = Catcher::Marks::M();
    std::scoped_lock lock{m.marks_mutex};
    const Buffer had = m.marks_buffer;
    // Start makes no buffer while this is null, so WrapCommands has to run again before marking
    // can resume.
    m.write_marker = nullptr;
    m.marks_buffer = {};
    m.records.clear();
    m.records.shrink_to_fit();
    m.counter = 0;
    Catcher::Marks::t_state = {};
    return had;
}

void UseMarksBuffer(const Buffer& buffer) {
    auto& m = Catcher::Marks::M();
    // Newest takes 0 for an unwritten mark, so leftover bytes would pass for call numbers. The
    // buffer must be mapped and at least this long; Start sees to both.
    std::memset(buffer.mapped, 0, Catcher::Marks::MarksBytes);
    {
        std::scoped_lock lock{m.marks_mutex};
        m.marks_buffer = buffer;
        m.records.assign(Catcher::Marks::RecordCount, CallRecord{});
    }
    // Switched on last, once the buffer and the records are in place.
    Catcher::Marks::t_state.marks_on = true;
}

void SetMarksCounter(std::uint32_t counter) {
    auto& m = Catcher::Marks::M();
    std::scoped_lock lock{m.marks_mutex};
    // The next call gets the number after this one; set to 4,294,967,295, it gets 1. Records and
    // marks stay as they are, and Newest judges the marks by their distance from the new value.
    m.counter = counter;
}

std::optional<CallRecord> MarksRecord(std::uint32_t number) {
    auto& m = Catcher::Marks::M();
    std::scoped_lock lock{m.marks_mutex};
    if (const CallRecord* record = Catcher::Marks::KeptRecord(m, number)) {
        // Returned by value, as the slot can be reused once the lock is gone.
        return *record;
    }
    return std::nullopt;
}

std::string PipelineText(VkPipeline pipeline) {
    auto& m = Catcher::Marks::M();
    std::scoped_lock lock{m.shader_mutex};
    const auto found = m.pipeline_text.find(Catcher::Marks::Key(pipeline));
    // A pipeline that is unknown or already destroyed gives an empty text.
    return found != m.pipeline_text.end() ? found->second : std::string{};
}

std::vector<Catcher::Marks::PushPointer> PipelinePointers(VkPipeline pipeline) {
    auto& m = Catcher::Marks::M();
    std::scoped_lock lock{m.shader_mutex};
    const auto found = m.pipeline_pointers.find(Catcher::Marks::Key(pipeline));
    // An empty list can mean an unknown pipeline, one without such pointers, or Lite mode, in
    // which InfoOf does not reflect.
    return found != m.pipeline_pointers.end() ? found->second
                                              : std::vector<Catcher::Marks::PushPointer>{};
}

} // namespace Orvane::CatcherDetail
