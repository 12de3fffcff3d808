// A device whose command entries only write down what they were called with, for the catcher's
// wrappers without a GPU. The wrappers keep the entries they replace process-wide, so every test
// of this program wraps this one table.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_marks.h"
#include "graphics/orvane/device.h"

namespace FakeCommands {

// Most fakes turn their arguments into one line of text and append it to a process-wide list,
// which a test empties with Take and compares with the calls it expects. Wrapped puts the fakes
// into a dispatch table first and lets the catcher wrap that table afterwards, so a call through
// the table meets the wrappers before it meets a fake. The list therefore shows what the wrappers
// passed on, split or added, marks included. Creation entries note nothing and hand out made-up
// handles, and the plain state setters do nothing at all.
struct Push {
    VkPipelineLayout layout;
    VkShaderStageFlags stages;
    std::uint32_t offset;
    std::uint32_t size;
    std::vector<std::uint8_t> bytes;
};

// One object of this type serves the whole program, so lines left by one test are still there for
// the next until Take clears them.
struct Calls {
    // Guards the three members below. ForcedHandle lies outside it, so that value must not change
    // while another thread makes a pipeline or module.
    std::mutex mutex;
    // One text per call, in order.
    std::vector<std::string> lines;
    // Kept beside the texts because the line of a push gives only its offset and size, not the
    // layout, stages or bytes.
    std::vector<Push> pushes;
    // Raised before it is handed out: the first handle is 0x1010, the next 0x1020. Take leaves it
    // alone, so handles stay distinct from one test to the next.
    std::uint64_t next_handle = 0x1000;
};

// The static inside an inline function is one object for all source files that include this
// header, and its construction on first use is thread-safe.
inline Calls& TheCalls() {
    static Calls calls;
    return calls;
}

// Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it already.
inline void Note(std::string line) {
    std::scoped_lock lock{TheCalls().mutex};
    TheCalls().lines.push_back(std::move(line));
}

// Returns the texts noted since the last Take and drops the pushes with them, so a test that wants
// both has to call Pushes first.
inline std::vector<std::string> Take() {
    std::scoped_lock lock{TheCalls().mutex};
    std::vector<std::string> lines = std::move(TheCalls().lines);
    // A moved-from vector is valid but its content is unspecified; clearing it makes the next list
    // start empty.
    TheCalls().lines.clear();
    TheCalls().pushes.clear();
    return lines;
}

// Returns a copy and leaves the list as it was, so it can be called again before Take.
inline std::vector<Push> Pushes() {
    std::scoped_lock lock{TheCalls().mutex};
    return TheCalls().pushes;
}

inline std::uint64_t NextHandle() {
    std::scoped_lock lock{TheCalls().mutex};
    return TheCalls().next_handle += 0x10;
}

// The handle the next made pipeline or module gets; 0 lets the fakes choose.
inline std::uint64_t& ForcedHandle() {
    static std::uint64_t handle = 0;
    return handle;
}

inline std::uint64_t MadeHandle() {
    // Reading the forced value does not reset it: until it is set back to 0, each pipeline or
    // module made gets the same handle.
    const std::uint64_t forced = ForcedHandle();
    return forced != 0 ? forced : NextHandle();
}

// fmt refuses to format typed pointers other than void ones, so handles become plain numbers
// before they are printed in hex.
template <typename T>
std::uint64_t H(T handle) {
    return reinterpret_cast<std::uint64_t>(handle);
}

inline VKAPI_ATTR void VKAPI_CALL BindPipeline(VkCommandBuffer, VkPipelineBindPoint point,
                                               VkPipeline pipeline) {
    // The bind point appears as its enum number, 0 for graphics and 1 for compute: binding compute
    // pipeline 0x62 gives "bind 1 0x62".
    Note(fmt::format("bind {} {:#x}", static_cast<int>(point), H(pipeline)));
}

inline VKAPI_ATTR void VKAPI_CALL PushConstants(VkCommandBuffer, VkPipelineLayout layout,
                                                VkShaderStageFlags stages, std::uint32_t offset,
                                                std::uint32_t size, const void* values) {
    // Has to come before the lock below, since Note locks the same mutex and would deadlock if it
    // were already held.
    Note(fmt::format("push {} {}", offset, size));
    std::scoped_lock lock{TheCalls().mutex};
    // Vulkan lets the caller reuse the memory behind values once the call returns, so the bytes
    // are copied now.
    const auto* bytes = static_cast<const std::uint8_t*>(values);
    TheCalls().pushes.push_back({layout, stages, offset, size, {bytes, bytes + size}});
}

inline VKAPI_ATTR void VKAPI_CALL DestroyPipeline(VkDevice, VkPipeline pipeline,
                                                  const VkAllocationCallbacks*) {
    Note(fmt::format("destroy {:#x}", H(pipeline)));
}

inline VKAPI_ATTR VkResult VKAPI_CALL CreateShaderModule(VkDevice,
                                                         const VkShaderModuleCreateInfo* info,
                                                         const VkAllocationCallbacks*,
                                                         VkShaderModule* module) {
    // Empty code is the one way this fake fails; the output handle is then left untouched.
    if (info->codeSize == 0) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    *module = reinterpret_cast<VkShaderModule>(MadeHandle());
    return VK_SUCCESS;
}

inline VKAPI_ATTR void VKAPI_CALL DestroyShaderModule(VkDevice, VkShaderModule,
                                                      const VkAllocationCallbacks*) {}

// Pipelines whose layout is null fail, the others are made.
inline VKAPI_ATTR VkResult VKAPI_CALL CreateGraphicsPipelines(
    VkDevice, VkPipelineCache, std::uint32_t count, const VkGraphicsPipelineCreateInfo* infos,
    const VkAllocationCallbacks*, VkPipeline* pipelines) {
    // One failure does not stop the batch. With layouts {0x2, null} the first slot gets a handle,
    // the second gets null, and the whole call returns an error.
    VkResult result = VK_SUCCESS;
    for (std::uint32_t i = 0; i < count; ++i) {
        pipelines[i] = infos[i].layout == VK_NULL_HANDLE
                           ? VK_NULL_HANDLE
                           : reinterpret_cast<VkPipeline>(MadeHandle());
        if (pipelines[i] == VK_NULL_HANDLE) {
            result = VK_ERROR_UNKNOWN;
        }
    }
    return result;
}

inline VKAPI_ATTR VkResult VKAPI_CALL CreateComputePipelines(
    VkDevice, VkPipelineCache, std::uint32_t count, const VkComputePipelineCreateInfo* infos,
    const VkAllocationCallbacks*, VkPipeline* pipelines) {
    for (std::uint32_t i = 0; i < count; ++i) {
        pipelines[i] = infos[i].layout == VK_NULL_HANDLE
                           ? VK_NULL_HANDLE
                           : reinterpret_cast<VkPipeline>(MadeHandle());
    }
    return VK_SUCCESS;
}

inline VKAPI_ATTR void VKAPI_CALL Draw(VkCommandBuffer, std::uint32_t v, std::uint32_t i,
                                       std::uint32_t fv, std::uint32_t fi) {
    // Vertex count, instance count, first vertex, first instance, in the order of vkCmdDraw.
    Note(fmt::format("draw {} {} {} {}", v, i, fv, fi));
}

inline VKAPI_ATTR void VKAPI_CALL DrawIndexed(VkCommandBuffer, std::uint32_t n, std::uint32_t i,
                                              std::uint32_t fi, std::int32_t vo,
                                              std::uint32_t first_instance) {
    // Index count, instance count, first index, vertex offset, first instance. The vertex offset
    // is signed and prints as such, -2 as "-2".
    Note(fmt::format("draw indexed {} {} {} {} {}", n, i, fi, vo, first_instance));
}

inline VKAPI_ATTR void VKAPI_CALL DrawIndirect(VkCommandBuffer, VkBuffer buffer,
                                               VkDeviceSize offset, std::uint32_t count,
                                               std::uint32_t stride) {
    // The buffer is printed in hex, the numbers in decimal: three draws from byte 64 of buffer
    // 0xb0, 20 bytes apart, give "draw indirect 0xb0 64 3 20".
    Note(fmt::format("draw indirect {:#x} {} {} {}", H(buffer), offset, count, stride));
}

inline VKAPI_ATTR void VKAPI_CALL DrawIndexedIndirect(VkCommandBuffer, VkBuffer buffer,
                                                      VkDeviceSize offset, std::uint32_t count,
                                                      std::uint32_t stride) {
    Note(fmt::format("draw indexed indirect {:#x} {} {} {}", H(buffer), offset, count, stride));
}

inline VKAPI_ATTR void VKAPI_CALL Dispatch(VkCommandBuffer, std::uint32_t x, std::uint32_t y,
                                           std::uint32_t z) {
    Note(fmt::format("dispatch {} {} {}", x, y, z));
}

inline VKAPI_ATTR void VKAPI_CALL DispatchIndirect(VkCommandBuffer, VkBuffer buffer,
                                                   VkDeviceSize offset) {
    Note(fmt::format("dispatch indirect {:#x} {}", H(buffer), offset));
}

inline VKAPI_ATTR void VKAPI_CALL WriteMarker(VkCommandBuffer, VkPipelineStageFlagBits stage,
                                              VkBuffer, VkDeviceSize offset, std::uint32_t marker) {
    // Only the text is kept and the buffer is never written, so a test that needs a mark to have
    // arrived must store it itself. Every stage but the top of the pipe is printed as "bottom".
    Note(fmt::format("mark {} {} {}", stage == VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT ? "top" : "bottom",
                     offset, marker));
}

// This setter and those below stay silent: a wrapper has seen the arguments before the call gets
// here, and extra lines would clutter the lists tests compare.
inline VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer, VkBuffer, VkDeviceSize,
                                                  VkIndexType) {}
