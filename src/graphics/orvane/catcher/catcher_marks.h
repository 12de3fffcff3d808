// The catcher's wrappers of Vulkan commands: the draw marks, which number every draw and
// dispatch the render thread records and have the GPU write each number as it reaches and
// finishes the call, and the loop-limit counts' bind and destroy. With the call records, their
// texts and the dumps of a loss report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/catcher/catcher_reflect.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Buffer;
}

namespace Orvane::Catcher {
// The loop-limit counts' wrappers, over the draw marks' own.
VKAPI_ATTR void VKAPI_CALL CmdBindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                           VkPipeline pipeline);
VKAPI_ATTR void VKAPI_CALL DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                           const VkAllocationCallbacks* allocator);
} // namespace Orvane::Catcher

namespace Orvane::Catcher::Marks {

enum Kind : std::uint8_t {
    KindDraw = 0,
    KindDrawIndexed = 1,
    KindDrawIndirect = 2,
    KindDrawIndexedIndirect = 3,
    KindDispatch = 4,
    KindDispatchIndirect = 5,
};

// One numbered call as the host recorded it; the fields after multi_count in Max mode only.
struct CallRecord {
    std::uint32_t number = 0;
    std::uint32_t frame = 0;
    std::uint32_t pass = 0;
    std::uint8_t kind = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::array<std::uint64_t, 5> args{};
    std::uint32_t multi_index = 0;
    std::uint32_t multi_count = 0;
    std::array<std::uint8_t, 256> push{};
    std::uint32_t pushed = 0;
    VkBuffer index_buffer = VK_NULL_HANDLE;
    std::uint64_t index_offset = 0;
    std::uint32_t index_type = 0;
    std::array<VkDescriptorSet, 4> sets{};
    VkViewport viewport{};
    VkRect2D scissor{};
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
    std::uint32_t colour_count = 0;
    bool depth = false;
    std::uint32_t cull = 0;
    std::array<float, 3> depth_bias{};
};

struct ShaderInfo {
    std::uint64_t hash = 0;
    std::uint64_t words = 0;
    std::vector<PushPointer> pointers;
};

// The call's number, its top mark recorded; 0 when this thread's calls are not marked.
std::uint32_t RecordCall(VkCommandBuffer cmd, std::uint8_t kind, std::uint32_t multi_index,
                         std::uint32_t multi_count, const std::array<std::uint64_t, 5>& args);
std::string Describe(const CallRecord& record);
// The stages' text; the pointers of all stages are added to `pointers` without repeats.
std::string DescribeStages(const VkPipelineShaderStageCreateInfo* stages, std::uint32_t count,
                           std::vector<PushPointer>& pointers);
// Push constants, state, the indirect command, the index range and the blocks the call's
// pointers lead to; a block already in `dumped` is named but not shown again.
void Dump(const CallRecord& record, std::vector<std::uint64_t>& dumped);
void LogHex(std::string_view label, std::span<const std::uint8_t> bytes);

} // namespace Orvane::Catcher::Marks

namespace Orvane::CatcherDetail {
// A buffer of the test's own in place of the loop-limit counts' buffer.
void UseCountsBuffer(const Buffer& buffer);
// The draw marks back to before their start: no marker entry, buffer, records or numbers, and
// this thread's marks off. The wrappers stay; the buffer they had is the caller's.
Buffer ResetMarks();
// As Start, over a marks buffer of the test's own (its mapping stands for the GPU's writes).
void UseMarksBuffer(const Buffer& buffer);
// The next call gets number `counter` + 1 (0 skipped).
void SetMarksCounter(std::uint32_t counter);
// The record of call `number`, while it is kept.
std::optional<Catcher::Marks::CallRecord> MarksRecord(std::uint32_t number);
// The stage text and pointers kept for a pipeline.
std::string PipelineText(VkPipeline pipeline);
std::vector<Catcher::Marks::PushPointer> PipelinePointers(VkPipeline pipeline);
} // namespace Orvane::CatcherDetail
