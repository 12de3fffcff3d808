// The console's asynchronous zlib library (libSceZlib): the game queues whole zlib streams with
// an output buffer each, one guest worker thread inflates them in submission order, and the game
// collects finished request ids and each request's outcome.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Zlib {

namespace ZlibError {
#include "core/libraries/zlib/zlib_errors.inc"
} // namespace ZlibError

std::int32_t sceZlibInitialize(const void* buffer, std::uint32_t size);
std::int32_t sceZlibFinalize();
std::int32_t sceZlibInflate(const void* source, std::uint32_t source_length, void* destination,
                            std::uint32_t destination_capacity, std::uint64_t* request_id);
// A null timeout waits without limit; the timeout counts milliseconds.
std::int32_t sceZlibWaitForDone(std::uint64_t* request_id, const std::uint32_t* timeout);
std::int32_t sceZlibGetResult(std::uint64_t request_id, std::uint32_t* output_length,
                              std::int32_t* status);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Zlib