inline VKAPI_ATTR void VKAPI_CALL BindDescriptorSets(VkCommandBuffer, VkPipelineBindPoint,
                                                     VkPipelineLayout, std::uint32_t, std::uint32_t,
                                                     const VkDescriptorSet*, std::uint32_t,
                                                     const std::uint32_t*) {}
inline VKAPI_ATTR void VKAPI_CALL SetViewport(VkCommandBuffer, std::uint32_t, std::uint32_t,
                                              const VkViewport*) {}
inline VKAPI_ATTR void VKAPI_CALL SetScissor(VkCommandBuffer, std::uint32_t, std::uint32_t,
                                             const VkRect2D*) {}
inline VKAPI_ATTR void VKAPI_CALL BeginRendering(VkCommandBuffer, const VkRenderingInfo*) {}
inline VKAPI_ATTR void VKAPI_CALL SetCullMode(VkCommandBuffer, VkCullModeFlags) {}
inline VKAPI_ATTR void VKAPI_CALL SetDepthBias(VkCommandBuffer, float, float, float) {}

// The program's one wrapped table, draw marks in Max mode and the counts' wrappers on top.
inline Orvane::Device& Wrapped() {
    // Built once, on first use, and never deleted, so the table is still valid while other statics
    // are destroyed at exit.
    static Orvane::Device* device = [] {
        auto* made = new Orvane::Device();
        auto& d = made->dispatch;
        // The fakes must all be in place before the two WrapCommands calls below, because the
        // wrappers call on to the entries they find in the table.
        d.vkCmdBindPipeline = &BindPipeline;
        d.vkCmdPushConstants = &PushConstants;
        d.vkDestroyPipeline = &DestroyPipeline;
        d.vkCreateShaderModule = &CreateShaderModule;
        d.vkDestroyShaderModule = &DestroyShaderModule;
        d.vkCreateGraphicsPipelines = &CreateGraphicsPipelines;
        d.vkCreateComputePipelines = &CreateComputePipelines;
        d.vkCmdDraw = &Draw;
        d.vkCmdDrawIndexed = &DrawIndexed;
        d.vkCmdDrawIndirect = &DrawIndirect;
        d.vkCmdDrawIndexedIndirect = &DrawIndexedIndirect;
        d.vkCmdDispatch = &Dispatch;
        d.vkCmdDispatchIndirect = &DispatchIndirect;
        d.vkCmdWriteBufferMarkerAMD = &WriteMarker;
        d.vkCmdBindIndexBuffer = &BindIndexBuffer;
        d.vkCmdBindDescriptorSets = &BindDescriptorSets;
        d.vkCmdSetViewport = &SetViewport;
        d.vkCmdSetScissor = &SetScissor;
        d.vkCmdBeginRendering = &BeginRendering;
        d.vkCmdSetCullMode = &SetCullMode;
        d.vkCmdSetDepthBias = &SetDepthBias;
        // Without this flag Marks::WrapCommands leaves the draw entries as they are, and no mark
        // would be noted.
        made->buffer_marker = true;
        // The flag is process-wide and stays on after this, so a test that needs Lite has to
        // switch it off.
        Orvane::Catcher::Marks::max_mode = true;
        Orvane::Catcher::Marks::WrapCommands(*made);
        Orvane::Catcher::WrapCommands(*made);
        return made;
    }();
    return *device;
}

} // namespace FakeCommands
