// The console graphics driver library, reduced to what the game's pacing needs: its command
// buffers are never run (the picture comes from the scene capture), so submitting them only
// forwards the flip to video out. Registering it makes the flip pool.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::GnmDriver {

#include "core/libraries/gnmdriver/gnmdriver_errors.inc"

std::uint64_t sceGnmGetTheTessellationFactorRingBufferBaseAddress();
std::int32_t sceGnmMapComputeQueue();
std::int32_t sceGnmSubmitAndFlipCommandBuffers(std::uint32_t count, void* draw_buffers,
                                               std::uint32_t* draw_sizes, void* compute_buffers,
                                               std::uint32_t* compute_sizes,
                                               std::int32_t handle, std::int32_t index,
                                               std::int32_t flip_mode, std::int64_t flip_arg);
std::int32_t sceGnmSubmitAndFlipCommandBuffersForWorkload(
    std::uint64_t workload, std::uint32_t count, void* draw_buffers, std::uint32_t* draw_sizes,
    void* compute_buffers, std::uint32_t* compute_sizes, std::int32_t handle, std::int32_t index,
    std::int32_t flip_mode, std::int64_t flip_arg);

// Makes the flip pool for the game window (replacing the previous one), then registers.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::GnmDriver
