/*
 * Answers a few graphics driver calls with just enough for the game to go on: an address, queue
 * numbers and flips. Both submit exports end in one video out flip, the workload form by calling
 * the plain one. The queue counter is the only state kept here.
 */
#include "core/libraries/gnmdriver/gnmdriver.h"

#include <atomic>

#include "core/libraries/libs.h"
#include "core/libraries/videoout/video_out.h"
#include "core/memory.h"
#include "graphics/orvane/flip_pool.h"
#include "sdl_window/sdl_window.h"

namespace Libraries::GnmDriver {

namespace {
constexpr const char* LibraryName = "libSceGnmDriver";
std::atomic<std::int32_t> g_compute_queues{0};
} // namespace

// The result lies 0x10000000 bytes below the end of the system reserved range: base 0x40000000
// with size 0x30000000 gives 0x60000000.
std::uint64_t sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    const auto& memory = Core::MemoryManager::Instance();
    return memory.GetSystemReservedBase() + memory.GetSystemReservedSize() - 0x10000000;
}

// Numbers start at 1 and are not reused; relaxed order suffices because only their uniqueness
// matters.
std::int32_t sceGnmMapComputeQueue() {
    return g_compute_queues.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::int32_t sceGnmSubmitAndFlipCommandBuffers(std::uint32_t, void*, std::uint32_t*, void*,
                                               std::uint32_t*, std::int32_t handle,
                                               std::int32_t index, std::int32_t flip_mode,
                                               std::int64_t flip_arg) {
    const std::int32_t result =
        VideoOut::sceVideoOutSubmitEopFlip(handle, index, flip_mode, flip_arg);
    // Only the full queue code is translated to this library's own; other results pass through.
    return result == VideoOut::ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL
               ? ORBIS_GNM_ERROR_FLIP_QUEUE_FULL
               : result;
}

std::int32_t sceGnmSubmitAndFlipCommandBuffersForWorkload(
    std::uint64_t, std::uint32_t count, void* draw_buffers, std::uint32_t* draw_sizes,
    void* compute_buffers, std::uint32_t* compute_sizes, std::int32_t handle, std::int32_t index,
    std::int32_t flip_mode, std::int64_t flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffers(count, draw_buffers, draw_sizes, compute_buffers,
                                             compute_sizes, handle, index, flip_mode, flip_arg);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Set before any export is added, so none is reachable without a pool.
    Orvane::SetFlipPool(
        std::make_shared<Orvane::FlipPool>(Frontend::GetWindow(), Orvane::OverlayDebugFiles()));
    const LibExports add{sym, LibraryName};
    add("ln33zjBrfjk", sceGnmGetTheTessellationFactorRingBufferBaseAddress);
    add("29oKvKXzEZo", sceGnmMapComputeQueue);
    add("xbxNatawohc", sceGnmSubmitAndFlipCommandBuffers);
    add("Ga6r7H6Y0RI", sceGnmSubmitAndFlipCommandBuffersForWorkload);
}

} // namespace Libraries::GnmDriver
