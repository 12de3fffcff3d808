// The video core's decoder resources (libSceVideoCoreServerInterface): a process-wide registry
// of reservations with fresh ids; nothing stands behind them.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VideoCore {

#include "core/libraries/videodec/videocore_errors.inc"

// What the game asks to reserve. The server copies and logs these values but refuses none of them.
struct OrbisVideoCoreResourceInfo {
    std::uint32_t type;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t spec;
};
// The game passes this record by address, so its size has to stay at four 32-bit words.
static_assert(sizeof(OrbisVideoCoreResourceInfo) == 16);

// Writes a new id to `*id` and answers 0; when refused, `*id` keeps its old value. The id has to
// go back through the BeWrapper release below, not the standard one.
std::int32_t sceVideoCoreAcquireDecoderResourceForBeWrapper(const OrbisVideoCoreResourceInfo* info,
                                                            std::uint64_t address,
                                                            std::uint32_t* id);
std::int32_t sceVideoCoreReleaseDecoderResourceForBeWrapper(std::uint32_t id);
std::int32_t sceVideoCoreAcquireDecoderResource(const OrbisVideoCoreResourceInfo* info,
                                                std::uint64_t address, std::uint32_t* id);
std::int32_t sceVideoCoreReleaseDecoderResource(std::uint32_t id);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::VideoCore
