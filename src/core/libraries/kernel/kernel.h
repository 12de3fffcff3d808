// The served kernel library: its registration, the kernel status codes, the console's errno
// numbers, and the calling thread's guest errno.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// The console's errno numbers (FreeBSD's), where they differ from the host's or are reported.
constexpr int POSIX_EPERM = 1;
constexpr int POSIX_ENOENT = 2;
constexpr int POSIX_ESRCH = 3;
constexpr int POSIX_EINTR = 4;
constexpr int POSIX_EIO = 5;
constexpr int POSIX_EBADF = 9;
constexpr int POSIX_EDEADLK = 11;
constexpr int POSIX_ENOMEM = 12;
constexpr int POSIX_EACCES = 13;
constexpr int POSIX_EFAULT = 14;
constexpr int POSIX_EBUSY = 16;
constexpr int POSIX_EEXIST = 17;
constexpr int POSIX_ENODEV = 19;
constexpr int POSIX_ENOTDIR = 20;
constexpr int POSIX_EISDIR = 21;
constexpr int POSIX_EINVAL = 22;
constexpr int POSIX_ENOTTY = 25;
constexpr int POSIX_ENOSPC = 28;
constexpr int POSIX_EROFS = 30;
constexpr int POSIX_ERANGE = 34;
constexpr int POSIX_EAGAIN = 35;
constexpr int POSIX_EWOULDBLOCK = 35;
constexpr int POSIX_EOPNOTSUPP = 45;
constexpr int POSIX_ETIMEDOUT = 60;
constexpr int POSIX_ENAMETOOLONG = 63;
constexpr int POSIX_ENOTEMPTY = 66;
constexpr int POSIX_EOVERFLOW = 84;
constexpr int POSIX_ECANCELED = 85;

// Kernel status codes: 0 is success, a failure is 0x80020000 plus the console errno.
constexpr std::int32_t ORBIS_KERNEL_ERROR_BASE = static_cast<std::int32_t>(0x80020000u);
#include "core/libraries/kernel/kernel_errors.inc"

// The id the game's process has (getpid).
constexpr int GuestProcessId = 0xBAD1;

// The module name and version every kernel export is registered under.
constexpr const char* KernelModuleName = "libkernel";
constexpr int KernelLibraryVersion = 1;

// The calling host thread's guest errno (0 when the thread starts). Also the body of the
// `__error` export.
int* __Error();
// Sets the guest errno and answers -1, as the POSIX-style calls fail.
inline int FailWith(int error) {
    *__Error() = error;
    return -1;
}

// 0x80020000 + errno, in 32 bits; 0 is not special.
std::int32_t ErrnoToSceKernelError(int error);
// Stores code - 0x80020000 into the guest errno.
void SetErrnoFromSceKernelError(std::int32_t code);
// The console errno of a host errno; values without a known mapping pass through after a
// warning.
int NativeToPosixErrno(int native);
void SetErrnoFromNative(int native);

// 0 for 0, else the status code of the errno.
std::int32_t sceKernelError(int error);

// Registers every served kernel export. Once, on the main thread, before the game runs.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
