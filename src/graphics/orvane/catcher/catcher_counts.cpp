// The loop-limit counts: a small buffer that the counting programs add to when a fixed limit cuts
// their work short, its address pushed at offset 120 by every bind of a noted pipeline, and the
// totals logged as they grow.
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_marks.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"

namespace Orvane::Catcher {

namespace {

// Number of leading 32-bit words of the buffer that LogNow reads: 7 words take 28 of its 256
// bytes.
constexpr std::size_t CounterCount = 7;
constexpr std::uint64_t CountsBytes = 256;
// The pushed address is 8 bytes, so it fills bytes 120 to 127 and ends exactly at the 128 that
// PushConstantBytes returns while the catcher is on.
constexpr std::uint32_t AddressOffset = 120;
constexpr std::int64_t LookEveryNs = 2'000'000'000;

// Entry i labels word i of the buffer, so reordering this list alone would put counts under the
// wrong text.
constexpr std::array<const char*, CounterCount> CounterNames{
    "lanes no turn of the character programs' per-draw loop reached",
    "lanes no turn of the character depth program's per-draw loop reached",
    "lanes no turn of the world programs' per-draw loop reached",
    "emitter steps whose spawning ring past the particle pool was cut",
    "emitter steps whose parents' ring past the particle pool was cut",
    "emitter steps whose parents' spawns stopped at the particle pool's size",
    "emitter steps whose own spawns stopped at the particle pool's size",
};

struct LayoutNote {
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::uint32_t stages = 0;
};

struct CountsState {
    Buffer buffer{};
    // The render thread's frame end and the loss report may look at once.
    std::mutex totals_mutex;
    // `seen` holds each word's raw value at the last look, `totals` the 64-bit sum of the growth
    // between looks, and `logged` the totals as last written to the log.
    std::array<std::uint64_t, CounterCount> totals{};
    std::array<std::uint32_t, CounterCount> seen{};
    std::array<std::uint64_t, CounterCount> logged{};
    std::int64_t last_look_ns = 0;
    bool looked = false;
    std::mutex notes_mutex;
    std::unordered_map<std::uint64_t, LayoutNote> notes;
    // What the dispatch table held before WrapCommands; the wrappers call through these without a
    // null check, so they must be filled first.
    PFN_vkCmdBindPipeline bind = nullptr;
    PFN_vkCmdPushConstants push = nullptr;
    PFN_vkDestroyPipeline destroy = nullptr;
};

CountsState& C() {
    // Never destroyed: command recording on other threads may outlive main.
    static CountsState* state = [] {
        auto* made = new CountsState();
        made->notes.max_load_factor(1.0f);
        return made;
    }();
    return *state;
}

std::uint64_t Key(VkPipeline pipeline) {
    return reinterpret_cast<std::uint64_t>(pipeline);
}

} // namespace

std::uint32_t PushConstantBytes(std::uint32_t bytes) {
    return On ? 128 : bytes;
}

bool CountsInFragments(const Device& device) {
    return On && device.fragment_stores_and_atomics;
}

void WrapCommands(Device& device) {
    CountsState& c = C();
    auto& d = device.dispatch;
    // Wrapping a table twice must not make a wrapper its own driver.
    if (d.vkCmdBindPipeline != &CmdBindPipeline) {
        c.bind = d.vkCmdBindPipeline;
        d.vkCmdBindPipeline = &CmdBindPipeline;
    }
    // Needs no check like its neighbours: this function never replaces the table's push entry, so
    // reading it again cannot pick up a wrapper from here.
    c.push = d.vkCmdPushConstants;
    if (d.vkDestroyPipeline != &DestroyPipeline) {
        c.destroy = d.vkDestroyPipeline;
        d.vkDestroyPipeline = &DestroyPipeline;
    }
}

// Binds through the saved entry point, then pushes the buffer's address if NoteLayout recorded the
// pipeline. Any other pipeline gets the plain bind, since its layout may have no push range at
// offset 120.
VKAPI_ATTR void VKAPI_CALL CmdBindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                           VkPipeline pipeline) {
    CountsState& c = C();
    c.bind(cmd, point, pipeline);
    // Copied out under the lock, so the push runs without the mutex and an erase by another thread
    // cannot pull the entry away.
    LayoutNote note;
    {
        std::scoped_lock lock{c.notes_mutex};
        const auto found = c.notes.find(Key(pipeline));
        if (found == c.notes.end()) {
            return;
        }
        note = found->second;
    }
    const std::uint64_t address = c.buffer.address;
    c.push(cmd, note.layout, note.stages, AddressOffset, sizeof(address), &address);
}

