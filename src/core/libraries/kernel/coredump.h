// The core dump handler a game may register. The registration is remembered; the handler is
// never called, as no core dump is made.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

using CoredumpHandler = std::int32_t (*)(void* common);

#include "core/libraries/kernel/coredump_errors.inc"
// Stack sizes from here on are refused.
constexpr std::uint64_t CoredumpStackSizeLimit = 0x20000000;

std::int32_t sceCoredumpRegisterCoredumpHandler(CoredumpHandler handler, std::uint64_t stack_size,
                                                void* common);
std::int32_t sceCoredumpUnregisterCoredumpHandler();

void RegisterCoredump(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
