// Shared by the units of the kernel's file calls only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "core/memory.h"

namespace Libraries::Kernel::FileSystemDetail {

// A guest path, reading at most one byte past the longest one allowed: a longer path (or one
// without its terminator there) gives MaxGuestPathBytes + 1 bytes. Nothing when the guest may
// not read those bytes, null included.
inline std::optional<std::string_view> GuestPath(const char* path) {
    const auto length = Core::GuestStringLength(path, MaxGuestPathBytes + 1);
    if (!length) {
        return std::nullopt;
    }
    return std::string_view{path, *length};
}

// How a path that cannot be read appears in a message.
inline constexpr std::string_view UnreadablePath = "(unreadable)";

// The console errno of a host file-system error number.
int HostErrno(int host_error);

// A failed sceKernel twin: logs "error = {}" with the guest errno under `function` and answers
// the errno's status code.
std::int32_t SceFailure(const char* function);

} // namespace Libraries::Kernel::FileSystemDetail

namespace Libraries::Kernel {

// The exports of each unit, registered next to their bodies.
void RegisterFileIo(Core::Loader::SymbolsResolver* sym);
void RegisterFileStatus(Core::Loader::SymbolsResolver* sym);
void RegisterFileChanges(Core::Loader::SymbolsResolver* sym);
void RegisterFileLocks(Core::Loader::SymbolsResolver* sym);
void RegisterSelect(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel

// The sceKernel twin's answer for a body's `result`.
#define FS_SCE_RESULT(result)                                                                      \
    ((result) < 0 ? ::Libraries::Kernel::FileSystemDetail::SceFailure(__func__) : (result))