VKAPI_ATTR void VKAPI_CALL DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                           const VkAllocationCallbacks* allocator) {
    CountsState& c = C();
    {
        std::scoped_lock lock{c.notes_mutex};
        // Erased before the destroy call: once the handle is destroyed the driver may give the
        // same value to a new pipeline, and a late erase could drop that one's note.
        c.notes.erase(Key(pipeline));
    }
    c.destroy(device, pipeline, allocator);
}

namespace Counts {

void Start(Memory& memory) {
    CountsState& c = C();
    if (!c.buffer.buffer) {
        c.buffer = memory.CreateBuffer(CountsBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                       Placement::Readback);
        if (c.buffer.mapped != nullptr) {
            // `seen` starts at zero too, so leftover bytes here would be counted as growth at the
            // first look.
            std::memset(c.buffer.mapped, 0, CountsBytes);
        }
    }
    if (c.buffer.mapped != nullptr) {
        LOG_INFO(Render_Vulkan, "Orvane catcher: the catcher's builds of the programs with loop "
                                "limits count the limits they reach");
    } else {
        LOG_INFO(Render_Vulkan, "Orvane catcher: the catcher's builds of the programs with loop "
                                "limits count nothing: their buffer failed");
    }
}

void NoteLayout(const Pipeline& pipeline, std::uint32_t stages) {
    if (!On || !pipeline.pipeline) {
        return;
    }
    CountsState& c = C();
    std::scoped_lock lock{c.notes_mutex};
    // Noting a handle again replaces its entry, so the latest layout and stages win.
    c.notes[Key(static_cast<VkPipeline>(pipeline.pipeline))] = {
        static_cast<VkPipelineLayout>(pipeline.layout), stages};
}

void Tick() {
    CountsState& c = C();
    if (c.buffer.mapped == nullptr) {
        return;
    }
    const std::int64_t now = CatcherDetail::NowNs();
    {
        std::scoped_lock lock{c.totals_mutex};
        // `looked` lets the first call through whatever the clock says. After a look at 10.0 s, a
        // call at 11.9 s returns and one at 12.0 s looks again.
        if (c.looked && now - c.last_look_ns < LookEveryNs) {
            return;
        }
        c.looked = true;
        c.last_look_ns = now;
    }
    // Called after the lock's scope has closed, because LogNow takes the same non-recursive mutex
    // and would deadlock.
    LogNow();
}

void LogNow() {
    CountsState& c = C();
    if (c.buffer.mapped == nullptr) {
        return;
    }
    std::string text;
    {
        std::scoped_lock lock{c.totals_mutex};
        const auto* words = reinterpret_cast<const std::uint32_t*>(c.buffer.mapped);
        for (std::size_t i = 0; i < CounterCount; ++i) {
            // The GPU may be adding: each word is read whole.
            const std::uint32_t value = __atomic_load_n(words + i, __ATOMIC_RELAXED);
            // Modulo 2^32: a counter that wrapped still adds its true growth.
            c.totals[i] += static_cast<std::uint32_t>(value - c.seen[i]);
            // Base for the next look. With 4294967290 seen before and 4 read now, the 32-bit
            // difference adds 10 to the total.
            c.seen[i] = value;
        }
        // Also keeps a run that never reached a limit silent, as both arrays start at zero.
        if (c.totals == c.logged) {
            return;
        }
        c.logged = c.totals;
        // Every nonzero total is listed, not just those that grew, so the newest line alone gives
        // the whole state.
        for (std::size_t i = 0; i < CounterCount; ++i) {
            if (c.totals[i] != 0) {
                text +=
                    fmt::format("{}{} {}", text.empty() ? "" : "; ", c.totals[i], CounterNames[i]);
            }
        }
    }
    LOG_WARNING(Render_Vulkan, "Orvane catcher: loop limits reached since the start: {}", text);
}

void LogIfMade() {
    if (C().buffer.mapped != nullptr) {
        LogNow();
    }
}

} // namespace Counts

} // namespace Orvane::Catcher

namespace Orvane::CatcherDetail {

// Swaps in another buffer and restarts the counting from zero, keeping the notes and saved entry
// points. The buffer's words are not cleared, so whatever they hold counts as growth at the next
// look. CmdBindPipeline reads the address without this mutex, so no commands may be recorded
// meanwhile.
void UseCountsBuffer(const Buffer& buffer) {
    Catcher::CountsState& c = Catcher::C();
    std::scoped_lock lock{c.totals_mutex};
    c.buffer = buffer;
    c.totals = {};
    c.seen = {};
    c.logged = {};
    c.looked = false;
    c.last_look_ns = 0;
}

} // namespace Orvane::CatcherDetail
